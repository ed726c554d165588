// printf_dump: formats records with the sprintf built-in, for the checks
// against another implementation of the C formats.
//
// Standard input holds one record a line: fields separated by blanks, each
// field hexadecimal-coded bytes.  The first field is the format; every other
// field is a kind letter, ":" and the coded value:
//   i:  an integer (decimal digits)          f:  a double (strtod syntax)
//   s:  a string                             n:  a name
// For each record one line is written: "OK " and the coded output, or
// "ERR " and the coded message of the user error it raised.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/All.h"

static std::string unhex(const char *s, size_t n) {
    std::string out;
    for (size_t i = 0; i + 1 < n; i += 2) {
        char b[3] = {s[i], s[i + 1], 0};
        out.push_back(char(std::strtol(b, nullptr, 16)));
    }
    return out;
}

static void puthex(const char *tag, const char *s, size_t n) {
    std::fputs(tag, stdout);
    for (size_t i = 0; i < n; i++) std::printf("%02x", (unsigned char)s[i]);
    std::putchar('\n');
}

static ALGEB argument(const std::string &field) {
    if (field.size() < 2 || field[1] != ':') {
        std::fprintf(stderr, "printf_dump: bad field %s\n", field.c_str());
        std::exit(2);
    }
    std::string v = unhex(field.data() + 2, field.size() - 2);
    switch (field[0]) {
    case 'i':
        return Newint(INT(std::strtoll(v.c_str(), nullptr, 10)));
    case 'f':
        return NewNumber(std::strtod(v.c_str(), nullptr));
    case 's':
        return CreateStringN(v.data(), UINT(v.size()));
    case 'n':
        return naminstall(v.c_str());
    }
    std::fprintf(stderr, "printf_dump: bad kind %c\n", field[0]);
    std::exit(2);
}

int main() {
    VorlanBootstrap();
    InitReadUnits();
    IniEnv.trap = 1;
    Environment = &IniEnv;
    IniEnv.evlstlev = 1;
    IniEnv.frame = TopLevelStack;
    ALGEB fname = naminstall("sprintf");

    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, stdin)) > 0) {
        std::vector<std::string> fields;
        const char *p = line;
        while (*p != 0 && *p != '\n') {
            while (*p == ' ') p++;
            const char *q = p;
            while (*q != 0 && *q != ' ' && *q != '\n') q++;
            if (q > p) fields.emplace_back(p, size_t(q - p));
            p = q;
        }
        if (fields.empty()) continue;
        std::string fmt = unhex(fields[0].data(), fields[0].size());
        ALGEB t = Newl1(INT(fields.size()) + 1, EXPSEQ);
        t[1] = I(CreateStringN(fmt.data(), UINT(fmt.size())));
        try {
            for (size_t k = 1; k < fields.size(); k++) t[k + 1] = I(argument(fields[k]));
            ALGEB r = BiSprintf(t, fname);
            puthex("OK ", STR(r)->t, STR(r)->length);
        } catch (const VorlanJump &) {
            ALGEB v = A(ininame[ININlasterror][1]);
            const char *msg = (v != nullptr && !IMMINT(v) && ID2(v) == NAME)
                                  ? (const char *)(v + 2) : "<no message>";
            puthex("ERR ", msg, std::strlen(msg));
            Environment = &IniEnv;
        }
        std::fflush(stdout);
    }
    std::free(line);
    return 0;
}
