s = 0
for r in range(2):
    T = {}
    for i in range(1, 200001):
        T['k' + str(i)] = i
    for j in range(8):
        for i in range(1, 200001):
            s = s + T['k' + str(i)]
print(s)
