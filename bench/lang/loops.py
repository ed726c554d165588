s = 0
for i in range(1, 3001):
    for j in range(1, 3001):
        s = s + i*j - 3*i + j
print(s)
