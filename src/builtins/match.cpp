// match.cpp: the constructor of Match objects (built-in 55).  A match
// names two stretches of the current database's text by their offsets from
// its start, with their similarity, lengths and PAM distance.
#include "core/All.h"
#include "eval/dispatch.h"
#include <cmath>
#include <cstdio>


// The current database, or 0.
static ALGEB currentdb() {
    ALGEB v = A(ininame[ININDB][1]);
    return isobj(v, DNAFILE) ? v : 0;
}

static const char *suffix(INT i) { return i == 1 ? "st" : i == 2 ? "nd" : i == 3 ? "rd" : "th"; }

[[noreturn]] static void badarg(INT i) {
    std::snprintf(estr, ESTRSIZE,
                  "%ld%s argument of Match is incorrect (or could not be converted to the "
                  "correct type)",
                  long(i), suffix(i));
    userror(estr);
}

static double numberarg(ALGEB x, INT i) {
    if (!numeric(x)) badarg(i);
    return DBL(x);
}

static int32_t lengtharg(ALGEB x, INT i) {
    if (!numeric(x) || !integer(x)) badarg(i);
    if (IMMINT(x)) {
        INT v = IMMVAL(x);
        if (v < INT32_MIN || v > INT32_MAX) badarg(i);
        return int32_t(v);
    }
    double d = std::rint(NUM(x));
    if (!(d >= INT32_MIN && d <= INT32_MAX)) badarg(i);
    return int32_t(d);
}

// An offset: an integer, or an object whose Sequence method gives a name
// or string, whose characters are then measured from the start of the text
// of db, the database the call began with: the method may give DB another
// database, which the offsets then do not measure (that change holds for
// the next call).
static INT offsetarg(ALGEB x, INT i, ALGEB db) {
    if (IMMINT(x)) return IMMVAL(x);
    if (isobj(x, NUMBER)) {
        if (!integer(x)) badarg(i);
        double d = std::rint(NUM(x));
        if (!(d > -9.2e18 && d < 9.2e18)) badarg(i);
        return INT(d);
    }
    ALGEB r = CallPolymorphic(New2(EXPSEQ, x), naminstall("Sequence"));
    if (r == 0 || !textual(r)) badarg(i);
    return INT(U(toCharptr(r)) - U(DBP(db)->string));
}

// The offset lies in a text that the store can find again.
static bool goodoffset(ALGEB db, INT off) { return TextHeadAtOffset(DBP(db), off) != nullptr; }

ALGEB NewMatch(double sim, INT o1, INT o2, double pam, double var, int32_t l1, int32_t l2) {
    ALGEB r = Newl1(6, MATCH);
    Match *m = MATCHP(r);
    m->Sim = sim;
    m->Offset1 = o1;
    m->Offset2 = o2;
    m->PamNumber = float(pam);
    m->PamVariance = float(var);
    m->Length1 = l1;
    m->Length2 = l2;
    return r;
}

ALGEB MatchCons(ALGEB t) {
    ALGEB db = currentdb();
    if (db == 0) userror("DB must be assigned before building a Match");
    INT n = LENGTH2(t) - 1;
    if (n < 2 || n == 4 || n > 7) userror("invalid number of arguments for Match");
    // Sequence methods run language code, which may drop the only names of
    // the arguments and of the database and collect.
    KeepArguments(t);
    updategen(db);

    double sim = 0, pam = 0, var = 0;
    int32_t l1 = 0, l2 = 0;
    INT o1, o2;
    if (n == 2) {
        o1 = offsetarg(A(t[1]), 1, db);
        o2 = offsetarg(A(t[2]), 2, db);
    } else {
        if (n >= 7) var = numberarg(A(t[7]), 7);
        if (n >= 6) pam = numberarg(A(t[6]), 6);
        if (n >= 5) {
            l2 = lengtharg(A(t[5]), 5);
            l1 = lengtharg(A(t[4]), 4);
        }
        o1 = offsetarg(A(t[2]), 2, db);
        o2 = offsetarg(A(t[3]), 3, db);
        sim = numberarg(A(t[1]), 1);
    }

    if (!goodoffset(db, o1))
        userror("Offset1 in Match is not a correct offset, use GetOffset in Match structure");
    if (!goodoffset(db, o2))
        userror("Offset2 in Match is not a correct offset, use GetOffset in Match structure");

    return NewMatch(sim, o1, o2, pam, var, l1, l2);
}

// ---------------------------------------------------------------------------
// Built-in 55: Match(...).  With one argument, a structure converted by the
// Match method of its type (a Match(...) structure without one is itself).

ALGEB BiMatch(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n == 1) {
        if (!isobj(A(t[1]), FUNCTION)) CountError(functname, 1);
        ALGEB r = CallPolymorphic(copyalg(t), tyname[TYMatch]);
        if (r == 0 || ISNULL(r)) KindsError(functname);
        return r;
    }
    if (n >= 2 && n <= 7) return MatchCons(t);
    CountError(functname, n);
}
