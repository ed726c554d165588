// names.cpp: chained hash tables, the table of unique identifiers, the hash
// functions for identifiers, doubles and arbitrary values, and the memo of
// procedure results (the remember table).
#include "core/All.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include <cmath>

ALGEB nametab, remembertab;
ALGEB ininame[NININAME];
ALGEB tyname[NTYNAME];

const char *const ininame_chars[NININAME] = {
    "\"", "\"\"", "\"\"\"", "DB", "NULL", "NoDefault", "NoIndexing",
    "NormalizeOnAssign", "NumberFormat", "ReadLibrary", "abs", "args", "arrow",
    "break", "builtin", "colon", "factorial", "false", "intersect", "iterate",
    "lasterror", "libname", "logPAM1", "nargs", "next", "operator",
    "polymorphic", "printlevel", "procname", "table", "trace", "true",
    "unknown", "zippable"};

const char *const tyname_chars[NTYNAME] = {
    "And", "Assign", "DayMatrix", "ForLoop", "IfStat", "Local", "Match",
    "Not", "Or", "Param", "StatSeq", "Stop", "VectorDB", "anything", "array",
    "boolean", "catenate", "compressed", "constant", "database", "equal",
    "expseq", "float", "integer", "less", "lessequal", "list", "matrix",
    "name", "negative", "numeric", "plus", "posint", "positive", "power",
    "procedure", "range", "relation", "select", "set", "string", "structure",
    "symbol", "times", "unequal"};

// ---------------------------------------------------------------------------
// Hash tables

// The table word holding the bucket of a key: (hash mod b) + 1 with a
// truncating remainder, b added when that is not positive.
static ALGEB *bucketof(INT hash, ALGEB tab) {
    INT b = LENGTH2(tab) - 1;
    INT w = hash % b + 1;
    if (w <= 0) w += b;
    return (ALGEB *)(tab + w);
}

ALGEB search(INT hash, ALGEB hashtab) {
    ALGEB bucket = *bucketof(hash, hashtab);
    if (bucket == 0) return NOTFOUND;
    INT l = LENGTH2(bucket);
    for (INT i = 1; i < l && bucket[i] != 0; i += 2)
        if (bucket[i] == hash) return bucket + i;
    return NOTFOUND;
}

ALGEB hashinsert(INT hash, ALGEB value, ALGEB hashtab) {
    ALGEB *slot = bucketof(hash, hashtab);
    UINT tag = U(hashtab[0]) & MASKGC;
    ALGEB bucket = *slot;
    if (bucket == 0) {
        // Room for two pairs and the terminating zero key.
        bucket = Newl3(7, HASH, A(hash), value);
        bucket[0] = I((U(bucket[0]) & COMPLGC) | tag);
        *slot = bucket;
        return bucket + 1;
    }
    INT l = LENGTH2(bucket);
    if (bucket[l - 4] != 0) {
        // The last pair but one is in use: grow so a zero key stays at the end.
        bucket = enlarge(bucket, (l / 10) * 2 + 10);
        bucket[0] = I((U(bucket[0]) & COMPLGC) | tag);
        *slot = bucket;
        l = LENGTH2(bucket);
    }
    // The used pairs are contiguous: bisect over the odd key positions for
    // the first zero key.
    INT lo = -1, hi = l - 2;
    while (hi - lo > 2) {
        INT mid = ((lo + hi) / 2) | 1;
        if (bucket[mid] == 0)
            hi = mid;
        else
            lo = mid;
    }
    bucket[hi] = hash;
    bucket[hi + 1] = I(value);
    return bucket + hi;
}

// ---------------------------------------------------------------------------
// Hash functions (arithmetic modulo 2^64)

INT hashstring(const char *s) {
    UINT h = 1;
    for (; *s != 0; s++) h = h * 1664525u + U(INT((signed char)*s));
    return h == 0 ? 1 : I(h);
}

INT hashdouble(double d) {
    double x = 2 * d + 1;
    double f = x - std::floor(x);
    double y = std::rint(f * 1054729 + x);
    double r = std::fmod(y, 9223372036854775808.0);  // 2^63
    // Out of range only for doubles near the largest finite ones (2d
    // overflows) and for NaNs; those get a fixed hash instead of an
    // undefined conversion.
    if (!(std::fabs(r) < 9223372036854775808.0)) return INT64_MIN;
    return INT(r);
}

static inline UINT mix(UINT r, UINT c) { return r * 131u + c; }
static inline UINT schar(char c) { return U(INT((signed char)c)); }


static inline double wordtodouble(const INT *w) {
    double d;
    std::memcpy(&d, w, 8);
    return d;
}

// Kinds whose words 1.. are values.  The others hold raw machine words
// (indexes, codes, storage) that hashing must not follow as addresses.
static constexpr bool valuewordsKind(int c) {
    switch (c) {
    case LOCAL_CASE: case PARAM_CASE: case HASH_CASE: case GARBAGE_CASE:
    case SYSTEM_CASE: case COMPRESSED_CASE: case UNSPECIFIED_CASE:
    case GARBAGE4K_CASE:
        return false;
    default:
        return c >= NUMBER_CASE && c <= MATCH_CASE && c != 10 && c != 32 && c != 33 &&
               c != 42;
    }
}
// The same as one bit per kind (kinds are 6 bits), so that the test in the
// hash's inner loop is one shift whatever the compiler makes of the switch.
static constexpr UINT ValueWordKinds = [] {
    UINT m = 0;
    for (int c = 0; c < 64; c++)
        if (valuewordsKind(c)) m |= UINT(1) << c;
    return m;
}();
static inline bool valuewords(int c) { return unsigned(c) < 64 && (ValueWordKinds >> c) & 1; }

// Word w of an object of kind c, as it takes part in the hash.
static UINT hashword(int c, ALGEB s, INT w) {
    INT x = s[w];
    if (c == LOCAL_CASE && w == 2) {
        // The procedure of a lexical local encloses this very reference:
        // following it would never end.  Its kind and size stand for it.
        ALGEB p = A(x);
        return (p == 0 || IMMINT(p)) ? U(x) : ID2(p) + U(LENGTH2(p));
    }
    if (!valuewords(c)) return U(x);
    return U(hashalg(A(x)));
}

// The hash of a structure of kind c and length l: its kind and length and
// up to 15 of its words, spread over it.
static inline UINT hashWords(int c, ALGEB s, INT l) {
    UINT r = ID2(s) + U(l);
    if (l <= 15) {
        for (INT i = 1; i < l; i++) r = mix(r, hashword(c, s, i));
    } else {
        for (INT i = 1; i <= 15; i++) r = mix(r, hashword(c, s, i * l / 16));
    }
    return r;
}

// The kinds that hashalg takes as a whole rather than by hashWords.
static bool hashedWhole(int c) {
    switch (c) {
    case NUMBER_CASE: case TEXT_CASE: case NAME_CASE: case LISTNUM_CASE:
    case DNAFILE_CASE: case DAYMATRIX_CASE: case MATCH_CASE:
        return true;
    default:
        return false;
    }
}

// Part k of the object o as the hash takes it (see PartsMeetThemselves):
// the words of hashWords whose values hashword follows.
static ALGEB hashPart(ALGEB o, INT k) {
    int c = CASE_ID2(o);
    INT l = LENGTH2(o);
    INT n = l <= 15 ? l - 1 : 15;
    if (hashedWhole(c) || k >= n) return PartsEnd;
    INT w = l <= 15 ? k + 1 : (k + 1) * l / 16;
    if (!valuewords(c)) return nullptr;
    ALGEB x = A(o[w]);
    return x == 0 ? nullptr : x;
}

// The objects on the way down a hash (core/pathcycle.h).
static PathWalk HashPath;

[[noreturn]] static void hashContainsItself() { userror("cannot hash a value that contains itself"); }

// The look-ahead where the way starts to be searched: out of line, so
// that its locals do not weigh on every level's frame.
[[gnu::noinline]] static void hashLookAhead(ALGEB s) {
    if (PartsMeetThemselves(s, hashPart, [](ALGEB) { return false; }) == LookedAhead::MeetsItself)
        hashContainsItself();
}

[[gnu::cold, gnu::noinline]] static UINT hashWordsOnPath(int c, ALGEB s, INT l) {
    if (HashPath.depth == 0) hashLookAhead(s);
    PathStep onTheWay(HashPath, s);
    if (onTheWay.Repeated()) hashContainsItself();
    return hashWords(c, s, l);
}

INT hashalg(ALGEB s) {
    if (IMMINT(s)) return I(s);
    if (s == 0) return 0;  // an absent field
    UINT r;
    int c = CASE_ID2(s);
    INT l = LENGTH2(s);
    switch (c) {
    case NUMBER_CASE:
        return hashdouble(NUM(s));
    case TEXT_CASE:
        return hashtext(s);
    case NAME_CASE: {
        const char *t = (const char *)(s + 2);
        r = hashchars(t, strnlen(t, size_t(l - 2) * 8));
        break;
    }
    case LISTNUM_CASE:
        r = EXPSEQ + U(l);
        if (l <= 15) {
            for (INT i = 1; i < l; i++) r = mix(r, U(hashdouble(wordtodouble(s + i))));
        } else {
            for (INT i = 1; i <= 15; i++)
                r = mix(r, U(hashdouble(wordtodouble(s + i * l / 16))));
        }
        r += (LIST + 2) * 131u;
        break;
    case DNAFILE_CASE: {
        const database *db = DBP(s);
        r = DNAFILE;
        size_t n = strnlen(db->FileName, sizeof db->FileName);
        for (size_t i = 0; i < n; i++) r = mix(r, schar(db->FileName[i]));
        break;
    }
    case DAYMATRIX_CASE: {
        const DayMatrix *dm = DMP(s);
        r = DAYMATRIX;
        r = mix(r, U(hashalg(dm->type)));
        if (dm->Mapping != 0) r = mix(r, U(hashalg(dm->Mapping)));
        r = mix(r, U(hashalg(dm->logPAM1)));
        r = mix(r, U(hashdouble(dm->PamNumber)));
        break;
    }
    case MATCH_CASE: {
        const Match *m = MATCHP(s);
        r = MATCH;
        r = mix(r, U(m->Offset1));
        r = mix(r, U(m->Offset2));
        r = mix(r, U(hashdouble(m->PamNumber)));
        r = mix(r, U(INT(m->Length1)));
        r = mix(r, U(INT(m->Length2)));
        break;
    }
    default: {
        // Deeply nested values end in the stack error, not a crash.
        bool searched = GuardedPathSearch();
        // Shared parts are hashed each time they are met: the walk of a
        // list doubled 40 times takes hours.  Hashing writes nothing.
        PollLongSearch();
        r = searched ? hashWordsOnPath(c, s, l) : hashWords(c, s, l);
        break;
    }
    }
    r &= (UINT(1) << 53) - 1;
    return r == 0 ? 1 : I(r);
}

// ---------------------------------------------------------------------------
// Identifiers

ALGEB srchname(const char *s) {
    INT h = hashstring(s);
    ALGEB p = search(h, nametab);
    if (p == NOTFOUND) return NOTFOUND;
    ALGEB bucket = *bucketof(h, nametab);
    ALGEB end = bucket + LENGTH2(bucket) - 1;
    for (; p < end && p[0] != 0; p += 2)
        if (p[0] == h && std::strcmp((const char *)(A(p[1]) + 2), s) == 0) return p;
    return NOTFOUND;
}

ALGEB naminstall(const char *s) {
    size_t len = std::strlen(s);
    if (len >= size_t(MAX_NAME_LENGTH)) userror("name too long");
    ALGEB p = srchname(s);
    if (p != NOTFOUND) return A(p[1]);
    ALGEB name = Newl1(I(len) / 8 + 3, NAME);
    std::memcpy(name + 2, s, len);
    hashinsert(hashstring(s), name, nametab);
    return name;
}

// ---------------------------------------------------------------------------
// The remember table.  An entry is the EXPSEQ (result, procedure, arguments
// ...), keyed on the procedure's address mixed with the hashes of the
// arguments.

// Restores the evaluation level of a record however its scope is left.
namespace {
struct LevelGuard {
    Environment_t *env;
    INT level;
    explicit LevelGuard(Environment_t *e) : env(e), level(e->evlstlev) { env->evlstlev++; }
    ~LevelGuard() { env->evlstlev = level; }
};
}  // namespace

static void erasetable(ALGEB tab) {
    INT b = LENGTH2(tab) - 1;
    for (INT i = 1; i <= b; i++) {
        ALGEB bucket = A(tab[i]);
        if (bucket != 0) std::memset(bucket + 1, 0, size_t(LENGTH2(bucket) - 1) * 8);
    }
}

ALGEB remember(ALGEB fname, ALGEB args) {
    if (fname == 0 && args == 0) {
        erasetable(remembertab);
        return null;
    }
    if (fname == 0) userror("remember-ing should be on a function name");
    if (IMMINT(fname) || ID2(fname) != NAME)
        userror2(fname, "remember-ing should be on a function name");
    ALGEB p;
    if (fname == ininame[ININquote])
        p = A(CurFrame[ENVquote]);
    else if (fname == ininame[ININdquote])
        p = A(CurFrame[ENVdquote]);
    else if (fname == ininame[ININtquote])
        p = A(CurFrame[ENVtquote]);
    else
        p = A(fname[1]);
    if (p == 0 || p == fname || IMMINT(p) || ID2(p) != PROC)
        userror2(fname, "is not assigned a procedure for remember-ing");
    // The call below may reassign fname; p must outlive it.
    updategen(p);

    INT k = args == 0 ? 0 : LENGTH(args) - 1;
    UINT key = U(p);
    for (INT i = 1; i <= k; i++) key = mix(key, U(hashalg(A(args[i]))));
    if (key == 0) key = 1;  // a zero key would end its bucket
    INT h = I(key);

    // Walk the pairs by position, fetching the bucket afresh: a comparison
    // may call an equality method, whose statements may collect or remember.
    if (search(h, remembertab) != NOTFOUND) {
        for (INT j = 1;; j += 2) {
            ALGEB bucket = *bucketof(h, remembertab);
            if (bucket == 0 || j >= LENGTH2(bucket) - 1 || bucket[j] == 0) break;
            if (bucket[j] != h) continue;
            ALGEB e = A(bucket[j + 1]);
            if (IMMINT(e) || !IDLENGTH(e, EXPSEQ, k + 3) || A(e[2]) != p) continue;
            if (k > 0) updategen(e);
            INT i = 1;
            while (i <= k && Equal(A(e[i + 2]), A(args[i]))) i++;
            if (i <= k) continue;
            ALGEB result = A(e[1]);
            bool trace = (__int128)ENVevlstlev + 14 < (__int128)CurFrame[ENVprintlevel] * 4 ||
                         DebugLevel >= ENVevlstlev;
            if (trace) {
                prpart("remembered ");
                lineprint(fname, 0);
                prpart("(...) = ");
                lineprint(result, 0);
                mendline();
            }
            return updategen(result);
        }
    }

    // A miss: call fname on names that hold the arguments, so they are not
    // evaluated again.  The call and these names are left to the collector
    // rather than released: the evaluation may have kept them (a procedure
    // argument evaluates to the name holding it, and special forms receive
    // the names themselves).
    ALGEB call = Newl2(k + 2, FUNCTION, fname);
    for (INT i = 1; i <= k; i++) call[i + 1] = I(New3(NAME, A(args[i]), A(0)));
    ALGEB result;
    {
        LevelGuard deeper(Environment);
        result = eval(call);
    }
    ALGEB e = Newl3(k + 3, EXPSEQ, result, p);
    for (INT i = 1; i <= k; i++) e[i + 2] = args[i];
    hashinsert(h, e, remembertab);
    return result;
}

// ---------------------------------------------------------------------------

void InitNames() {
    nametab = Newl1(NAMETSIZE + 1, HASHTAB);
    remembertab = Newl1(REMEMBERTSIZE + 1, HASHTAB);
    for (int i = 0; i < NININAME; i++) ininame[i] = naminstall(ininame_chars[i]);
    for (int i = 0; i < NTYNAME; i++) tyname[i] = naminstall(tyname_chars[i]);
}

bool NameAgrees(ALGEB x, const char *word) {
    if (x == nullptr || IMMINT(x)) return false;
    if (ID2(x) == NAME) return std::strcmp((const char *)(x + 2), word) == 0;
    if (ID2(x) == TEXT) {
        UINT n = STR(x)->length;
        return n <= std::strlen(word) && std::memcmp(STR(x)->t, word, n) == 0;
    }
    return false;
}
