A = {2*i for i in range(1, 100001)}
B = {3*i for i in range(1, 100001)}
for k in range(75):
    C = sorted(A | B); D = sorted(A & B); E = sorted(A - B)
print(len(C), len(D), len(E))
