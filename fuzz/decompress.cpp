// Fuzz target: the decoder of compressed objects.  The bytes become the
// code stream of a COMPRESSED object (zero codes fill its last word), as a
// corrupted or forged object would hold them.  Bad streams are the user
// error of the decoder; a value that decodes is printed, and compressing it
// again must give back the same value (numbers compare by value, a NaN
// matches a NaN).
#include "fuzz_common.h"

#include <cmath>
#include <cstring>

#include "text/compress.h"
#include "eval/eval.h"

namespace {

bool IsNumber(ALGEB x) { return IMMINT(x) || ID2(x) == NUMBER; }

bool SameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool Same(ALGEB a, ALGEB b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    if (IsNumber(a) && IsNumber(b)) return SameDouble(DBL(a), DBL(b));
    if (IMMINT(a) || IMMINT(b) || ID2(a) != ID2(b)) return false;
    switch (CASE_ID2(a)) {
    case TEXT_CASE:
        return STR(a)->length == STR(b)->length &&
               std::memcmp(STR(a)->t, STR(b)->t, STR(a)->length) == 0;
    case LISTNUM_CASE:
        if (LENGTH2(a) != LENGTH2(b)) return false;
        for (INT k = 0; k < LISTNUMLEN(a); k++)
            if (!SameDouble(LISTNUMD(a)[k], LISTNUMD(b)[k])) return false;
        return true;
    case LIST_CASE:
    case SET_CASE:
    case EXPSEQ_CASE:
    case FUNCTION_CASE:
        if (LENGTH2(a) != LENGTH2(b)) return false;
        for (INT k = 1; k < LENGTH2(a); k++)
            if (!Same(A(a[k]), A(b[k]))) return false;
        return true;
    default: return Equal(a, b);
    }
}

}  // namespace

// Structure heads in the process's table, so that structure codes can
// decode: what compressing Tree(1, 2, 3) and Pair(x, [y]) puts there.
static void FillStructureTable() {
    static bool done = false;
    if (done) return;
    done = true;
    ALGEB tree = Newl1(5, FUNCTION);
    tree[1] = I(naminstall("Tree"));
    for (INT k = 2; k < 5; k++) tree[k] = I(IMM(k - 1));
    ALGEB list = New2(LIST, New2(EXPSEQ, IMM(7)));
    ALGEB pair = New3(FUNCTION, naminstall("Pair"), list);
    compress(tree);
    compress(pair);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Start();
    FillStructureTable();
    if (size == 0 || size > 64 * 1024) return 0;
    INT words = INT((size + 7) / 8);
    ALGEB c = Newl1(words + 1, COMPRESSED);
    std::memcpy(c + 1, data, size);
    try {
        ALGEB v = decompress(c);
        lineprint(v);
        mendline();
        ALGEB v2;
        try {
            v2 = decompress(compress(v));
        } catch (const VorlanJump &) {
            // What a stream decodes to can always be compressed again.
            std::fprintf(stderr, "decoded value cannot be compressed again\n");
            std::abort();
        }
        if (!Same(v, v2)) {
            std::fprintf(stderr, "compressing the decoded value changes it\n");
            std::abort();
        }
    } catch (const VorlanJump &) {
    }
    fuzz::EndInput();
    return 0;
}
