L = [i for i in range(1, 3000001)]
t = 0
for x in L:
    t = t + x
print(t)
