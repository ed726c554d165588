keep = [[i, i + 1] for i in range(1, 200001)]
s = 0
for k in range(1, 8600001):
    t = [k, k+1, k+2, k+3, k+4, k+5, k+6, k+7]
    s = s + t[2]
print(s)
