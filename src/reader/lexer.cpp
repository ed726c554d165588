// lexer.cpp: from the characters of the current input unit to tokens.
//
// Lines are read into the top unit's buffer by lines.cpp; here their
// characters are delivered one at a time with backslash escapes applied,
// and tokens are cut from them.  The end
// of a unit's input comes back as the token EOFSY.
//
// Reading position: a unit's `icharno` is the last character taken from
// its buffer and `nextch2` the one after it (NOREADAHEAD at the end of the
// buffer).  The lexer looks at that raw character to decide where a token
// ends, without taking it; only when the next character is an escape or
// lies beyond the buffer is it taken early and held in `nextch`.  So a
// token's end never reads the next line, and a syntax error's caret stands
// under the last character of the token where parsing stopped.
#include "core/All.h"
#include "reader/lexer.h"
#include "reader/lines.h"
#include "reader/parser.h"
#include "reader/tokens.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int currch = '\n';
int nextch = NOREADAHEAD;
int ReadingString;
int ReadingComment;
int yyeof;
ALGEB yylval;

namespace {

bool cur_escaped;   // currch came out of a backslash escape
bool next_escaped;  // the same for the character held in nextch

constexpr int MAXNAMELEN = 499;     // names are shorter
constexpr int MAXDIGITS = 30;       // significant digits kept of a numeral
constexpr INT MAXPARSELEN = 499999; // longest text VorlanParse takes

// The keywords, sorted by their text.
struct Keyword {
    const char *text;
    int token;
};
const Keyword keyword[] = {
    {"and", ANDSY},         {"by", BY},           {"description", DESCRSY},
    {"do", DO},             {"done", QUIT},       {"elif", ELIF},
    {"else", ELSE},         {"end", END},         {"external", EXTERNALSY},
    {"fi", FI},             {"for", FORSY},       {"from", FROM},
    {"global", GLOBALSY},   {"if", IFSY},         {"in", INSY},
    {"intersect", PRODUCTSY}, {"local", LOCALSY}, {"minus", SUMSY},
    {"module", MODULESY},   {"not", NOTSY},       {"od", OD},
    {"option", OPTIONSY},   {"options", OPTIONSY}, {"or", ORSY},
    {"proc", PROCSY},       {"quit", QUIT},       {"stop", QUIT},
    {"then", THEN},         {"to", TO},           {"union", SUMSY},
    {"while", WHILE},
};
constexpr int NKEYWORDS = int(sizeof keyword / sizeof keyword[0]);
static_assert(NKEYWORDS == 31);

inline bool isdig(int c) { return c >= '0' && c <= '9'; }
inline bool isletter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isnamechar(int c) { return isletter(c) || isdig(c); }

// Pops the string unit on top (a string unit holds nothing to release).
// When it was the only unit, the stack is left empty as it was found,
// rather than handing over to the terminal.
void close_string_unit() {
    if (r_unit0 > 0)
        Rclose();
    else
        r_unit0 = -1;
}

// What follows a backslash (the backslash has been taken); *escaped tells
// whether the result stands for an escaped character.
int escape(bool *escaped) {
    *escaped = true;
    int d = newch2();
    switch (d) {
    case LEXEOF:
        return LEXEOF;
    case 'a':
        return 7;
    case 'b':
        return 8;
    case 'f':
        return 12;
    case 'n':
        return 10;
    case 'r':
        return 13;
    case 't':
        return 9;
    case 'v':
        return 11;
    case '\n': {
        // The lines join: the first character of the next one takes the
        // place of the backslash and the newline.
        int c = newch2();
        if (c == '\\' && !ReadingComment) return escape(escaped);
        *escaped = false;
        return c;
    }
    default:
        break;
    }
    if (d >= '0' && d <= '7') {
        int v = d - '0';
        for (int k = 1; k < 3; k++) {
            int p = int(TopUnit()->nextch2);
            if (p < '0' || p > '7' || v * 8 + (p - '0') >= 256) break;
            newch2();
            v = v * 8 + (p - '0');
        }
        return v;
    }
    return d;
}

// The next character without taking it: the raw character after the
// current one when that is plain, else the next character taken now and
// held in nextch.
int peekch(bool *escaped = nullptr) {
    if (nextch == NOREADAHEAD) {
        int c2 = int(TopUnit()->nextch2);
        if (c2 != NOREADAHEAD && !(c2 == '\\' && !ReadingComment)) {
            if (escaped) *escaped = false;
            return c2;
        }
        int savec = currch;
        bool savee = cur_escaped;
        int c = newch();
        if (c == LEXEOF) return LEXEOF;
        nextch = c;
        next_escaped = cur_escaped;
        currch = savec;
        cur_escaped = savee;
    }
    if (escaped) *escaped = next_escaped;
    return nextch;
}

// ---------------------------------------------------------------------------
// Tokens

int lex_number(int c) {
    char digits[MAXDIGITS + 1];
    int k = 0;    // significant digits kept
    int n = 0;    // decimal exponent of 0.d1d2...
    bool dot = false;
    for (;;) {
        if (c == '.') {
            if (peekch() == '.') {  // "1..": the number ends, ".." follows
                newch();
                nextch = FAKEELLIPSIS;
                next_escaped = false;
                goto done;
            }
            if (dot) userror("multiple dots in decimal number");
            dot = true;
        } else if (k == 0 && c == '0') {
            if (dot) n--;
        } else {
            if (k < MAXDIGITS) digits[k++] = char(c);
            if (!dot) n++;
        }
        int p = peekch();
        if (!isdig(p) && p != '.') break;
        c = newch();
    }
    {
        int p = peekch();
        if (p == 'e' || p == 'E') {
            newch();
            int sign = 1;
            p = peekch();
            if (p == '-' || p == '+') {
                newch();
                if (p == '-') sign = -1;
            }
            long e = 0;
            while (isdig(peekch())) {
                int d = newch() - '0';
                if (e < 100000000) e = e * 10 + d;
            }
            n += int(sign * e);
        }
    }
done:
    digits[k] = '\0';
    yylval = NewNumber(string2double(digits, n));
    return NATURAL;
}

int lex_name(int c) {
    int len = 0;
    estr[len++] = char(c);
    while (isnamechar(peekch())) {
        c = newch();
        if (len >= MAXNAMELEN - 1)
            userror("symbol too long, if it is a string, enclose it in quotes (')");
        estr[len++] = char(c);
    }
    estr[len] = '\0';
    int token = SYMBOL;
    if (len > 1) {
        int lo = 0, hi = NKEYWORDS;  // the first entry not below the name
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (std::strcmp(keyword[mid].text, estr) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < NKEYWORDS && std::strcmp(keyword[lo].text, estr) == 0) token = keyword[lo].token;
    }
    yylval = naminstall(estr);
    return token;
}

// A quoted string; the characters are gathered in a buffer of the call
// and copied once.  Its memory counts against the heap limit: a quote that
// is never closed (a command's endless output read as statements) would
// grow it without end.
int lex_string() {
    CharBuf chars;
    ReadingString = 1;
    for (;;) {
        int c = newch();
        if (c == LEXEOF) {
            ReadingString = 0;
            return EOFSY;
        }
        if (c == '\'' && !cur_escaped) {
            bool esc;
            if (peekch(&esc) != '\'' || esc) break;
            newch();  // two apostrophes stand for one
        }
        chars.push(char(c));
    }
    ReadingString = 0;
    yylval = CreateStringN(chars.p, UINT(chars.len));
    return TEXTSY;
}

// The first character of the next token, past blanks and "#" comments;
// LEXEOF at the end of the unit's input.
int skipBlanksAndComments() {
    for (;;) {
        int c = newch();
        if (c == LEXEOF) return LEXEOF;
        if (isblankch(c)) continue;
        if (c != '#') return c;
        ReadingComment = 1;
        do
            c = newch();
        while (c != '\n' && c != LEXEOF);
        ReadingComment = 0;
        if (c == LEXEOF) return LEXEOF;
    }
}

// The operator or punctuation token that starts with c (two-character
// operators take their second character).  A character that is not one of
// the language's comes back as its own token, which no rule accepts.
int lexOperator(int c) {
    int token;
    switch (c) {
    case '*':
        if (peekch() == '*') {
            newch();
            yylval = OneChar[(unsigned char)'^'];
            return POWSY;
        }
        token = PRODSY;
        break;
    case '-':
        if (peekch() == '>') {
            newch();
            yylval = OneChar[(unsigned char)'>'];
            return OPERSY;
        }
        token = MINUSSY;
        break;
    case '.':
        if (peekch() == '.') {
            while (peekch() == '.') newch();
            yylval = OneChar[(unsigned char)'.'];
            return ELLIPSIS;
        }
        token = DOTSY;
        break;
    case ':':
        if (peekch() == '=') {
            newch();
            yylval = OneChar[(unsigned char)'='];
            return ASSIGNSY;
        }
        token = COLONSY;
        break;
    case '<': {
        int p = peekch();
        if (p == '=' || p == '>') {
            newch();
            yylval = A(p == '=' ? LESSEQ : INEQUAT);
            return RELOP;
        }
        token = LESSTSY;
        break;
    }
    case '>':
        if (peekch() == '=') {
            newch();
            yylval = A(RELOP_GE);
            return RELOP;
        }
        token = GREATSY;
        break;
    case '+': token = PLUSSY; break;
    case '/': token = DIVIDESY; break;
    case '=': token = EQSY; break;
    case '!': token = EXCLSY; break;
    case '^': token = POWSY; break;
    case '{': token = LBRACESY; break;
    case '}': token = RBRACESY; break;
    case '[': token = LBRACKSY; break;
    case ']': token = RBRACKSY; break;
    case '(': token = LPARSY; break;
    case ')': token = RPARSY; break;
    case ';': token = SEMICSY; break;
    case ',': token = COMMASY; break;
    case '|': token = VERTBARSY; break;
    default:
        // Not a character of the language: no rule accepts it.
        yylval = OneChar[c & 255];
        return c;
    }
    yylval = OneChar[c];
    return token;
}

int lex() {
    int c = skipBlanksAndComments();
    if (c == LEXEOF) return EOFSY;
    if (c == FAKEELLIPSIS) {
        while (peekch() == '.') newch();
        yylval = OneChar[(unsigned char)'.'];
        return ELLIPSIS;
    }
    if (isdig(c) || (c == '.' && isdig(peekch()))) return lex_number(c);
    if (isletter(c)) return lex_name(c);
    if (c == '"') {
        int k = 0;
        while (k < 2 && peekch() == '"') {
            newch();
            k++;
        }
        yylval = ininame[ININquote + k];
        return SYMBOL;
    }
    if (c == '\'') return lex_string();

    return lexOperator(c);
}

// VorlanParse's copy of the text being parsed.
char parsebuf[MAXPARSELEN + 4];

}  // namespace

// ---------------------------------------------------------------------------
int newch() {
    int c;
    if (nextch != NOREADAHEAD) {
        c = nextch;
        nextch = NOREADAHEAD;
        currch = c;
        cur_escaped = next_escaped;
        return c;
    }
    c = newch2();
    if (c == LEXEOF) return LEXEOF;
    bool escaped = false;
    if (c == '\\' && !ReadingComment) {
        c = escape(&escaped);
        if (c == LEXEOF) return LEXEOF;
    }
    currch = c;
    cur_escaped = escaped;
    return c;
}

int yylex() {
    // A user error inside a string or a comment leaves these set.
    ReadingString = 0;
    ReadingComment = 0;
    int t = lex();
    yyeof = t == EOFSY;
    return t;
}

void yyerror(const char *message) {
    read_unit *u = TopUnit();
    if (u->type == UNIT_STRING) {
        close_string_unit();
        nextch = NOREADAHEAD;
        userror(message);
    }
    FILE *f = w_unit != nullptr ? w_unit : stdout;
    if (u->type == UNIT_FILE && !unit_is_tty(u)) std::fprintf(f, "on line %ld, ", u->yyline);
    std::fprintf(f, "%s:\n", yyeof ? "unexpected end of file" : message);
    bool unprintable = false;
    int last = -1;
    for (long i = 0; i < u->ibuffl; i++) {
        int c = (unsigned char)u->ibuff[i];
        if (!(c >= 32 && c < 127) && c != '\t' && c != '\n') {
            c = ' ';
            unprintable = true;
        }
        std::putc(c, f);
        last = c;
    }
    if (last != '\n') std::putc('\n', f);
    for (long i = 0; i < u->icharno && i < u->ibuffl; i++) std::putc(u->ibuff[i] == '\t' ? '\t' : ' ', f);
    std::fputs("^\n", f);
    if (unprintable) std::fputs("Warning, unprintable characters in input\n", f);
    // A script that does not parse did not run as written: with exit on
    // error, the run ends here like it does after a user error.
    if (opterrorexit) {
        std::fflush(f);
        errorexit();
    }
    lline = 0;  // the printer's column: the report ended its line

    // The rest of the line is dropped: the parser skips to this ";".
    u->ibuff = u->ibuff_area;
    std::memcpy(u->ibuff, ";\n", 3);
    u->ibuffl = 2;
    u->icharno = -1;
    u->nextch2 = ';';
    if (!yyeof) {
        nextch = ';';
        next_escaped = false;
    }
    yyeof = 0;
}

ALGEB VorlanParse(const char *text, INT length) {
    if (length > MAXPARSELEN) userror("string to parse is too long");
    int savech = currch, savenext = nextch;
    bool saveesc = cur_escaped, savenextesc = next_escaped;
    read_unit *u = PushUnit(UNIT_STRING, nullptr);
    int myunit = r_unit0;
    std::memmove(parsebuf, text, size_t(length));
    INT len = length;
    if (len == 0 || (text[len - 1] != ';' && text[len - 1] != ':')) parsebuf[len++] = ';';
    parsebuf[len++] = '\n';
    parsebuf[len] = '\0';
    u->ibuff = parsebuf;
    u->ibuffl = long(len);
    u->yyline = 0;
    u->icharno = -1;
    u->nextch2 = (unsigned char)parsebuf[0];
    nextch = NOREADAHEAD;
    currch = '\n';

    int saveprt = prtflag;
    ALGEB result = nullptr;
    std::vector<ALGEB> stats;
    try {
        for (;;) {
            if (yyparse() != 0) continue;
            ALGEB s = parsestat;
            if (IDLENGTH(s, CONTROL, 2)) break;
            if (ISNULL(s)) continue;
            stats.push_back(s);
        }
    } catch (const VorlanJump &) {
        // A lexical error leaves the string unit open: it goes with the text.
        if (r_unit0 == myunit && read_units[myunit].type == UNIT_STRING) close_string_unit();
        prtflag = saveprt;
        currch = savech;
        nextch = savenext;
        cur_escaped = saveesc;
        next_escaped = savenextesc;
        throw;
    }
    close_string_unit();
    prtflag = saveprt;
    currch = savech;
    nextch = savenext;
    cur_escaped = saveesc;
    next_escaped = savenextesc;
    if (stats.size() == 1) {
        result = stats[0];
    } else if (stats.size() > 1) {
        result = Newl1(INT(stats.size()) + 1, STATSEQ);
        for (size_t i = 0; i < stats.size(); i++) result[i + 1] = I(stats[i]);
    }
    return result;
}
