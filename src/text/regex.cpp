// regex.cpp: matching POSIX extended regular expressions (newline-sensitive)
// against a string, giving the whole match and the groups that took part.
#include "core/All.h"
#include "host/apart.h"
#include "host/clocks.h"
#include "host/toplevel.h"
#include "text/printf.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <regex.h>
#include <string>
#include <vector>

namespace {

constexpr int MATCHSLOTS = 24;
constexpr int REGEXMSGSIZE = 507;  // "regex: " and the platform's text

// The NUL-terminated characters of x: in place when they are already
// followed by a NUL, otherwise a copy of this call in holder.
const char *patternchars(ALGEB x, std::unique_ptr<char[]> &holder) {
    if (IMMINT(x) || ID2(x) != TEXT) return toCharptr(x);
    const char *t = STR(x)->t;
    UINT len = STR(x)->length;
    bool shared = (const unsigned char *)t >= OneChars && (const unsigned char *)t < OneChars + 256;
    if (!shared && t[len] == 0) return t;
    holder.reset(new char[len + 1]);
    std::memcpy(holder.get(), t, len);
    holder[len] = 0;
    return holder.get();
}

// ---------------------------------------------------------------------------
// Screening of patterns before the platform compiles them.
//
// The platform's engine copies a repeated expression once per repetition,
// so nested repetitions multiply the size of what it builds.  For every
// element it then gathers what can be reached from it without reading a
// character, so long stretches that can match the empty string cost the
// square of their size, and more where they hold anchors, whose conditions
// it combines (word boundaries most of all), groups whose bounds it keeps,
// or loops whose body can match the empty string.  It also never returns from
// matching some loops whose body can match the empty string in more than
// one way (a repeated group of alternatives of which several match
// nothing, as in "(a*|b*|)+"), and matching with back references takes
// exponential time or, on some patterns, more stack than there is.  So
// before compiling, a pattern is read here with the engine's own grammar
// and refused, with the engine's message for the same kind of fault, when
//   - it is longer than REGEX_MAXPATTERN characters, or, with every
//     repetition written out, it has more than REGEX_MAXNODES elements, or
//     these times the largest stretch reachable without reading exceed
//     REGEX_MAXWORK, or such a stretch weighs more than REGEX_MAXKNOTS in
//     anchors, groups and loops that can match the empty string (an anchor
//     or such a group counting one, a word boundary or such a loop four, an
//     anchor that can also be passed by four times as much): "Regular
//     expression too big";
//   - it holds a back reference ("\1" to "\9"), which the extended grammar
//     does not have: "Invalid back reference";
// A repetition operator may follow another one ("a**", "a+?"): a run of
// "*", "+" and "?" is passed on as the one operator it amounts to.  An
// interval stacked on a repetition, or the reverse ("a{2}{3}", "a?{5}"),
// reaches the engine with the inner repetition in a group of its own
// ("(a{2}){3}"), which the result leaves out.  An unbounded repetition of
// an expression that can match the empty string in more than one way
// ("(a|b?|)*", "(\b|a|)+", "((a|)+)*") is where the engine may never
// return: such patterns are refused with a message that says so, while a
// body with one way of matching nothing ("(a|)+", "(a*)*") is matched.
// A pattern the grammar refuses (an unclosed group or bracket, a bad
// interval, a repetition of nothing or of an anchor, a trailing backslash)
// is refused here as the compiler would, with its code for the fault: the
// compiler would first build what comes before the fault, unchecked.

using RxCount = int64_t;
constexpr RxCount RXSATURATE = RxCount(1) << 40;
// Weights of a word boundary and of a loop over an empty-matching body
// (other anchors weigh one).
constexpr RxCount RXWORDBOUND = 4, RXIDLELOOP = 4;
// Counting the ways an expression can match the empty string stops here:
// two means several.
constexpr RxCount RXMANYWAYS = 2;
// And of a group that can match the empty string.
constexpr RxCount RXEMPTYGROUP = 1;
// The factor for anchors that a path may also pass by.
constexpr RxCount RXSKIPPABLE = 4;
// The largest count of an interval the engine takes.
#ifdef RE_DUP_MAX
constexpr long RXDUPMAX = RE_DUP_MAX;
#else
constexpr long RXDUPMAX = 0x7fff;
#endif

RxCount rxadd(RxCount a, RxCount b) { return std::min(a + b, RXSATURATE); }
RxCount rxmul(RxCount a, RxCount b) {
    if (a == 0 || b == 0) return 0;
    return a > RXSATURATE / b ? RXSATURATE : a * b;
}

// A measure of the stretches of an expression that can be crossed without
// reading a character: of the elements reachable from its start (pre),
// from a point inside it that reaches its end (suf), and from any point
// (inn); pass when its start reaches its end.  One measure counts
// elements, the others weigh anchors, and groups and loops that can match
// the empty string.
struct RxReach {
    bool pass = true;
    RxCount pre = 0, suf = 0, inn = 0;
};

RxReach rxreachcat(const RxReach &x, const RxReach &y) {
    RxReach r;
    r.pass = x.pass && y.pass;
    r.pre = x.pass ? rxadd(x.pre, y.pre) : x.pre;
    r.suf = y.pass ? rxadd(y.suf, x.suf) : y.suf;
    r.inn = std::max({x.inn, y.inn, rxadd(x.suf, y.pre)});
    return r;
}

// x and y as alternatives, behind a branching element of weight w.
RxReach rxreachalt(const RxReach &x, const RxReach &y, RxCount w) {
    RxReach r;
    r.pass = x.pass || y.pass;
    r.pre = rxadd(rxadd(x.pre, y.pre), w);
    r.suf = rxadd(rxadd(x.suf, y.suf), w);
    r.inn = std::max({x.inn, y.inn, r.pre, r.suf});
    return r;
}

// Between elements of weight w that read nothing (a group's ends).
RxReach rxreachwrap(const RxReach &x, RxCount w) {
    RxReach r = x;
    r.pre = rxadd(x.pre, w);
    r.suf = rxadd(x.suf, w);
    r.inn = std::max(rxadd(x.inn, w), std::max(r.pre, r.suf));
    return r;
}

// The sum of two measures of the same expression.
RxReach rxreachsum(const RxReach &x, const RxReach &y) {
    RxReach r = x;
    r.pre = rxadd(x.pre, y.pre);
    r.suf = rxadd(x.suf, y.suf);
    r.inn = rxadd(x.inn, y.inn);
    return r;
}

RxReach rxreachscale(const RxReach &x, RxCount k) {
    RxReach r = x;
    r.pre = rxmul(x.pre, k);
    r.suf = rxmul(x.suf, k);
    r.inn = rxmul(x.inn, k);
    return r;
}

// x optional (loop false) or repeated any number of times, behind a
// branching element of weight w.
RxReach rxreachopt(const RxReach &x, RxCount w, bool loop) {
    RxReach r;
    r.pass = true;
    r.pre = rxadd(x.pre, w);
    r.suf = loop ? rxadd(rxadd(x.suf, w), x.pre) : rxadd(x.suf, w);
    r.inn = std::max({x.inn, r.pre, r.suf});
    return r;
}

// What is known of an expression read so far.
struct RxPart {
    RxCount nodes = 0;         // elements, with every repetition written out
    bool nullable = true;      // it can match the empty string
    // The ways it can match the empty string, counted to RXMANYWAYS: the
    // empty expression has one, a character none, an anchor one.
    RxCount emptyways = 1;
    bool anchored = false;  // it holds an anchor
    bool idleloop = false;  // it holds an unbounded repetition of something that can match nothing
    bool emptyalt = false;  // it holds alternatives of which one can match nothing
    RxReach span;              // reach counted in elements
    RxReach knots;             // reach weighed in anchors, empty-matching groups and loops
    RxReach skippable;         // the same for anchors that may be passed by
};

// The anchors of x become ones that a path may also pass by, which costs
// the engine more: they weigh RXSKIPPABLE times as much.
RxPart rxsoften(RxPart x) {
    x.skippable = rxreachsum(x.skippable, rxreachscale(x.knots, RXSKIPPABLE));
    RxReach none;
    none.pass = x.knots.pass;
    x.knots = none;
    return x;
}

RxPart rxcat(const RxPart &x, const RxPart &y) {
    RxPart r;
    r.nodes = rxadd(x.nodes, y.nodes);
    r.nullable = x.nullable && y.nullable;
    r.emptyways = std::min(rxmul(x.emptyways, y.emptyways), RXMANYWAYS);
    r.anchored = x.anchored || y.anchored;
    r.idleloop = x.idleloop || y.idleloop;
    r.emptyalt = x.emptyalt || y.emptyalt;
    r.span = rxreachcat(x.span, y.span);
    r.knots = rxreachcat(x.knots, y.knots);
    r.skippable = rxreachcat(x.skippable, y.skippable);
    return r;
}

RxPart rxalt(const RxPart &x0, const RxPart &y0) {
    // An alternative that can match nothing lets a path pass by the other.
    RxPart x = y0.nullable ? rxsoften(x0) : x0;
    RxPart y = x0.nullable ? rxsoften(y0) : y0;
    RxPart r;
    r.nodes = rxadd(rxadd(x.nodes, y.nodes), 1);
    r.nullable = x.nullable || y.nullable;
    r.emptyways = std::min(rxadd(x.emptyways, y.emptyways), RXMANYWAYS);
    r.anchored = x.anchored || y.anchored;
    r.idleloop = x.idleloop || y.idleloop;
    r.emptyalt = x.emptyalt || y.emptyalt || r.nullable;
    r.span = rxreachalt(x.span, y.span, 1);
    r.knots = rxreachalt(x.knots, y.knots, 0);
    r.skippable = rxreachalt(x.skippable, y.skippable, 0);
    return r;
}

// x written k times in a row.
RxPart rxpower(RxPart x, long k) {
    RxPart r;  // the empty expression
    while (k > 0) {
        if (k & 1) r = rxcat(r, x);
        k >>= 1;
        if (k > 0) x = rxcat(x, x);
    }
    return r;
}

RxPart rxopt(const RxPart &x0, bool loop) {
    RxPart x = rxsoften(x0);
    RxPart r = x;
    r.nodes = rxadd(x.nodes, 1);
    r.nullable = true;
    // Left out, or taken and matching nothing; a loop over a body that can
    // match nothing can also take it any number of times.
    r.emptyways = x.emptyways == 0 ? 1 : loop ? RXMANYWAYS : std::min(x.emptyways + 1, RXMANYWAYS);
    r.idleloop = x.idleloop || (loop && x.nullable);
    r.span = rxreachopt(x.span, 1, loop);
    // A loop whose body can match the empty string is costly to match.
    r.knots = rxreachopt(x.knots, loop && x.nullable ? RXIDLELOOP : 0, loop);
    r.skippable = rxreachopt(x.skippable, 0, loop);
    return r;
}

// x repeated lo to hi times, hi -1 for no upper bound, as the engine
// writes it out: lo copies, then hi - lo optional ones or a loop.
RxPart rxrepeat(const RxPart &x, long lo, long hi) {
    RxPart fixed = rxpower(x, lo);
    if (hi < 0) return rxcat(fixed, rxopt(x, true));
    return rxcat(fixed, rxpower(rxopt(x, false), hi - lo));
}

// Where the engine may never return from matching x repeated up to hi times
// (hi -1 for no upper bound): the message that refuses it, or null.  Found
// by trying the engine on every small pattern of a grammar: it loops for
// ever on an unbounded repetition of something that can match the empty
// string in two ways or more ("(a?|b|)*"), and on a repetition of
// something that holds an anchor where the path that matches nothing can
// go round again: through a loop inside it that can match nothing
// ("((a*)*^a){2}"), or, for an unbounded one, through an empty alternative
// ("(|^a)+").  One empty way without anchors ("(a|)+") is matched.
const char *rxneverends(const RxPart &x, long hi) {
    if (hi < 0 && x.emptyways >= RXMANYWAYS)
        return "regex: unbounded repetition of an expression that can match the empty string "
               "in several ways is not supported";
    if ((hi < 0 || hi > 1) && x.anchored && (x.idleloop || (hi < 0 && x.nullable && x.emptyalt)))
        return "regex: repetition of an expression that holds an anchor and can match the "
               "empty string again and again is not supported";
    return nullptr;
}

// A character (reads) or an anchor of the given weight.
RxPart rxatom(bool reads, RxCount weight) {
    RxPart r;
    r.nodes = 1;
    r.nullable = !reads;
    r.emptyways = reads ? 0 : 1;
    r.anchored = !reads;
    r.span.pass = r.knots.pass = !reads;
    r.span.pre = r.span.inn = 1;
    r.span.suf = reads ? 0 : 1;
    r.knots.pre = r.knots.suf = r.knots.inn = weight;
    r.skippable.pass = !reads;
    return r;
}

// One level of parentheses: the alternatives closed so far, the branch
// being read and its last piece (an atom and the repetition applied to it).
struct RxLevel {
    RxPart alts;     // the branches before the current one
    bool hasalts = false;
    RxPart branch;   // the current branch without its last piece
    RxPart piece;    // the last piece
    enum { None, Atom, Anchor, Repeated } state = None;
    // A run of "*", "+" and "?" written one after another on the last
    // piece: where its first operator stands (-1: none), the operator the
    // run amounts to, and the piece before it.
    long runAt = -1;
    char runOp = 0;
    RxPart runBase;
    size_t pieceAt = 0;  // where the last piece starts in the pattern
    size_t openAt = 0;   // where the "(" of this level stands
};

void rxcommit(RxLevel &l) {
    if (l.state == RxLevel::None) return;
    l.branch = rxcat(l.branch, l.piece);
    l.state = RxLevel::None;
}

// The alternatives of a level, its current branch closed.
RxPart rxclose(RxLevel &l) {
    rxcommit(l);
    return l.hasalts ? rxalt(l.alts, l.branch) : l.branch;
}

void rxbranch(RxLevel &l) {
    rxcommit(l);
    l.alts = l.hasalts ? rxalt(l.alts, l.branch) : l.branch;
    l.hasalts = true;
    l.branch = RxPart();
}

void rxpiece(RxLevel &l, const RxPart &atom, bool anchor, size_t at) {
    rxcommit(l);
    l.piece = atom;
    l.pieceAt = at;
    l.state = anchor ? RxLevel::Anchor : RxLevel::Atom;
    l.runAt = -1;
}

// The size checks on the whole pattern, read as one level; its elements
// into nodes.
int rxsize(RxLevel &top, RxCount &nodes) {
    RxPart whole = rxclose(top);
    nodes = whole.nodes;
    if (whole.nodes > REGEX_MAXNODES) return REG_ESIZE;
    if (rxmul(whole.nodes, whole.span.inn) > REGEX_MAXWORK) return REG_ESIZE;
    if (rxadd(whole.knots.inn, whole.skippable.inn) > REGEX_MAXKNOTS) return REG_ESIZE;
    return 0;
}

// The intervals are read as the engine reads them: token by token, an
// escaped character standing for itself ("\," is a comma, "\0" a digit)
// unless it means something else.
enum class RxTok { Digit, Comma, Close, End, Other };

RxTok rxtoken(const char *&p, int *digit) {
    char c = *p;
    if (c == 0) return RxTok::End;
    p++;
    if (c == '}') return RxTok::Close;
    if (c == '\\') {
        c = *p;
        if (c == 0) return RxTok::Other;  // a trailing backslash
        p++;
        if (c == '0') {
            *digit = 0;
            return RxTok::Digit;
        }
        return c == ',' ? RxTok::Comma : RxTok::Other;
    }
    if (c >= '0' && c <= '9') {
        *digit = c - '0';
        return RxTok::Digit;
    }
    return c == ',' ? RxTok::Comma : RxTok::Other;
}

// A count up to the next comma or "}": -1 when it has no digits, -2 when it
// holds something else or the pattern ends; the last token read in *tok.
long rxcount(const char *&p, RxTok *tok) {
    long n = -1;
    for (;;) {
        int d = 0;
        *tok = rxtoken(p, &d);
        if (*tok == RxTok::End) return -2;
        if (*tok == RxTok::Close || *tok == RxTok::Comma) return n;
        n = *tok != RxTok::Digit || n == -2 ? -2 : n == -1 ? d : std::min(RXDUPMAX + 1, n * 10 + d);
    }
}

// The interval after "{" at p: 0 and its bounds (hi -1 when there is
// none), or the engine's code for what is wrong with it.
int rxinterval(const char *&p, long *lo, long *hi) {
    RxTok tok;
    long start = rxcount(p, &tok), end = -2;
    if (start == -1) {
        if (tok != RxTok::Comma) return REG_BADBR;  // "{}"
        start = 0;                                   // "{,m}"
    }
    if (start != -2)
        end = tok == RxTok::Close ? start : tok == RxTok::Comma ? rxcount(p, &tok) : -2;
    if (start == -2 || end == -2) return tok == RxTok::End ? REG_EBRACE : REG_BADBR;
    if ((end != -1 && start > end) || tok != RxTok::Close) return REG_BADBR;
    if ((end == -1 ? start : end) > RXDUPMAX) return REG_ESIZE;
    *lo = start;
    *hi = end;
    return 0;
}

// What the screen decided besides the error code that refuses a pattern.
struct RxScreen {
    const char *neverEnds = nullptr;  // why the engine may never return, if it may not
    // Operators folded into the first of their run: at each position the
    // character written instead (0: left out).
    std::vector<std::pair<size_t, char>> folds;
    // An interval stacked on a repetition, or the reverse, is given to the
    // engine with the inner repetition in a group of its own, which the
    // match then leaves out: "(" goes before the position where the piece
    // starts, ")" before the stacked operator.
    std::vector<size_t> wrapOpens, wrapCloses;
    std::vector<size_t> groupOpens;  // where the pattern's own groups open
    RxCount nodes = 0;  // elements, with every repetition written out
};

// Reads a pattern element by element with the engine's grammar, keeping
// one level per open group.  Each step returns 0, or the engine's code for
// the fault that refuses the pattern.
struct RxReader {
    const char *p;  // the next character to read
    RxScreen &sc;
    std::vector<RxLevel> levels = std::vector<RxLevel>(1);

    // The element that starts with c, at index at of the pattern.
    int Element(char c, size_t at) {
        RxLevel &l = levels.back();
        switch (c) {
        case '(':
            OpenGroup(at);
            return 0;
        case ')':
            CloseGroup(at);
            return 0;
        case '|':
            rxbranch(l);
            return 0;
        case '^':
        case '$':
            rxpiece(l, rxatom(false, 1), true, at);
            return 0;
        case '[':
            return Bracket(at);
        case '\\':
            return Escape(at);
        case '*':
        case '+':
        case '?':
        case '{':
            return Repetition(c, at);
        default:
            rxpiece(l, rxatom(true, 0), false, at);
            return 0;
        }
    }

    void OpenGroup(size_t at) {
        rxcommit(levels.back());
        sc.groupOpens.push_back(at);
        levels.emplace_back();
        levels.back().openAt = at;
    }

    void CloseGroup(size_t at) {
        RxLevel &l = levels.back();
        if (levels.size() == 1) {
            rxpiece(l, rxatom(true, 0), false, at);  // an unmatched ")" is a character
            return;
        }
        RxPart g = rxclose(l);
        const size_t openAt = l.openAt;
        levels.pop_back();
        g.nodes = rxadd(g.nodes, 2);
        g.span = rxreachwrap(g.span, 2);
        // The engine keeps the bounds of every group it crosses.
        if (g.nullable) g.knots = rxreachwrap(g.knots, RXEMPTYGROUP);
        rxpiece(levels.back(), g, false, openAt);
    }

    // To the "]" that closes the bracket; a "]" first in the list is one
    // of its characters, and so is everything inside "[:", "[." and "[="
    // up to the closing ":]", ".]" or "=]".
    int Bracket(size_t at) {
        if (*p == '^') p++;
        if (*p == ']') p++;
        while (*p && *p != ']') {
            if (p[0] == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
                char delim = p[1];
                const char *q = p + 2;
                while (*q && !(q[0] == delim && q[1] == ']')) q++;
                if (!*q) return REG_EBRACK;
                p = q + 2;
            } else {
                p++;
            }
        }
        if (!*p) return REG_EBRACK;
        p++;
        rxpiece(levels.back(), rxatom(true, 0), false, at);
        return 0;
    }

    int Escape(size_t at) {
        RxLevel &l = levels.back();
        switch (*p++) {
        case '\0': return REG_EESCAPE;
        case 'b': case 'B':
            rxpiece(l, rxatom(false, RXWORDBOUND), true, at);
            return 0;
        case '<': case '>': case '`': case '\'':
            rxpiece(l, rxatom(false, 1), true, at);
            return 0;
        case '1': case '2': case '3': case '4': case '5':
        case '6': case '7': case '8': case '9':
            return REG_ESUBREG;
        default:
            rxpiece(l, rxatom(true, 0), false, at);
            return 0;
        }
    }

    // A repetition operator c at index at: of nothing, of an anchor or of
    // a repetition it is refused before its interval is read, as the
    // compiler does.
    int Repetition(char c, size_t at) {
        RxLevel &l = levels.back();
        if (l.state != RxLevel::Atom && l.state != RxLevel::Repeated) return REG_BADRPT;
        if (c != '{' && l.state == RxLevel::Repeated && l.runAt >= 0)
            FoldIntoRun(l, c, at);
        else
            StartRun(l, c, at);
        long lo, hi;  // the repetition's bounds, hi -1 when unbounded
        if (int rc = Bounds(l, c, &lo, &hi)) return rc;
        if (!sc.neverEnds) sc.neverEnds = rxneverends(l.piece, hi);
        l.piece = rxrepeat(l.piece, lo, hi);
        l.state = RxLevel::Repeated;
        // Stop early when a long pattern has already grown too big.
        if (l.piece.nodes > REGEX_MAXNODES) return REG_ESIZE;
        return 0;
    }

    // "*", "+" or "?" right after another: the run means one operator
    // ("a??" is "a?", "a++" "a+", any mix "a*"), and the engine gets that
    // one: stacked "?"s cost it exponential time.  As written, a "*" or
    // "+" loops over the repetition before it.
    void FoldIntoRun(RxLevel &l, char c, size_t at) {
        if (c != '?' && !sc.neverEnds) sc.neverEnds = rxneverends(l.piece, -1);
        l.runOp = l.runOp == c ? c : '*';
        sc.folds.push_back({size_t(l.runAt), l.runOp});
        sc.folds.push_back({at, 0});
        l.piece = l.runBase;
    }

    // An interval stacked on a repetition, or a repetition on an interval,
    // multiplies what the engine builds beyond what the size limits
    // measure (found by fuzzing); as a group it is measured like any other.
    void StartRun(RxLevel &l, char c, size_t at) {
        if (l.state == RxLevel::Repeated) {
            sc.wrapOpens.push_back(l.pieceAt);
            sc.wrapCloses.push_back(at);
        }
        l.runAt = c == '{' ? -1 : long(at);
        l.runOp = c;
        l.runBase = l.piece;
    }

    // The bounds of the repetition: read from the interval after "{", or
    // those of the operator its run amounts to.
    int Bounds(const RxLevel &l, char c, long *lo, long *hi) {
        if (c == '{') return rxinterval(p, lo, hi);
        *lo = l.runOp == '+' ? 1 : 0;
        *hi = l.runOp == '?' ? 1 : -1;
        return 0;
    }
};

int screenPattern(const char *pattern, RxScreen &sc) {
    if (std::strlen(pattern) > size_t(REGEX_MAXPATTERN)) return REG_ESIZE;
    RxReader rd{pattern, sc};
    while (*rd.p) {
        const size_t at = size_t(rd.p - pattern);  // where this element starts
        const char c = *rd.p++;
        if (int rc = rd.Element(c, at)) return rc;
    }
    if (rd.levels.size() > 1) return REG_EPAREN;
    return rxsize(rd.levels.back(), sc.nodes);
}

}  // namespace

namespace {

// Where a group matched; so -1 when it took no part.
struct RxSlot {
    long so, eo;
};

// The pattern as the engine gets it: runs of stacked operators folded into
// the one operator they amount to, and stacked intervals in groups of their
// own.  drop[k] tells whether the engine's group k is one of those added.
struct RxWritten {
    std::string text;
    std::vector<bool> drop{false};  // the whole match stays
};

RxWritten RewrittenPattern(const char *pattern, const RxScreen &sc) {
    RxWritten w;
    std::string text(pattern);
    std::vector<bool> left(text.size(), false);
    // A run's first operator is rewritten again by each later one of the
    // run, so the last record for a position wins.
    for (const auto &fold : sc.folds) {
        if (fold.second == 0) left[fold.first] = true;
        else text[fold.first] = fold.second;
    }
    auto count = [](const std::vector<size_t> &v, size_t k) { return std::count(v.begin(), v.end(), k); };
    for (size_t k = 0; k < text.size(); k++) {
        w.text.append(size_t(count(sc.wrapCloses, k)), ')');
        for (auto n = count(sc.wrapOpens, k); n > 0; n--) {
            w.text += '(';
            w.drop.push_back(true);
        }
        if (left[k]) continue;
        w.text += text[k];
        if (count(sc.groupOpens, k)) w.drop.push_back(false);
    }
    return w;
}

// The compiled pattern of one call, freed when the call ends, also when an
// error (a refused charge, an interrupt) unwinds it.
struct CompiledRegex {
    regex_t re;
    bool compiled = false;
    CompiledRegex() { std::memset(&re, 0, sizeof re); }
    CompiledRegex(const CompiledRegex &) = delete;
    CompiledRegex &operator=(const CompiledRegex &) = delete;
    ~CompiledRegex() {
        if (compiled) regfree(&re);
    }
};

// The user error for the engine's code rc, with its own text; memory the
// system refused the engine (under a bound on the address space) ends the
// call as the heap limit does.
[[noreturn]] void RefuseEngine(int rc, const regex_t &re) {
    if (rc == REG_ESPACE) userror("not enough memory");
    char msg[REGEXMSGSIZE] = "regex: ";
    regerror(rc, &re, msg + 7, sizeof msg - 7);
    userror(msg);
}

// The engine's offsets are ints: a longer text cannot be measured.
constexpr long RXMAXTEXT = 0x7fffffff;

// When the engine gives the groups of a match, it keeps one state pointer
// per character of what it read for the match and, sifting those
// backwards, one more: that memory follows the text, outside the heap,
// and is counted against the heap limit as it is.
constexpr UINT RXBYTESPERCHAR = 2 * sizeof(void *);

// Where the engine's calls run.  None of them can be stopped from outside,
// and over a long text one takes seconds: those run apart (host/apart.h),
// in a child that the second interrupt kills.  Running apart has its
// price: besides the fork, the waits on a busy machine for the child to
// run and for the session to be woken again, and page faults, some
// microseconds each in a virtual machine: the child's for every page of
// memory the engine writes (the session reuses its blocks under 32 MB
// that the C library keeps, while the child must have them given anew),
// and the session's for the first write to each of its pages after the
// fork.  That comes to tens of milliseconds, so a call runs apart only
// where it would run for RXAPARTNS here.  What a call costs is estimated
// from what the engine does for each character it reads: the automaton
// that finds a start and the end of a match takes about 3.5 ns whatever
// the pattern; the search that gives the groups keeps and sifts a state
// for every character, which takes some 16 ns for each element of the
// pattern (screenPattern's count, where a group counts two): measured 70
// to 100 ns for "(a+)(c)", eight elements, 200 ns for "(a|b|c)*c", nine,
// and 2.4 us for a repeated group of 30 alternatives, 126 (the count is a
// rough guide: 85 ns for "(GAATTC)(.*)(TTT)", 17).  The search for the
// groups writes RXBYTESPERCHAR for every character: below RXFRESHCHARS
// the session would reuse that memory, which apart makes such a search up
// to half as slow again, so there it goes apart only from RXWARMAPARTNS.
// A call that runs here and is interrupted ends the match with the error
// as soon as it returns.
struct RxCost {
    double scanNs = 4;      // a character read by the automaton
    double groupsNs = 4;    // a character read by the search for the groups
    bool groups = false;    // that search keeps memory for each character
    bool allApart = false;  // every call apart (RegexSearch::TwoStepsApart)
};
// A quarter of a second and a second, in ns: what runs apart then pays a
// tenth or less for it, and what runs here answers an interrupt within a
// fraction of a second (within one, where the session has the memory).
constexpr double RXAPARTNS = 256e6, RXWARMAPARTNS = 1e9;
constexpr long RXFRESHCHARS = long((UINT(32) << 20) / RXBYTESPERCHAR);

RxCost CostOf(const regex_t &re, RxCount nodes, RegexSearch how) {
    RxCost c;
    c.allApart = how == RegexSearch::TwoStepsApart;
    // Without groups the search with slots is the automaton's.
    c.groups = re.re_nsub > 0;
    if (c.groups) c.groupsNs = 16 * double(std::max<RxCount>(nodes, 1));
    return c;
}

bool RunsLong(const RxCost &cost, long chars, double nsPerChar, double apartNs) {
    return cost.allApart || double(chars) * nsPerChar >= apartNs;
}

// The leftmost start of a match, or -1; -2 when the engine ran out of
// memory.  Asked for the whole match only, the engine runs as an automaton
// that keeps nothing per character; and asked for ranges of start
// positions in turn, in the order it tries them itself, the search can
// poll between ranges.  A start costs from a nanosecond (a first character
// that never occurs) to a scan of the rest of the text, so the range
// adapts to take a few milliseconds: doubled while one takes under 2 ms,
// halved while one takes over 20.  One kind of scan does not split: where
// reading the text leaves the automaton in its first state, the engine
// passes every start of that stretch in one scan, which each range would
// repeat.  Slow ranges that halving twice in a row does not make clearly
// quicker (by a quarter each time) are such a scan, and the rest of the
// text is searched in one call, as before.  Taking a search of a scan a
// start for one would leave it deaf to interrupts, so only slow ranges in
// a row are compared (a quick one in between starts the count again), it
// takes two halvings, which a busy machine cannot hide (a fourth of the
// time), and the ranges are timed in the thread's processor time, which
// other processes do not lengthen.  The first range has 16 starts, fewer
// where 16 scans of the text would run past RXAPARTNS: where each start
// scans the rest, the first poll comes after them.  Searched here (cost
// given), it polls between ranges; apart, it polls nothing.
long LeftmostStart(const regex_t &re, const char *s, long len, const RxCost *cost) {
    constexpr long MAXRANGE = 1L << 24;  // starts: far more than 20 ms of the quickest
    long range = 16;
    if (cost != nullptr)
        range = std::clamp(long(RXAPARTNS / (double(len + 1) * cost->scanNs)), 1L, range);
    double slowMs = 0;   // the last range, when it was slow: its time
    long slowRange = 0;  // and its number of starts
    int notQuicker = 0;  // halvings in a row that left a slow range as slow
    for (long from = 0; from <= len;) {
        const long last = std::min(len, from + range - 1);
        const double began = threadcptime();
        regoff_t at = re_search(const_cast<regex_t *>(&re), s, regoff_t(len), regoff_t(from),
                                regoff_t(last - from), nullptr);
        if (at >= 0 || at == -2) return at;
        from = last + 1;
        if (cost != nullptr) PollLongSearch();
        const double took = 1000 * (threadcptime() - began);  // milliseconds
        if (took <= 20) {
            if (took < 2) range = std::min(range * 2, MAXRANGE);
            slowMs = 0;
            notQuicker = 0;
        } else {
            const bool asSlow = slowMs > 0 && slowRange == 2 * range && took > 0.75 * slowMs;
            notQuicker = asSlow ? notQuicker + 1 : 0;
            slowMs = took;
            slowRange = range;
            range = notQuicker >= 2 ? len + 1 : std::max(range / 2, 1L);
        }
    }
    return -1;
}

// The engine's longest match at so, its start: its end, or -1 when the
// engine finds none there (-2 when it ran out of memory).  Its search and
// its match disagree on anchors that look at the character before a start:
// for a*\B on "ba" the search reports a match at 2, which the match at 2
// does not find.
long LongestEnd(const regex_t &re, const char *s, long len, long so) {
    regoff_t n = re_match(const_cast<regex_t *>(&re), s, regoff_t(len), regoff_t(so), nullptr);
    return n < 0 ? n : so + n;
}

// The leftmost start of a match (so: -1 none, -2 the engine ran out of
// memory) and the end of the longest match there (eo, as LongestEnd).
struct RxStartEnd {
    long so = -1, eo = -1;
};

// The leftmost match: apart where a scan of the text would run long (one
// start may scan it all, and so may the match's end), else here.
RxStartEnd LeftmostMatch(const regex_t &re, const char *s, long len, const RxCost &cost) {
    RxStartEnd r;
    auto startAndEnd = [&](const RxCost *polled) {
        r.so = LeftmostStart(re, s, len, polled);
        if (r.so >= 0) r.eo = LongestEnd(re, s, len, r.so);
    };
    auto apart = [&] { startAndEnd(nullptr); };
    if (!RunsLong(cost, len, cost.scanNs, RXAPARTNS) || !RunApart(apart, {{&r, sizeof r}})) {
        r = RxStartEnd();
        startAndEnd(&cost);
        PollLongSearch();
    }
    if (r.so == -2 || r.eo == -2) RefuseEngine(REG_ESPACE, re);
    return r;
}

// The group slots of the engine's search: its own offsets, in arrays given
// to it fixed, so that it allocates none for them.  It fills a slot for
// every group of the pattern, however many the caller keeps (the first
// kept), and -1 in the slots past them.
struct RxRegisters {
    size_t kept;
    std::vector<regoff_t> starts, ends;
    re_registers regs{};
    RxRegisters(const regex_t &re, size_t slots)
        : kept(slots), starts(std::max(slots, size_t(re.re_nsub) + 1), -1), ends(starts.size(), -1) {
        regs.num_regs = decltype(regs.num_regs)(starts.size());
        regs.start = starts.data();
        regs.end = ends.data();
    }
    RxRegisters(const RxRegisters &) = delete;
    RxRegisters &operator=(const RxRegisters &) = delete;
};

// The engine's search with the group slots from so, the text taken to end
// there (an end-of-line anchor not matching at it when notEol): 0, or
// REG_NOMATCH, or REG_ESPACE when the engine ran out of memory.  regexec
// would answer REG_NOMATCH for that failure too, and under a bound on the
// address space the state it keeps for each character of a long match is
// refused: a match would pass for none.  re_search with registers runs the
// same search (the same starts, the longest match, the same groups) and
// tells the failure (-2) from no match (-1).  It raises no error: it may
// run apart.
int EngineSearchWithGroups(regex_t &re, const char *s, long so, long end, bool notEol,
                           RxRegisters &r) {
    re.regs_allocated = REGS_FIXED;
    re.not_eol = notEol;
    const regoff_t at = re_search(&re, s, regoff_t(end), regoff_t(so), regoff_t(end - so), &r.regs);
    re.not_eol = 0;
    return at >= 0 ? 0 : at == -1 ? REG_NOMATCH : REG_ESPACE;
}

// The engine's search from so, at most to end, with the group slots: as a
// search of the whole text, since every start before so has failed.  Its
// memory is counted first, here also when the search runs apart, whose
// child hands back the engine's answer, a failure as well: 0 and the
// slots in r, REG_NOMATCH, or REG_ESPACE.
int SearchFrom(regex_t &re, const char *s, long so, long end, bool notEol, RxRegisters &r,
               CountedBytes &counted, const RxCost &cost) {
    counted.resize(UINT(end - so + 1) * RXBYTESPERCHAR);
    int rc = 0;
    auto search = [&] { rc = EngineSearchWithGroups(re, s, so, end, notEol, r); };
    const double apartNs = cost.groups && end - so < RXFRESHCHARS ? RXWARMAPARTNS : RXAPARTNS;
    const size_t bytes = r.kept * sizeof(regoff_t);
    if (!RunsLong(cost, end - so, cost.groupsNs, apartNs) ||
        !RunApart(search, {{&rc, sizeof rc}, {r.starts.data(), bytes}, {r.ends.data(), bytes}})) {
        search();
        PollLongSearch();
    }
    return rc;
}

// What a way of matching found.
enum class RxFound { Match, NoMatch, Disagrees };

RxFound TakeSlots(const RxRegisters &r, std::vector<RxSlot> &slots) {
    for (size_t i = 0; i < r.kept; i++) slots[i] = {long(r.starts[i]), long(r.ends[i])};
    return RxFound::Match;
}

// The groups of the match [so, eo) into slots, or Disagrees when the
// engine, searching from so, does not find that match.  The engine reads
// the text as far as the match can grow, which may be the rest of the text
// while the match is short, so it is given the match and the character
// after it, whose anchors are then judged as in the whole text.  The end of
// that window looks like the end of the text, to anchors past the match
// alone: if it lets the match grow, the search runs again on the rest of
// the text.  There is a match: memory the engine could not have for its
// groups is the error "not enough memory".
RxFound GroupsOf(regex_t &re, const char *s, long len, long so, long eo,
                 std::vector<RxSlot> &slots, const RxCost &cost) {
    CountedBytes counted;
    RxRegisters r(re, slots.size());
    auto found = [&](int rc) {
        if (rc == REG_ESPACE) RefuseEngine(rc, re);
        return rc == 0 && r.starts[0] == so && r.ends[0] == eo;
    };
    const long window = std::min(len, eo + 1);
    if (found(SearchFrom(re, s, so, window, window < len, r, counted, cost)))
        return TakeSlots(r, slots);
    if (found(SearchFrom(re, s, so, len, false, r, counted, cost))) return TakeSlots(r, slots);
    return RxFound::Disagrees;
}

// The match in two steps: its leftmost start by ranges of starts, which
// polls (or apart, over a long text), then the match there, its groups
// from a window of it.  Disagrees where the engine contradicts itself
// between the steps.
RxFound TwoStepMatch(regex_t &re, const char *s, long len, std::vector<RxSlot> &slots,
                     const RxCost &cost) {
    const RxStartEnd at = LeftmostMatch(re, s, len, cost);
    if (at.so < 0) return RxFound::NoMatch;
    if (at.eo < 0) return RxFound::Disagrees;
    return GroupsOf(re, s, len, at.so, at.eo, slots, cost);
}

// The match as the engine's one search of the whole text with the group
// slots gives it: the answer the two steps must agree with.  It keeps
// memory for every character of the text, counted first.  Where the
// engine could not have that memory, the automaton, which keeps none per
// character, can still tell that there is no match; otherwise the call
// ends with the error "not enough memory".
RxFound OneCallMatch(regex_t &re, const char *s, long len, std::vector<RxSlot> &slots,
                     const RxCost &cost) {
    CountedBytes counted;
    RxRegisters r(re, slots.size());
    const int rc = SearchFrom(re, s, 0, len, false, r, counted, cost);
    if (rc == 0) return TakeSlots(r, slots);
    if (rc == REG_ESPACE && LeftmostMatch(re, s, len, cost).so >= 0) RefuseEngine(rc, re);
    return RxFound::NoMatch;
}

// The pattern (of the given elements) compiled and matched against s with
// slots.size() slots: true and the slots when it matches.  Where the two
// steps find the engine disagreeing with itself, the one call answers.
bool PlatformMatch(const char *pattern, RxCount nodes, const char *s, RegexSearch how,
                   std::vector<RxSlot> &slots) {
    CompiledRegex cr;
    if (int rc = regcomp(&cr.re, pattern, REG_EXTENDED | REG_NEWLINE)) RefuseEngine(rc, cr.re);
    cr.compiled = true;
    const size_t len = std::strlen(s);
    if (len > size_t(RXMAXTEXT)) userror("regex: text longer than 2147483647 characters");
    const RxCost cost = CostOf(cr.re, nodes, how);
    RxFound found = RxFound::Disagrees;
    if (how != RegexSearch::OneCall) found = TwoStepMatch(cr.re, s, long(len), slots, cost);
    if (found == RxFound::Disagrees) found = OneCallMatch(cr.re, s, long(len), slots, cost);
    return found == RxFound::Match;
}

// The match as a list: the whole match, then every group of the user's
// pattern that took part, among the first MATCHSLOTS.
ALGEB MatchList(const char *string, const std::vector<RxSlot> &slots, const std::vector<bool> &drop) {
    std::vector<RxSlot> kept;
    for (size_t i = 0; i < slots.size() && kept.size() < size_t(MATCHSLOTS); i++)
        if (i >= drop.size() || !drop[i]) kept.push_back(slots[i]);
    int n = 0;
    for (const RxSlot &s : kept)
        if (s.so != -1) n++;
    ALGEB r = Newl1(n + 1, EXPSEQ);
    int k = 1;
    for (const RxSlot &s : kept) {
        if (s.so == -1) continue;
        r[k++] = I(CreateStringPolled(string + s.so, UINT(s.eo - s.so)));
    }
    return New2(LIST, r);
}

// Refuses, with the engine's own text for the fault, a pattern the screen
// found it cannot bound.
void RefuseScreened(int rc, const RxScreen &sc) {
    char msg[REGEXMSGSIZE] = "regex: ";
    if (rc != 0) {
        // Nothing is compiled yet.
        regex_t re;
        std::memset(&re, 0, sizeof re);
        regerror(rc, &re, msg + 7, sizeof msg - 7);
        userror(msg);
    }
    if (sc.neverEnds) userror(sc.neverEnds);
}

}  // namespace

ALGEB MatchRegex(const char *pattern, const char *string, RegexSearch how) {
    RxScreen sc;
    RefuseScreened(screenPattern(pattern, sc), sc);
    RxWritten written = RewrittenPattern(pattern, sc);
    RxCount nodes = sc.nodes;
    if (!sc.wrapOpens.empty()) {
        // The added groups are measured again as the engine will get them.
        RxScreen again;
        RefuseScreened(screenPattern(written.text.c_str(), again), again);
        nodes = std::max(nodes, again.nodes);
    }
    // Room for the added groups besides the user's slots.
    std::vector<RxSlot> slots(MATCHSLOTS + sc.wrapOpens.size());
    if (!PlatformMatch(written.text.c_str(), nodes, string, how, slots))
        return New2(LIST, New1(EXPSEQ));
    return MatchList(string, slots, written.drop);
}

ALGEB BiMatchRegex(ALGEB t, ALGEB functname) {
    INT n = LENGTH(t) - 1;
    if (n != 2) CountError(functname, n);
    std::unique_ptr<char[]> holder;
    const char *pattern = patternchars(A(t[1]), holder);
    return MatchRegex(pattern, toCharptrU(A(t[2])));
}
