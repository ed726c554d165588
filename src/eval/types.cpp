// types.cpp: the type predicate `type` and the structural predicates
// member, hasid and has.
#include "core/All.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include <cmath>
#include <cstdio>
#include <cstring>

// The type predicate type(s, typ) and the structural searches member, hasid and has. type answers
// the most common parameter types at once, then dispatches on the kind of typ. A name goes to
// nametypetest, which tries typesel's kind selectors, then the built-in names, then usertype's
// T_type. A structure goes to structuredtype, a set means any of its alternatives, and an operator
// or list is matched operand by operand. Packed numeric lists are tested on their raw doubles
// through type_numeric and arraywords. onlyconst and has switch to a path-recording walk when
// GuardedPathSearch asks, and raise an error on a value that contains itself; OptParamMatch keeps
// the last value a colon type accepted.
ALGEB OptParamMatch;

// Only for an immediate integer or a number object: callers test IMMINT or numeric first.
static inline double numval(ALGEB x) { return IMMINT(x) ? double(IMMVAL(x)) : NUM(x); }
// A name's characters start at its word 2.
static inline const char *namechars(ALGEB n) { return (const char *)(n + 2); }
static inline bool isname(ALGEB x, const char *chars) {
    return isobj(x, NAME) && std::strcmp(namechars(x), chars) == 0;
}
// A value whose head is the ReadLibrary name; usertype evaluates such a value before it reads the
// T or T_type value.
static inline bool isReadLibraryCall(ALGEB v) {
    return isobj(v, FUNCTION) && A(v[1]) == ininame[ININReadLibrary];
}
// NaN and the infinities are never integral; 3.0 is, and 2.5 is not, since rint(2.5) is 2.
static inline bool integral(double r) { return std::isfinite(r) && r == std::rint(r); }

// ---------------------------------------------------------------------------
// Small predicates

bool nametype(ALGEB s) { return isobj(s, NAME) || isobj(s, TABLEREF); }

// Maps a type name to the kind id it selects, so that nametypetest can answer with ID(s) == sel.
// The first character picks the few tyname pointers to compare, and 0 means the name selects no
// kind. The colon name comes from ininame, not tyname.
UINT typesel(ALGEB t) {
    if (!isobj(t, NAME)) return 0;
    switch (namechars(t)[0]) {
    case 'A':
        if (t == tyname[TYAnd]) return AND;
        if (t == tyname[TYAssign]) return ASSIGN;
        break;
    case 'D':
        if (t == tyname[TYDayMatrix]) return DAYMATRIX;
        break;
    case 'F':
        if (t == tyname[TYForLoop]) return FOR;
        break;
    case 'I':
        if (t == tyname[TYIfStat]) return IF;
        break;
    case 'M':
        if (t == tyname[TYMatch]) return MATCH;
        break;
    case 'N':
        if (t == tyname[TYNot]) return NOT;
        break;
    case 'O':
        if (t == tyname[TYOr]) return OR;
        break;
    case 'S':
        if (t == tyname[TYStatSeq]) return STATSEQ;
        if (t == tyname[TYStop]) return STOP;
        break;
    case 'c':
        if (t == tyname[TYcatenate]) return CATENATE;
        if (t == ininame[ININcolon]) return COLON;
        if (t == tyname[TYcompressed]) return COMPRESSED;
        break;
    case 'd':
        if (t == tyname[TYdatabase]) return DNAFILE;
        break;
    case 'e':
        if (t == tyname[TYequal]) return EQUATION;
        break;
    case 'f':
        if (t == tyname[TYfloat]) return NUMBER;
        break;
    case 'l':
        if (t == tyname[TYless]) return LESSTHAN;
        if (t == tyname[TYlessequal]) return LESSEQ;
        break;
    case 'r':
        if (t == tyname[TYrange]) return RANGE;
        break;
    case 's':
        if (t == tyname[TYselect]) return TABLEREF;
        if (t == tyname[TYset]) return SET;
        if (t == tyname[TYstructure]) return FUNCTION;
        if (t == tyname[TYsymbol]) return NAME;
        break;
    case 'u':
        if (t == tyname[TYunequal]) return INEQUAT;
        break;
    default:
        break;
    }
    return 0;
}

// A linear scan over all NTYNAME entries, comparing pointers.
static bool istypename(ALGEB h) {
    for (int i = 0; i < NTYNAME; i++)
        if (h == tyname[i]) return true;
    return false;
}

// onlyconst of an object s that is no immediate.
[[gnu::always_inline]] static inline bool onlyconstParts(ALGEB s) {
    // Numbers and packed lists are constant. Powers, sums and products are constant when every
    // operand is; a structure is tested from word 2, so its head is ignored and f(1, 2) counts as
    // constant. Lists and sets are tested through their sequence, and every other kind, names
    // included, is not constant.
    switch (CASE_ID2(s)) {
    case NUMBER_CASE:
    case LISTNUM_CASE:
        return true;
    case POWER_CASE:
        return onlyconst(A(s[1])) && onlyconst(A(s[2]));
    case SUM_CASE:
    case PROD_CASE:
        for (INT i = 1; i < LENGTH2(s); i++)
            if (!onlyconst(A(s[i]))) return false;
        return true;
    case FUNCTION_CASE:
        for (INT i = 2; i < LENGTH2(s); i++)
            if (!onlyconst(A(s[i]))) return false;
        return true;
    case LIST_CASE:
    case SET_CASE: {
        ALGEB seq = A(s[1]);
        for (INT i = 1; i < LENGTH2(seq); i++)
            if (!onlyconst(A(seq[i]))) return false;
        return true;
    }
    default:
        return false;
    }
}

// The objects on the way down the test (core/pathcycle.h).
static PathWalk ConstPath;

// Records s on ConstPath while its parts are tested; meeting s again on the way down means the
// value contains itself.
[[gnu::cold, gnu::noinline]] static bool onlyconstPartsOnPath(ALGEB s) {
    PathStep onTheWay(ConstPath, s);
    if (onTheWay.Repeated()) userror("cannot test the type of a value that contains itself");
    return onlyconstParts(s);
}

// GuardedPathSearch runs first on every call, even for an immediate, because it also does the
// stack check.
bool onlyconst(ALGEB s) {
    bool searched = GuardedPathSearch();  // the stack guard too
    if (IMMINT(s)) return true;
    if (searched) [[unlikely]] return onlyconstPartsOnPath(s);
    return onlyconstParts(s);
}

// The numeric types that every double has.
static inline bool anydouble(ALGEB t) {
    // Packed elements need no look under these types, so list(float) passes a numeric list whole.
    return t == tyname[TYfloat] || t == tyname[TYnumeric] || t == tyname[TYconstant] ||
           t == tyname[TYanything];
}

// Compared by characters, since no tyname entry is used for nonnegative.
static bool isnonnegative(ALGEB t) { return isname(t, "nonnegative"); }

// Tests a raw double against a type without making a number object, as arraywords and packed lists
// need. A set passes when any alternative passes, and kinds not handled here give false.
bool type_numeric(double r, ALGEB typ) {
    if (anydouble(typ)) return true;
    if (IMMINT(typ)) return r == double(IMMVAL(typ));
    if (typ == tyname[TYinteger]) return integral(r);
    if (typ == tyname[TYposint]) return integral(r) && r > 0;
    if (typ == tyname[TYpositive]) return r > 0;
    if (typ == tyname[TYnegative]) return r < 0;
    switch (CASE_ID2(typ)) {
    case NAME_CASE:
        return isnonnegative(typ) && r >= 0;
    case TEXT_CASE: {
        // A text type is compared with "nonnegative" over at most its first 12 characters.
        UINT n = STR(typ)->length;
        if (n > 12) n = 12;
        return std::strncmp(STR(typ)->t, "nonnegative", n) == 0 && r >= 0;
    }
    case SET_CASE: {
        ALGEB seq = A(typ[1]);
        for (INT i = 1; i < LENGTH2(seq); i++)
            if (type_numeric(r, A(seq[i]))) return true;
        return false;
    }
    case NUMBER_CASE:
        return r == NUM(typ);
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Arrays and matrices.  An array type is read from a word vector a: a[1] the
// element type, a[2] .. a[last] the dimensions (an EXPSEQ, or the words after
// the head of an array(...) structure).

static INT countof(ALGEB s) {
    // Element count: the packed length, or the list's sequence length minus its head word.
    return ID2(s) == LISTNUM ? LISTNUMLEN(s) : LENGTH2(A(s[1])) - 1;
}

// a[1] is the element type, a[ia] the dimension being checked and a[last] the final one. For
// array(integer, 2, 3), a is typ + 1, last is 3 and ia starts at 2, so s must hold 2 lists of 3
// integers each. Fails at once when s is not a list.
static bool arraywords(ALGEB s, const INT *a, INT last, INT ia) {
    StackGuard();
    if (!isobj(s, LIST) && !isobj(s, LISTNUM)) return false;
    ALGEB T = A(a[1]);
    bool packed = ID2(s) == LISTNUM;
    const double *d = packed ? LISTNUMD(s) : nullptr;
    ALGEB seq = packed ? nullptr : A(s[1]);
    INT n = countof(s);

    // With no dimensions (last < 2) every element is tested against T at any length.
    if (last < 2) {
        for (INT i = 1; i <= n; i++) {
            if (packed ? !type_numeric(d[i - 1], T) : !type(A(seq[i]), T)) return false;
        }
        return true;
    }

    ALGEB dim = A(a[ia]);
    // Only an immediate integer bound is allowed; any other bound stops with an error.
    if (!IMMINT(dim)) userror("type/array test, specify integer upper limit");
    if (n != IMMVAL(dim)) return false;

    if (ia < last) {
        // A packed list holds doubles, not rows, so it can never meet an inner dimension.
        if (packed) return false;
        for (INT i = 1; i <= n; i++)
            if (!arraywords(A(seq[i]), a, last, ia + 1)) return false;
        return true;
    }

    if (T == tyname[TYanything]) return true;
    if (!packed) {
        for (INT i = 1; i <= n; i++)
            if (!type(A(seq[i]), T)) return false;
        return true;
    }
    // Every double has these types, so the packed elements need no look.
    if (T == tyname[TYfloat] || T == tyname[TYnumeric] || T == tyname[TYconstant]) return true;
    bool isint = T == tyname[TYinteger], ispos = T == tyname[TYposint];
    bool plus = T == tyname[TYpositive], minus = T == tyname[TYnegative];
    // Common element types are tested on the doubles directly; any other type gets a new number
    // object per element.
    for (INT i = 0; i < n; i++) {
        double r = d[i];
        bool ok;
        if (isint) ok = integral(r);
        else if (ispos) ok = integral(r) && r > 0;
        else if (plus) ok = r > 0;
        else if (minus) ok = r < 0;
        else if (isnonnegative(T)) ok = type_numeric(r, T);
        else ok = type(NewNumber(r), T) != 0;
        if (!ok) return false;
    }
    return true;
}

// args is an EXPSEQ: word 1 is the element type and the words from ia to its last are the
// dimensions.
bool type_array(ALGEB s, ALGEB args, INT ia) {
    return arraywords(s, args, LENGTH2(args) - 1, ia);
}

// The first row fixes the column count, and a three-word vector {unused, t, columns} makes each
// row a one-dimensional array test. For [[1,2],[3,4]] the count is 2, so every row must have 2
// elements of type t; the empty list is a matrix.
bool type_matrix(ALGEB s, ALGEB t) {
    if (!isobj(s, LIST)) return false;
    ALGEB seq = A(s[1]);
    INT rows = LENGTH2(seq) - 1;
    if (rows == 0) return true;
    ALGEB first = A(seq[1]);
    if (!isobj(first, LIST) && !isobj(first, LISTNUM)) return false;
    INT a[3] = {0, I(t), I(IMM(countof(first)))};
    for (INT i = 1; i <= rows; i++)
        if (!arraywords(A(seq[i]), a, 2, 2)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Errors

// The characters of a name cut so that a message built around them stays a
// valid name.
constexpr int MSGNAMECHARS = 400;

// Prints typ into a static buffer by redirecting lineprint to PrintToString, then raises the error
// and never returns. A print longer than 100 characters is cut to 98 followed by ".." (memcpy
// copies the terminator too).
[[noreturn]] static void notatype(ALGEB typ) {
    static char buf[MAXSSIZE];
    buf[0] = 0;
    PrintToi = 0;
    PrintToString = buf;
    lineprint(typ, 0);
    PrintToString = nullptr;
    if (std::strlen(buf) > 100) std::memcpy(buf + 98, "..", 3);
    std::snprintf(estr, ESTRSIZE, "%s is not a valid type", buf);
    userror(estr);
}

// ---------------------------------------------------------------------------
// User types: T is defined by the value of T_type.

static int usertype(ALGEB s, ALGEB T) {
    if (isReadLibraryCall(A(T[1]))) eval(A(T[1]));
    const char *tc = namechars(T);
    char tname[MAX_NAME_LENGTH + 8];
    std::snprintf(tname, sizeof tname, "%s_type", tc);
    ALGEB p = srchname(tname);
    ALGEB tn = p == NOTFOUND ? nullptr : A(p[1]);
    if (tn != nullptr && isReadLibraryCall(A(tn[1]))) eval(A(tn[1]));
    if (tn == nullptr || tn[1] == 0) {
        std::snprintf(estr, ESTRSIZE, "type %.*s does not exist in vorlan", MSGNAMECHARS, tc);
        userror(estr);
    }
    ALGEB v = A(tn[1]);
    if (!isobj(v, PROC)) return type(s, v);
    ALGEB r = eval(New3(FUNCTION, tn, s));
    if (r == ininame[ININtrue]) return 1;
    if (r == ininame[ININfalse]) return 0;
    std::snprintf(estr, ESTRSIZE, "result from type %.*s must be a boolean", MSGNAMECHARS,
                  namechars(T));
    userror(estr);
}

// ---------------------------------------------------------------------------
// Type names

// The values of type string: names, texts and databases.
static inline bool isstringvalue(ALGEB s) { return isobj(s, NAME) || isobj(s, TEXT) || isobj(s, DNAFILE); }

// Names no branch recognises fall to usertype, so an unknown type name ends in its error. For
// procedure, a name is first replaced by its value.
static int nametypetest(ALGEB s, ALGEB t) {
    UINT sel = typesel(t);
    if (sel != 0) return ID(s) == sel;
    switch (namechars(t)[0]) {
    case 'a':
        if (t == tyname[TYanything]) return 1;
        if (t == tyname[TYarray]) return isobj(s, LIST) || isobj(s, LISTNUM);
        break;
    case 'b':
        if (t == tyname[TYboolean])
            return s == ininame[ININtrue] || s == ininame[ININfalse] || boolean(s);
        break;
    case 'c':
        if (t == tyname[TYconstant]) return onlyconst(s);
        break;
    case 'i':
        if (t == tyname[TYinteger]) return integer(s);
        break;
    case 'l':
        if (t == tyname[TYlist]) return isobj(s, LIST) || isobj(s, LISTNUM);
        break;
    case 'm':
        if (t == tyname[TYmatrix]) return type_matrix(s, tyname[TYanything]);
        break;
    case 'n':
        if (t == tyname[TYname]) return nametype(s);
        if (t == tyname[TYnumeric]) return numeric(s);
        if (t == tyname[TYnegative]) return numeric(s) && numval(s) < 0;
        break;
    case 'p':
        if (t == tyname[TYpower]) return isobj(s, POWER);
        if (t == tyname[TYprocedure]) {
            if (isobj(s, NAME)) s = valuenv(s);
            return isobj(s, PROC);
        }
        if (t == tyname[TYposint]) return integer(s) && numval(s) > 0;
        if (t == tyname[TYplus]) return addition(s);
        if (t == tyname[TYpositive]) return numeric(s) && numval(s) > 0;
        break;
    case 'r':
        if (t == tyname[TYrelation]) return relation(s);
        break;
    case 's':
        if (t == tyname[TYstring]) return isstringvalue(s);
        break;
    case 't':
        if (t == tyname[TYtimes]) return multiplication(s);
        break;
    default:
        break;
    }
    return usertype(s, t);
}

// ---------------------------------------------------------------------------
// Structured types: head(arguments)

// Every operand of s has type T.  A user type's procedure may assign to a
// list, set or structure: it is read as given (core/asgiven.h).
static int operandsoftype(ALGEB s, ALGEB T) {
    // Only lists, sets and structures are held as given; any other kind is read from s as it is.
    // The first operand failing T ends the test with 0.
    INT n = numterms(s);
    ALGEB held = isobj(s, LIST) || isobj(s, SET) || isobj(s, FUNCTION) ? s : 0;
    AsGiven given(held);
    for (INT i = 1; i <= n; i++)
        if (!type(op1(i, held != 0 ? held : s), T)) return 0;
    return 1;
}

// The branch order matters. identical with arguments compares by Equal, and anyfunc needs a
// structure of the same length with each operand matched by position. structure(T) and
// structure(T, heads) test the operands from word 2, and the heads may be one name or a set of
// names, such as structure(integer, {f, g}). matrix and array follow, and a packed list passes
// only list(T).
static int structuredtype(ALGEB s, ALGEB typ) {
    ALGEB h = A(typ[1]);
    INT len = LENGTH2(typ), na = len - 2;
    bool hname = isobj(h, NAME);

    if (hname && na >= 1 && isname(h, "identical")) {
        for (INT j = 2; j < len; j++)
            if (Equal(s, A(typ[j]))) return 1;
        return 0;
    }
    if (hname && isname(h, "anyfunc")) {
        if (!IDLENGTH(s, FUNCTION, len)) return 0;
        AsGiven given(s);  // as operandsoftype
        for (INT j = 2; j < len; j++)
            if (!type(A(s[j]), A(typ[j]))) return 0;
        return 1;
    }
    if (h == tyname[TYstructure] && (na == 1 || na == 2)) {
        if (!isobj(s, FUNCTION)) return 0;
        if (na == 2) {
            ALGEB heads = A(typ[3]);
            ALGEB sh = A(s[1]);
            if (sh != heads && !(isobj(heads, SET) && member(A(heads[1]), sh) != 0)) return 0;
        }
        ALGEB T = A(typ[2]);
        if (T == tyname[TYanything]) return 1;
        AsGiven given(s);  // as operandsoftype
        for (INT j = 2; j < LENGTH2(s); j++)
            if (!type(A(s[j]), T)) return 0;
        return 1;
    }
    if (h == tyname[TYmatrix] && na == 1) return type_matrix(s, A(typ[2]));
    if (h == tyname[TYarray] && na >= 1) return arraywords(s, typ + 1, na, 2);
    if (hname && isobj(s, LISTNUM)) {
        if (h != tyname[TYlist] || na != 1) return 0;
        ALGEB T = A(typ[2]);
        if (anydouble(T)) return 1;
        for (INT i = 0; i < LISTNUMLEN(s); i++)
            if (!type_numeric(LISTNUMD(s)[i], T)) return 0;
        return 1;
    }
    // A built-in type name with one argument, such as list(integer): s must have type h and each
    // operand type T.
    if (hname && istypename(h)) {
        if (na != 1) notatype(typ);
        return type(s, h) && operandsoftype(s, A(typ[2]));
    }
    if (hname) {
        // identical() names nothing to compare with.
        if (na == 0 && isname(h, "identical")) notatype(typ);
        // A structure type such as Tree(anything, anything).
        if (!IDLENGTH(s, FUNCTION, len) || A(s[1]) != h) return 0;
        AsGiven given(s);  // as operandsoftype
        for (INT j = 2; j < len; j++)
            if (!type(A(s[j]), A(typ[j]))) return 0;
        return 1;
    }
    // A head that is no name takes one argument: s must have type h, such as a set of types, and
    // each operand type T.
    if (na == 1) return type(s, h) && operandsoftype(s, A(typ[2]));
    notatype(typ);
}

// ---------------------------------------------------------------------------
// The predicate

int type(ALGEB s, ALGEB typ) {
    // The types most often declared for parameters, answered as
    // nametypetest answers them (none of them is a kind selector) without
    // the general dispatch: a procedure call tests each typed argument.
    if (typ == tyname[TYinteger]) return integer(s);
    // StackGuard is reached only after these four, which do not recurse.
    if (typ == tyname[TYstring]) return isstringvalue(s);
    if (typ == tyname[TYnumeric]) return numeric(s);
    if (typ == tyname[TYanything]) return 1;
    StackGuard();
    // An immediate type matches by numeric value, so a number equal to 3 has the type 3 as the
    // immediate 3 does.
    if (IMMINT(typ)) {
        if (IMMINT(s)) return s == typ;
        return numeric(s) && numval(s) == numval(typ);
    }
    switch (CASE_ID2(typ)) {
    case NUMBER_CASE:
        return numeric(s) && numval(s) == NUM(typ);
    case NAME_CASE:
        return nametypetest(s, typ);
    // Same length and the same word 1; the words from 3 on are matched as types, and word 2 is not
    // compared.
    case TABLEREF_CASE: {
        INT len = LENGTH2(typ);
        if (!IDLENGTH(s, TABLEREF, len) || s[1] != typ[1]) return 0;
        for (INT j = 3; j < len; j++)
            if (!type(A(s[j]), A(typ[j]))) return 0;
        return 1;
    }
    // The same kind and operand count, then each operand of s against the operand of typ at that
    // position; x = 3 has the type name = integer.
    case CATENATE_CASE:
    case EQUATION_CASE:
    case INEQUAT_CASE:
    case LESSEQ_CASE:
    case LESSTHAN_CASE:
    case AND_CASE:
    case NOT_CASE:
    case OR_CASE:
    case EXPSEQ_CASE:
    case RANGE_CASE: {
        if (ID(s) != ID2(typ)) return 0;
        INT n = numterms(typ);
        if (numterms(s) != n) return 0;
        for (INT i = 1; i <= n; i++)
            if (!type(op1(i, s), op1(i, typ))) return 0;
        return 1;
    }
    // Positional: the lengths must be equal, and a packed list is tested on its doubles.
    case LIST_CASE: {
        ALGEB tseq = A(typ[1]);
        INT n = LENGTH2(tseq) - 1;
        if (isobj(s, LISTNUM)) {
            if (LISTNUMLEN(s) != n) return 0;
            for (INT i = 1; i <= n; i++)
                if (!type_numeric(LISTNUMD(s)[i - 1], A(tseq[i]))) return 0;
            return 1;
        }
        if (!isobj(s, LIST)) return 0;
        ALGEB sseq = A(s[1]);
        if (LENGTH2(sseq) - 1 != n) return 0;
        for (INT i = 1; i <= n; i++)
            if (!type(A(sseq[i]), A(tseq[i]))) return 0;
        return 1;
    }
    case SET_CASE: {
        // The first alternative that passes answers 1; the empty set matches nothing.
        ALGEB tseq = A(typ[1]);
        for (INT i = 1; i < LENGTH2(tseq); i++)
            if (type(s, A(tseq[i]))) return 1;
        return 0;
    }
    case TEXT_CASE:
        return Equal(s, typ);
    // typ[2] is the type. OptParamMatch is set only when it passes, and a failing test leaves it
    // as it was.
    case COLON_CASE:
        if (!type(s, A(typ[2]))) return 0;
        OptParamMatch = s;
        return 1;
    case FUNCTION_CASE:
        return structuredtype(s, typ);
    default:
        notatype(typ);
    }
}

// ---------------------------------------------------------------------------
// Structural predicates

INT member(ALGEB s, ALGEB x) {
    // Compares by pointer, not by Equal. For a structure the result is the word index from 2, for
    // a sequence from 1, so a hit is never 0; any other s gives 1 only when it is x itself.
    if (IMMINT(s)) return s == x;
    if (ID2(s) == FUNCTION) {
        for (INT i = 2; i < LENGTH2(s); i++)
            if (A(s[i]) == x) return i;
        return 0;
    }
    if (ID2(s) == EXPSEQ) {
        for (INT i = 1; i < LENGTH2(s); i++)
            if (A(s[i]) == x) return i;
        return 0;
    }
    return s == x;
}

// Kinds whose words are not subexpressions: numbers, names, local and
// parameter references, numeric lists, texts, and the storage and record
// kinds (databases, scoring matrices, matches, compressed objects).
static inline bool leafkind(ALGEB s) {
    switch (CASE_ID2(s)) {
    case NUMBER_CASE:
    case NAME_CASE:
    case LOCAL_CASE:
    case PARAM_CASE:
    case LISTNUM_CASE:
    case TEXT_CASE:
        return true;
    default:
        return ID2(s) >= GARBAGE;
    }
}

// Matches s itself, then searches every nonzero word depth-first. A HASH is read in key and value
// pairs that stop at the first zero key, and only the values are searched.
bool hasid(ALGEB s, UINT id) {
    StackGuard();
    if (ID(s) == id) return true;
    if (IMMINT(s) || leafkind(s)) return false;
    INT l = LENGTH2(s);
    if (ID2(s) == HASH) {
        for (INT i = 1; i + 1 < l && s[i] != 0; i += 2)
            if (s[i + 1] != 0 && hasid(A(s[i + 1]), id)) return true;
        return false;
    }
    for (INT i = 1; i < l; i++)
        if (s[i] != 0 && hasid(A(s[i]), id)) return true;
    return false;
}

// Whether a is one of the parts of s, not s itself.
[[gnu::always_inline]] static inline bool hasInParts(ALGEB s, ALGEB a) {
    // The same walk as hasid, with each part searched by has.
    INT l = LENGTH2(s);
    if (ID2(s) == HASH) {
        for (INT i = 1; i + 1 < l && s[i] != 0; i += 2)
            if (s[i + 1] != 0 && has(A(s[i + 1]), a)) return true;
        return false;
    }
    for (INT i = 1; i < l; i++)
        if (s[i] != 0 && has(A(s[i]), a)) return true;
    return false;
}

// The objects on the way down a search (core/pathcycle.h).
static PathWalk HasPath;

// Part k of the object o as hasInParts takes it (see PartsMeetThemselves).
static ALGEB hasPart(ALGEB o, INT k) {
    // The k-th part counted from 0: word k + 1, or word 2k + 2 for a HASH, so HASH part 1 is word
    // 4. PartsEnd past the end or at a zero key, and nullptr for an empty word.
    if (numeric(o) || leafkind(o)) return PartsEnd;
    INT l = LENGTH2(o);
    INT i = ID2(o) == HASH ? 2 * k + 1 : k + 1;
    if (ID2(o) == HASH) {
        if (i + 1 >= l || o[i] == 0) return PartsEnd;
        i++;
    } else if (i >= l) {
        return PartsEnd;
    }
    return o[i] != 0 ? A(o[i]) : nullptr;
}

// Where has(x, a) answers true before it looks at the parts of x.
static bool hasAtOnce(ALGEB x, ALGEB a) {
    // The two tests has makes before going down, so that the look-ahead stops where has would.
    return Equal(x, a) || (numeric(x) && numeric(a) && numval(x) == numval(a));
}

[[noreturn]] static void hasContainsItself() { userror("cannot search a value that contains itself"); }

// The look-ahead where the way starts to be searched: out of line, so
// that its locals do not weigh on every level's frame.  Whether a is found
// before the walk would meet an object again.
[[gnu::noinline]] static bool hasLookAhead(ALGEB s, ALGEB a) {
    // Raises the self-containment error on MeetsItself; a found a answers true, and otherwise the
    // path walk goes on.
    LookedAhead r = PartsMeetThemselves(s, hasPart, [a](ALGEB x) { return hasAtOnce(x, a); });
    if (r == LookedAhead::MeetsItself) hasContainsItself();
    return r == LookedAhead::Found;
}

[[gnu::cold, gnu::noinline]] static bool hasInPartsOnPath(ALGEB s, ALGEB a) {
    // The look-ahead runs only where the guarded search begins, at depth 0; after it s is
    // recorded, so meeting it again below raises the error.
    if (HasPath.depth == 0 && hasLookAhead(s, a)) return true;
    PathStep onTheWay(HasPath, s);
    if (onTheWay.Repeated()) hasContainsItself();
    return hasInParts(s, a);
}

bool has(ALGEB s, ALGEB a) {
    // Shared parts are searched each time they are reached: a list doubled
    // forty times has 2^40 paths to its leaves.  The search writes nothing.
    PollLongSearch();
    // Numbers match by value, so 2 is found where 2.0 is, and leaf kinds have no parts to search.
    if (Equal(s, a)) return true;
    if (numeric(s)) return numeric(a) && numval(s) == numval(a);
    if (leafkind(s)) return false;
    // The stack guard (Equal has its own) only where the search goes down,
    // so that no register holds its answer across the comparison.
    if (GuardedPathSearch()) [[unlikely]] return hasInPartsOnPath(s, a);
    return hasInParts(s, a);
}
