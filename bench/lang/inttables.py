s = 0
for r in range(3):
    T = {}
    for i in range(1, 300001):
        T[7*i] = i
    for j in range(10):
        for i in range(1, 300001):
            s = s + T[7*i]
print(s)
