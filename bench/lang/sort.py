m = 100000
L = [3*(m-i) for i in range(1, m+1)] + [3*i+1 for i in range(1, m+1)] + [3*i+1.5 for i in range(1, m+1)]
for k in range(80):
    S = sorted(L)
print(S[0], S[149999], S[299999])
