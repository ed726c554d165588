s = ''
for i in range(1, 20001):
    s = s + 'ab'
n = 0
for k in range(5):
    for i in range(40000):
        if s[i] == 'a':
            n = n + 1
print(n)
