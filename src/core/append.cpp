// append.cpp: appending a word to an object, in place where the object has
// spare room, and the append operation on lists, sets, numeric lists and
// structures (built-in 71).
//
// Growing an object of l words adds e = 2 floor(l/5) + 2 words at once: the
// object takes one of them and the other e - 1 follow it as a GARBAGE
// filler, recorded through the object's append slot.  The next appends to
// the same object take words from the filler, so a loop that appends to a
// long list copies it only every so often.  Every collection empties the
// slots; an unreferenced filler is then reclaimed like any dead block.
#include "core/All.h"


constexpr INT MAXOBJLEN = INT(MASKLEN);  // 2^50 - 1 words

static inline bool doublekind(UINT id) {
    return id == NUMBER || id == LISTNUM || id == SYSTEM || id == DAYMATRIX || id == MATCH;
}

[[noreturn]] static void toolong() { userror("cannot append, structure too long"); }

// Writes a GARBAGE filler of x words (x >= 1) at p.
static inline void setfiller(ALGEB p, INT x) { p[0] = I(GARBAGE | genpat | U(x)); }

// The slot of s records it and its filler leaves room: the filler's length
// (0 when unusable).
static INT usablefiller(ALGEB s) {
    INT slot = APLHASH(s);
    if (apl[slot] != s) return 0;
    INT l = LENGTH2(s);
    ALGEB f = s + l;
    if (ID2(f) != GARBAGE) return 0;
    INT x = LENGTH2(f);
    return x > 0 && 2 * x < l ? x : 0;
}

// Stores a in the first spare word of s (its filler has x words).
static ALGEB extendinplace(ALGEB s, ALGEB a, INT x) {
    INT l = LENGTH2(s);
    s[l] = I(a);
    StoreLEN(s, l + 1);
    if (x > 1)
        setfiller(s + l + 1, x - 1);
    else
        apl[APLHASH(s)] = 0;
    return s;
}

// A new object with s's words, a after them and spare room recorded in the
// slot of the new object.
static ALGEB grow(ALGEB s, ALGEB a) {
    INT l = LENGTH2(s);
    INT e = 2 * (l / 5) + 2;
    if (e > MAXOBJLEN - l) e = MAXOBJLEN - l;
    UINT id = ID2(s);
    ALGEB r = doublekind(id) ? get_double_space(l + e) : get_space(l + e);
    std::memcpy(r + 1, s + 1, size_t(l - 1) * sizeof(INT));
    r[0] = I(id | genpat | U(l + 1));
    r[l] = I(a);
    if (e > 1) {
        setfiller(r + l + 1, e - 1);
        apl[APLHASH(r)] = r;
    }
    return r;
}

ALGEB SpaceWithRoom(INT l, INT room) {
    ASSERT(room >= 1 && 2 * room < l);
    ALGEB r = get_space(l + room);
    setfiller(r + l, room);
    apl[APLHASH(r)] = r;
    return r;
}

bool GrowFromFiller(ALGEB s, INT w) {
    INT x = usablefiller(s);
    if (w < 1 || x < w) return false;
    INT l = LENGTH2(s);
    StoreLEN(s, l + w);
    if (x > w)
        setfiller(s + l + w, x - w);
    else
        apl[APLHASH(s)] = 0;
    return true;
}

ALGEB Append2(ALGEB s, ALGEB a) {
    if (IMMINT(s)) notimpl("StoreLEN");
    INT l = LENGTH2(s);
    if (l > MAXOBJLEN - 1) toolong();
    if (l <= 6) {
        ALGEB r = enlarge(s, 1);
        r[l] = I(a);
        return r;
    }
    INT x = usablefiller(s);
    if (x > 0) return extendinplace(s, a, x);
    // The old words go back to the store.
    ALGEB r = grow(s, a);
    ReleaseObject(s);
    return r;
}

void ReleaseObject(ALGEB s) {
    if (apl[APLHASH(s)] == s) apl[APLHASH(s)] = 0;
    release(s, LENGTH2(s));
}

ALGEB AppendND(ALGEB s, ALGEB a) {
    if (IMMINT(s)) notimpl("StoreLEN");
    INT l = LENGTH2(s);
    UINT id = ID2(s);
    if (l <= 10) {
        ALGEB r = doublekind(id) ? get_double_space(l + 1) : get_space(l + 1);
        std::memcpy(r + 1, s + 1, size_t(l - 1) * sizeof(INT));
        r[0] = I(id | genpat | U(l + 1));
        r[l] = I(a);
        return r;
    }
    if (l > MAXOBJLEN - 1) toolong();
    INT x = usablefiller(s);
    if (x > 0) return extendinplace(s, a, x);
    return grow(s, a);
}

// ---------------------------------------------------------------------------
// append

// A list's or set's sequence with t appended: a new container for a short
// sequence, else the container itself with the extended sequence.
static ALGEB appendseq(ALGEB p, ALGEB t) {
    ALGEB seq = A(p[1]);
    if (LENGTH2(seq) < 11) return New2(ID2(p), AppendND(seq, t));
    p[1] = I(AppendND(seq, t));
    return p;
}

ALGEB append(ALGEB p, ALGEB t) {
    if (p == 0 || IMMINT(p)) return 0;
    if (isobj(t, EXPSEQ)) {
        for (INT i = 1; i < LENGTH2(t) && p != 0; i++) p = append(p, A(t[i]));
        return p;
    }
    switch (CASE_ID2(p)) {
    case FUNCTION_CASE:
        return AppendND(p, t);
    case LIST_CASE:
        return appendseq(p, t);
    case SET_CASE: {
        ALGEB seq = A(p[1]);
        for (INT i = 1; i < LENGTH2(seq); i++)
            if (SetComp(A(seq[i]), t) == 0) return p;
        ALGEB r = appendseq(p, t);
        ALGEB nseq = A(r[1]);
        INT before = LENGTH2(nseq);
        SetNormal(r);
        // Ordering may drop elements and hand the tail back to the store:
        // the sequence no longer ends at its filler.
        if (LENGTH2(nseq) != before && apl[APLHASH(nseq)] == nseq) apl[APLHASH(nseq)] = 0;
        return r;
    }
    case LISTNUM_CASE: {
        // A short numeric list is never changed: AppendND copies it, and it
        // is copied before it turns into a list.
        if (numeric(t)) return AppendND(p, A(dbits(DBL(t))));
        if (LENGTH2(p) <= 10) p = copyalg(p);
        // The numeric list becomes a list in place; its words after the
        // first two go back to the store.
        if (apl[APLHASH(p)] == p) apl[APLHASH(p)] = 0;
        return appendseq(LISTNUMtoLIST(p), t);
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Built-in 71: append(r, x1, x2, ...)

ALGEB BiAppend(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n < 1) CountError(functname, n);
    ALGEB r = A(t[1]);
    if (!(isobj(r, LIST) || isobj(r, LISTNUM) || isobj(r, FUNCTION) || isobj(r, SET)))
        KindsError(functname);
    // Ordering a set may run equal methods: keep the arguments alive.
    for (INT i = 1; i <= n; i++) updategen(A(t[i]));
    for (INT i = 2; i <= n; i++) {
        ALGEB x = append(r, A(t[i]));
        if (x == 0) KindsError(functname);
        r = x;
    }
    return r;
}
