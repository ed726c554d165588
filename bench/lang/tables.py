T = {}
for i in range(1, 100001):
    T['k' + str(i)] = i
s = 0
for j in range(3):
    for i in range(1, 100001):
        s = s + T['k' + str(i)]
print(s)
