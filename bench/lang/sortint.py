m = 500000
L = [(7919*i) % 1000003 for i in range(1, m+1)]
for k in range(23):
    S = sorted(L)
print(S[0], S[249999], S[499999])
