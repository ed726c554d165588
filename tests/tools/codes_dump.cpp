// codes_dump: prints the residue code tables and runs the code conversions
// and the compressed-object encoder for the checks against independent
// programs.
//   codes_dump tables        the tables, one per line: NAME<TAB>entries...
//                            then "codon<TAB>XYZ<TAB>code" for every triple
//                            of the letters ACGTUXNa (or "error: MESSAGE")
//   codes_dump antiparallel  one reverse complement per line of standard input
//   codes_dump compress      one value per line of standard input (below);
//                            prints the hexadecimal bytes of the compressed
//                            object and "ok" when it decodes to an equal
//                            value, or "error: MESSAGE"
//
// Values for compress, as blank-separated tokens in prefix form:
//   i<decimal>      an integer (immediate when it fits, else a boxed number)
//   f<hexfloat>     a number (NewNumber of the double)
//   s<hexbytes>     a text of those bytes ("s" alone: the empty text)
//   N<name>         a name
//   [ ... ]         a list          { ... }   a set, in the order given
//   < h ... >       a numeric list of hexfloats (any double)
//   S<name>( ... )  a structure with that head
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/All.h"
#include "sameobject.h"
#include "driver.h"

namespace {

void printrow(const char *name, const std::vector<std::string> &cells) {
    std::printf("%s", name);
    for (const std::string &c : cells) std::printf("\t%s", c.c_str());
    std::printf("\n");
}

int tables() {
    std::vector<std::string> row;
    for (int i = 0; i < 22; i++) row.push_back(std::string(1, OneA[i]));
    printrow("OneA", row);
    row.assign(AAA, AAA + 22);
    printrow("AAA", row);
    row.assign(Amino, Amino + 22);
    printrow("Amino", row);
    row.clear();
    for (int i = 0; i < 6; i++) row.push_back(std::string(1, OneB[i]));
    printrow("OneB", row);
    row.assign(BBB, BBB + 5);
    printrow("BBB", row);
    row.assign(Base, Base + 5);
    printrow("Base", row);
    row.clear();
    for (int i = 0; i < 256; i++) row.push_back(std::to_string(ChartoPos[i]));
    printrow("ChartoPos", row);
    row.clear();
    for (int i = 0; i < 256; i++) row.push_back(std::to_string(BasetoPos[i]));
    printrow("BasetoPos", row);
    row.clear();
    for (int i = 0; i < 64; i++) row.push_back(std::to_string(CodonToA[i]));
    printrow("CodonToA", row);
    const char letters[] = "ACGTUXNa";
    for (const char *a = letters; *a; a++)
        for (const char *b = letters; *b; b++)
            for (const char *c = letters; *c; c++) {
                std::printf("codon\t%c%c%c\t", *a, *b, *c);
                try {
                    std::printf("%d\n", CodonToInt(*a, *b, *c));
                } catch (const VorlanJump &) {
                    std::printf("error: %s\n", driver::LastMessage().c_str());
                }
            }
    return 0;
}

int antiparallels() {
    std::string line;
    while (std::getline(std::cin, line)) {
        ALGEB r = antiparallel(CreateStringN(line.data(), UINT(line.size())));
        std::printf("%.*s\n", int(STR(r)->length), STR(r)->t);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Values

struct Parser {
    std::istringstream in;
    explicit Parser(const std::string &s) : in(s) {}
    std::string tok() {
        std::string t;
        if (!(in >> t)) throw std::runtime_error("unexpected end of value");
        return t;
    }
    ALGEB seq(const std::string &close) {
        std::vector<ALGEB> elems;
        for (std::string t = tok(); t != close; t = tok()) elems.push_back(value(t));
        ALGEB s = Newl1(INT(elems.size()) + 1, EXPSEQ);
        for (size_t k = 0; k < elems.size(); k++) s[k + 1] = I(elems[k]);
        return s;
    }
    ALGEB value(const std::string &t) {
        switch (t[0]) {
        case 'i': return Newint(std::stoll(t.substr(1)));
        case 'f': return NewNumber(std::strtod(t.c_str() + 1, nullptr));
        case 's': {
            std::string bytes;
            for (size_t k = 1; k + 1 < t.size(); k += 2)
                bytes.push_back(char(std::stoi(t.substr(k, 2), nullptr, 16)));
            return CreateStringN(bytes.data(), UINT(bytes.size()));
        }
        case 'N': return naminstall(t.c_str() + 1);
        case '[': return New2(LIST, seq("]"));
        case '{': return New2(SET, seq("}"));
        case '<': {
            std::vector<double> d;
            for (std::string h = tok(); h != ">"; h = tok())
                d.push_back(std::strtod(h.c_str(), nullptr));
            ALGEB r = Newl1(INT(d.size()) + 1, LISTNUM);
            if (!d.empty()) std::memcpy(LISTNUMD(r), d.data(), d.size() * 8);
            return r;
        }
        case 'S': {
            if (t.size() < 3 || t.back() != '(') throw std::runtime_error("bad structure " + t);
            ALGEB head = naminstall(t.substr(1, t.size() - 2).c_str());
            ALGEB args = seq(")");
            INT n = LENGTH2(args) - 1;
            ALGEB f = Newl1(n + 2, FUNCTION);
            f[1] = I(head);
            for (INT k = 1; k <= n; k++) f[k + 1] = args[k];
            return f;
        }
        }
        throw std::runtime_error("bad token " + t);
    }
};


int compresses() {
    std::string line;
    while (std::getline(std::cin, line)) {
        ALGEB v;
        try {
            Parser p(line);
            v = p.value(p.tok());
        } catch (const std::exception &e) {
            std::printf("bad input: %s\n", e.what());
            return 2;
        }
        try {
            ALGEB c = compress(v);
            const unsigned char *b = (const unsigned char *)(c + 1);
            for (INT k = 0; k < 8 * (LENGTH2(c) - 1); k++) std::printf("%02x", b[k]);
            std::printf(" %s\n", same(decompress(c), v) ? "ok" : "differs");
        } catch (const VorlanJump &) {
            std::printf("error: %s\n", driver::LastMessage().c_str());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: codes_dump tables|antiparallel|compress\n");
        return 2;
    }
    driver::Start();
    if (std::strcmp(argv[1], "tables") == 0) return tables();
    if (std::strcmp(argv[1], "antiparallel") == 0) return antiparallels();
    if (std::strcmp(argv[1], "compress") == 0) return compresses();
    std::fprintf(stderr, "usage: codes_dump tables|antiparallel|compress\n");
    return 2;
}
