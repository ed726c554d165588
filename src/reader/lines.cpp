// lines.cpp: the lines of the current input unit, for the lexer.
//
// A line is read into the top unit's buffer: with the prompt at a terminal
// (through the line editor when it is there), echoed when the echo level
// asks for it, a "?" line rewritten into a call of help, a "!" line run by
// the shell, "#" comment lines swallowed whole.  newch2 hands the lexer the
// buffer's characters one at a time and reads the next line when the
// buffer is used up; a line longer than the buffer is continued behind the
// last characters read.
#include "core/All.h"
#include "reader/lexer.h"
#include "reader/lines.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

long echo = 1;
ALGEB prompt;

char *(*LexerHookReadTerminalLine)(char *buffer, int n, const char *prompt) = nullptr;
volatile sig_atomic_t ReadingTerminalLine;

// Asked once per unit: a unit that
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

namespace {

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
    struct TerminalWait {
        explicit TerminalWait(bool on) { ReadingTerminalLine = on; }
        ~TerminalWait() { ReadingTerminalLine = 0; }
    } wait(m.tty && u == &read_units[0]);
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
// it would be lost.  A file is closed; the bottom unit (standard input)
// cannot be, since its end ends the run as a success: the line is dropped
// and reading goes on after it.
void check_no_nul(const char *buf, long n) {
    if (std::memchr(buf, '\0', size_t(n)) == nullptr) return;
    if (r_unit0 > 0) {
        closeinput();
    } else {
        read_unit *u = &read_units[r_unit0];
        u->ibuffl = 0;
        u->icharno = -1;
        u->nextch2 = NOREADAHEAD;
        nextch = NOREADAHEAD;
    }
    userror("invalid characters in input");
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
    RunShellCommand(command.c_str());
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

}  // namespace

int newch2() {
    read_unit *u = TopUnit();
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
    read_unit *u = TopUnit();
    long i = u->icharno + 1;
    u->nextch2 = i >= 0 && i < u->ibuffl ? (unsigned char)u->ibuff[i] : NOREADAHEAD;
}

