// dbsel.cpp: selection in a database: its fields by name, a character or
// view of its text, entry offsets and Pat index elements.  Databases are
// never changed by assignment.  The record's own fields and its entry
// offsets (held in memory) stay readable when its files changed on disk,
// so that ReadDb(DB[FileName]) loads it again; its text and index do not.
#include <cstring>

#include "seqdb/seqdb.h"
#include "eval/select.h"

namespace {

// The characters of a name or string index, or nullptr.
bool IndexIs(ALGEB x, const char *word) {
    if (isobj(x, NAME)) return std::strcmp((const char *)(x + 2), word) == 0;
    if (isobj(x, TEXT))
        return STR(x)->length == std::strlen(word) &&
               std::memcmp(STR(x)->t, word, STR(x)->length) == 0;
    return false;
}

[[noreturn]] void BadSelector() { userror("invalid selector for database"); }

ALGEB UnsignedInt(UINT v) { return Newint(INT(v)); }

}  // namespace

ALGEB DatabaseSel(ALGEB s, ALGEB t, INT i, ALGEB val) {
    database *d = DBP(s);
    INT m = LENGTH2(t);
    ALGEB idx = A(t[i]);
    if (!isobj(idx, NAME) && !isobj(idx, TEXT)) BadSelector();
    if (val != nullptr && !ISNULL(val)) userror("cannot assign to database");
    bool last = i == m - 1;
    // The forms with exactly one more index, an integer k.
    bool oneint = i == m - 2 && IMMINT(A(t[i + 1]));
    INT k = oneint ? IMMVAL(A(t[i + 1])) : 0;

    ALGEB r;
    if (IndexIs(idx, "FileName")) {
        r = CreateStringN(d->FileName, strnlen(d->FileName, sizeof d->FileName));
    } else if (IndexIs(idx, "TotChars")) {
        r = UnsignedInt(d->TotChars);
    } else if (IndexIs(idx, "TotEntries")) {
        r = UnsignedInt(d->TotEntries);
    } else if (IndexIs(idx, "TotAA")) {
        r = UnsignedInt(d->TotAA);
    } else if (IndexIs(idx, "type")) {
        r = d->type;
    } else if (IndexIs(idx, "string")) {
        DatabaseUnchanged(d);
        if (oneint) {
            if (k < 1 || UINT(k) > d->TotChars) userror("cannot apply selector on object");
            return OneChar[(unsigned char)d->string[k - 1]];
        }
        r = New3(TEXT, A(d->TotChars), A(d->string));
    } else if (IndexIs(idx, "entry") || IndexIs(idx, "Entry")) {
        if (!oneint || k < 1 || UINT(k) > d->TotEntries + 1) BadSelector();
        if (d->PatSwap == 1 && DB_Is64(d)) userror("Fixme swap64");
        return UnsignedInt(DB_GetEntryOffset(d, UINT(k - 1)));
    } else if (IndexIs(idx, "Pat")) {
        if (!oneint || k < 1 || UINT(k) > d->TotAA) BadSelector();
        RequirePatIndex(d);
        return UnsignedInt(DB_GetPatCache(d, UINT(k - 1)));
    } else {
        BadSelector();
    }
    if (last) return r;
    return selector(r, t, i + 1, val);
}
