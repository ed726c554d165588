// lexer.cpp: from the characters of the current input unit to tokens.
//
// Lines are read into the top unit's buffer (prompting at a terminal,
// echoing, turning "?" lines into calls of help, running "!" lines by the
// shell, swallowing "#" comment lines); characters are delivered one at a
// time with backslash escapes applied; tokens are cut from them.  The end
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

long echo = 1;
ALGEB prompt;

char *(*LexerHookReadTerminalLine)(char *buffer, int n, const char *prompt) = nullptr;

namespace {

// newch2 and newch return this when the unit's input has ended.
constexpr int LEXEOF = -3;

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
inline bool isblankch(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline read_unit *top() { return &read_units[r_unit0]; }

// The text of the prompt option ("> " until it is set), copied so that it
// stays valid while the line is read.
const char *prompt_text() {
    static char text[IBUFFLEN];
    if (prompt == nullptr || IMMINT(prompt) || !textual(prompt)) return "> ";
    const char *p = toCharptr(prompt);
    size_t n = ID2(prompt) == TEXT ? size_t(STR(prompt)->length) : std::strlen(p);
    if (n > sizeof text - 1) n = sizeof text - 1;
    std::memcpy(text, p, n);
    text[n] = '\0';
    return text;
}

// Pops the string unit on top (a string unit holds nothing to release).
// When it was the only unit, the stack is left empty as it was found,
// rather than handing over to the terminal.
void close_string_unit() {
    if (r_unit0 > 0)
        Rclose();
    else
        r_unit0 = -1;
}

// Whether a file unit reads a terminal.  Asked once per unit: a unit that
// has read no complete line yet (every new unit) asks again.
bool unit_is_tty(const read_unit *u) {
    static const FILE *known[MAX_FILES];
    static bool tty[MAX_FILES];
    if (u->type != UNIT_FILE || u->r_unit == nullptr) return false;
    long i = long(u - read_units);
    if (i < 0 || i >= MAX_FILES) return isatty(fileno(u->r_unit)) != 0;
    if (u->yyline == 0 || known[i] != u->r_unit) {
        known[i] = u->r_unit;
        tty[i] = isatty(fileno(u->r_unit)) != 0;
    }
    return tty[i];
}

// How a line of unit u is read: the prompt shown at a terminal (empty when
// none is shown), the prompt text echoed with it, and the size limit
// (counting the terminating NUL) for a line (base 1001) or the rest of a
// long line (base 981).
struct LineMode {
    bool tty;
    const char *shown;
    const char *echoed;
    long limit;
};
LineMode line_mode(const read_unit *u, long base) {
    LineMode m;
    m.tty = unit_is_tty(u);
    const char *p = prompt_text();
    long plen = long(std::strlen(p));
    m.echoed = p;
    m.shown = "";
    m.limit = base - plen;
    if (m.tty) {
        if (Writing_tty() && !optquiet)
            m.shown = p;
        else
            m.limit = base;
    }
    // A prompt as long as the buffer would leave no room for the line.
    if (m.limit < 2) m.limit = 2;
    return m;
}

// Reads at most limit-1 characters of one line (up to and including its
// newline) into buf, NUL-terminated; the number read, 0 at the end of the
// input, when buf is left as it was (an error report may still show it).
long read_line(read_unit *u, char *buf, long limit, const LineMode &m) {
    static char line[IBUFFLEN];
    if (limit > IBUFFLEN) limit = IBUFFLEN;
    long n = 0;
    if (m.tty && LexerHookReadTerminalLine != nullptr) {
        if (LexerHookReadTerminalLine(line, int(limit), m.shown) == nullptr) return 0;
        n = long(std::strlen(line));
    } else {
        FILE *f = u->r_unit;
        if (f == nullptr) return 0;
        if (m.tty && *m.shown) {
            std::fputs(m.shown, stdout);
            std::fflush(stdout);
        }
        while (n < limit - 1) {
            int c = getc_unlocked(f);
            if (c == EOF) {
                if (std::ferror(f) && errno == EINTR) {
                    std::clearerr(f);
                    continue;
                }
                break;
            }
            line[n++] = char(c);
            if (c == '\n') break;
        }
    }
    if (n == 0) return 0;
    std::memcpy(buf, line, size_t(n));
    buf[n] = '\0';
    return n;
}

// Reads the rest of a line that did not fit, up to its newline, appending
// it to `rest` when given.  Whether a newline ended it.
bool skip_rest_of_line(read_unit *u, std::string *rest) {
    FILE *f = u->r_unit;
    if (f == nullptr) return false;
    for (;;) {
        int c = getc_unlocked(f);
        if (c == EOF) return false;
        if (rest) rest->push_back(char(c));
        if (c == '\n') return true;
    }
}

// Nothing more could be read.  When the last character delivered was a
// newline the unit's input has ended (false); otherwise the unterminated
// last line is ended with a newline at position `at` of the buffer.
bool end_of_input(read_unit *u, long at) {
    if (currch == '\n') return false;
    if (at == 0) {
        u->ibuff = u->ibuff_area;
        u->icharno = -1;
    }
    u->ibuff[at] = '\n';
    u->ibuff[at + 1] = '\0';
    u->ibuffl = at + 1;
    u->yyline++;
    u->nextch2 = '\n';
    return true;
}

void echo_line(const LineMode &m, const char *line, long len) {
    if (len > 0 && line[len - 1] == '\n')
        std::printf("%s%s", m.echoed, line);
    else
        std::printf("%s%s\n", m.echoed, line);
}

// A line read to be lexed must not hold a NUL byte: the characters after
// it would be lost.
void check_no_nul(const char *buf, long n) {
    if (std::memchr(buf, '\0', size_t(n)) != nullptr) {
        closeinput();
        userror("invalid characters in input");
    }
}

// A "!" line: the rest of the line after the "!" runs in the shell.
void shell_escape(read_unit *u, const char *line, long len) {
    std::string command(firstnonblank(line) + 1);
    if (len > 0 && line[len - 1] != '\n' && skip_rest_of_line(u, &command)) u->yyline++;
    if (optserver) {
        std::fputs("Cannot escape as a server\n", stdout);
        return;
    }
    std::fflush(stdout);
    if (w_unit != nullptr) std::fflush(w_unit);
    int status = std::system(command.c_str());
    (void)status;
    std::fputs("!\n", stdout);
}

// A comment line (or the continuation of one) in buf: consumed whole.
// Whether the next line continues it (a backslash before the newline, or
// the line did not fit).
bool comment_line(read_unit *u, char *buf, long len, bool continuation) {
    if (len == 0 || buf[len - 1] != '\n') {
        // Longer than the buffer: the rest is taken one by one, up to 998
        // characters in all.
        FILE *f = u->r_unit;
        while (f != nullptr && len < 998) {
            int c = getc_unlocked(f);
            if (c == EOF) break;
            buf[len++] = char(c);
            if (c == '\n') {
                u->yyline++;
                break;
            }
        }
        buf[len] = '\0';
    }
    if (len > 0 && shouldecho()) {
        if (continuation) std::putchar('#');
        std::fwrite(buf, 1, size_t(len), stdout);
    }
    bool fits = len > 0 && buf[len - 1] == '\n';
    return !fits || (len >= 2 && buf[len - 2] == '\\');
}

// Reads the next line of unit u into its buffer, ready to deliver its first
// character; false when the unit's input has ended.
bool read_new_line(read_unit *u) {
    bool comment_continues = false;
    for (;;) {
        if (u->type == UNIT_STRING) return end_of_input(u, 0);
        LineMode m = line_mode(u, 1001);
        char *buf = u->ibuff_area;
        u->ibuff = buf;
        long n = read_line(u, buf, m.limit, m);
        if (n == 0) return end_of_input(u, 0);
        // Inside a quoted string a line is content, whatever it starts with.
        bool special = !comment_continues && !ReadingString;
        if (special && *firstnonblank(buf) == '?') {
            converthelp(buf);
            n = long(std::strlen(buf));
        }
        u->ibuffl = n;
        if (buf[n - 1] == '\n') u->yyline++;
        if (special && *firstnonblank(buf) == '!') {
            shell_escape(u, buf, n);
            continue;
        }
        if (comment_continues || (buf[0] == '#' && !ReadingString)) {
            comment_continues = comment_line(u, buf, n, comment_continues);
            continue;
        }
        check_no_nul(buf, n);
        if (shouldecho()) echo_line(m, buf, n);
        u->icharno = -1;
        u->nextch2 = (unsigned char)buf[0];
        return true;
    }
}

// The buffer of a stream unit ran out in the middle of a long line: the
// last 20 characters are kept in front (for the context of an error
// report) and the line goes on behind them.
bool read_continuation(read_unit *u) {
    long keep = u->icharno + 1 < 20 ? u->icharno + 1 : 20;
    std::memmove(u->ibuff_area, u->ibuff + u->icharno + 1 - keep, size_t(keep));
    u->ibuff = u->ibuff_area;
    u->icharno = keep - 1;
    LineMode m = line_mode(u, 981);
    char *buf = u->ibuff + keep;
    long n = read_line(u, buf, m.limit, m);
    if (n == 0) return end_of_input(u, keep);
    check_no_nul(buf, n);
    u->ibuffl = keep + n;
    if (buf[n - 1] == '\n') u->yyline++;
    if (shouldecho()) echo_line(m, buf, n);
    u->nextch2 = (unsigned char)buf[0];
    return true;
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
            int p = int(top()->nextch2);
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
        int c2 = int(top()->nextch2);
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

// A quoted string; the characters are gathered here and copied once.
std::vector<char> strbuf;

int lex_string() {
    strbuf.clear();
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
        strbuf.push_back(char(c));
    }
    ReadingString = 0;
    yylval = CreateStringN(strbuf.data(), UINT(strbuf.size()));
    return TEXTSY;
}

int lex() {
    int c;
    for (;;) {
        c = newch();
        if (c == LEXEOF) return EOFSY;
        if (isblankch(c)) continue;
        if (c == '#') {
            ReadingComment = 1;
            do
                c = newch();
            while (c != '\n' && c != LEXEOF);
            ReadingComment = 0;
            if (c == LEXEOF) return EOFSY;
            continue;
        }
        break;
    }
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

// VorlanParse's copy of the text being parsed.
char parsebuf[MAXPARSELEN + 4];

}  // namespace

// ---------------------------------------------------------------------------
int newch2() {
    read_unit *u = top();
    if (u->nextch2 == NOREADAHEAD) {
        bool more;
        if (u->type != UNIT_STRING && u->ibuffl > 0 && u->icharno == u->ibuffl - 1 &&
            u->ibuff[u->ibuffl - 1] != '\n')
            more = read_continuation(u);
        else
            more = read_new_line(u);
        if (!more) return LEXEOF;
    }
    long i = ++u->icharno;
    if (i < 0 || i >= u->ibuffl) {
        closeinput();
        userror("invalid characters in input");
    }
    int c = (unsigned char)u->ibuff[i];
    u->nextch2 = i + 1 < u->ibuffl ? (unsigned char)u->ibuff[i + 1] : NOREADAHEAD;
    return c;
}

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

const char *firstnonblank(const char *s) {
    while (*s != '\0' && (unsigned char)*s <= 32) s++;
    return s;
}

bool shouldecho() {
    if (r_unit0 < 0 || optquiet || read_units[r_unit0].type != UNIT_FILE) return false;
    switch (echo) {
    case 1:
        if (r_unit0 != 0) return false;
        [[fallthrough]];
    case 2:
        return !(unit_is_tty(&read_units[r_unit0]) && Writing_tty());
    case 3:
        return r_unit0 > 0;
    case 4:
        return true;
    default:
        return echo > 4 && r_unit0 <= echo - 4;
    }
}

// "?" lines: the line (a buffer of IBUFFLEN characters) is rewritten into a
// call of the library procedure help.
void converthelp(char *line) {
    char s[IBUFFLEN];
    size_t n = 0;
    for (const char *p = line; *p != '\0' && n < sizeof s - 1; p++)
        if (!isblankch((unsigned char)*p)) s[n++] = *p;
    s[n] = '\0';

    std::string out;
    if (std::strcmp(s, "?;") == 0 || std::strcmp(s, "?:") == 0) {
        out = "help(';');\n";
    } else {
        if (n > 0 && (s[n - 1] == ';' || s[n - 1] == ':')) s[--n] = '\0';
        if (std::strcmp(s, "?") == 0 || std::strcmp(s, "??") == 0) {
            out = "help();\n";
        } else if (std::strcmp(s, "?'") == 0) {
            out = "help(quote);\n";
        } else if (std::strcmp(s, "?,") == 0) {
            out = "help(',');\n";
        } else {
            size_t m = 0;
            for (size_t i = 0; i < n; i++)
                if (s[i] != '\'') s[m++] = s[i];
            s[m] = '\0';
            if (s[0] == '?' && s[1] == '"') {
                out = "help(ditto);\n";
            } else {
                out = "help('";
                bool wordstart = true;  // right after "?", a separator or a kept "."
                for (const char *p = s[0] == '?' ? s + 1 : s; *p != '\0'; p++) {
                    char c = *p;
                    if (c == ',' || c == '/' || c == '[') {
                        out += "','";
                        wordstart = true;
                    } else if (c == ']') {
                        // dropped
                    } else if (c == '.') {
                        if (wordstart) out += '.';
                    } else {
                        out += c;
                        wordstart = false;
                    }
                }
                out += "');\n";
            }
        }
    }
    // The call must fit the line buffer; a longer one is cut (and then
    // fails to parse) rather than written past it.
    if (out.size() > size_t(IBUFFLEN - 2)) {
        out.resize(IBUFFLEN - 2);
        out += '\n';
    }
    std::memcpy(line, out.c_str(), out.size() + 1);
}

void closeinput() {
    Rclose();
    nextch = NOREADAHEAD;
    if (r_unit0 < 0) return;
    read_unit *u = top();
    long i = u->icharno + 1;
    u->nextch2 = i >= 0 && i < u->ibuffl ? (unsigned char)u->ibuff[i] : NOREADAHEAD;
}

void yyerror(const char *message) {
    read_unit *u = top();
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
