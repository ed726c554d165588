t = 0
for r in range(3):
    L = [i for i in range(1, 3000001)]
    for x in L:
        t = t + x
print(t)
