def f(a, b, c=None, d=None):
    x = a + b
    y = x * 2
    if c is not None:
        y = y + c
    return y
t = 0
for i in range(1, 4000001):
    t = t + f(i, 1) + f(i, 2, 3)
print(t)
