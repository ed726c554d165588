n = 0
for r in range(7):
    s = ''
    for i in range(1, 50001):
        s = s + ('c' if i % 3 == 0 else 'a' if i % 3 == 1 else 'b')
    for k in range(25):
        for i in range(49998):
            if s[i:i+3] == 'abc':
                n = n + 1
print(n)
