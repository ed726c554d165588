// Tests of compressed objects: the code stream, round trips of every kind,
// the structure table, the decode cache and malformed streams.
#include "testutil.h"
#include "../tools/sameobject.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace testutil;

namespace {

class Compress : public ArmedTest {
protected:
};

// Tests compare the result by identity (StructureNames[before] against N("ctest_a"),
// decompress(N("x")) against N("x")), so this relies on the same text giving the same installed
// name each time.
ALGEB N(const char *s) { return naminstall(s); }
ALGEB listnum(const std::vector<double> &v) {
    // One header word plus one word per double, and the copy moves 8 bytes per element; an empty
    // vector gets just the header and copies nothing.
    ALGEB s = Newl1(I(v.size()) + 1, LISTNUM);
    if (!v.empty()) std::memcpy(LISTNUMD(s), v.data(), v.size() * 8);
    return s;
}
// The length is passed explicitly, so a zero byte inside s stays in the text, which RefusedValues
// needs for its zero-byte case.
ALGEB str(const std::string &s) { return CreateStringN(s.data(), UINT(s.size())); }

// The bytes of a compressed object, as hexadecimal digits.
std::string hex(ALGEB c) {
    EXPECT_EQ(ID2(c), COMPRESSED);
    std::string r;
    // The payload starts one word past the header; LENGTH2 counts the header, so a length of 2
    // gives one payload word, 8 bytes and 16 hex digits.
    const unsigned char *b = (const unsigned char *)(c + 1);
    for (INT k = 0; k < 8 * (LENGTH2(c) - 1); k++) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b[k]);
        r += buf;
    }
    return r;
}

// The first code of the stream of v.
int firstcode(ALGEB v) { return ((const unsigned char *)(compress(v) + 1))[0] >> 4; }

// A COMPRESSED object holding the given bytes (zero-filled after them).
ALGEB stream(const std::vector<unsigned char> &bytes) {
    // Rounds the byte count up to whole words and adds the header word: 5 bytes give (5 + 7) / 8 +
    // 1 = 2 words.
    ALGEB c = Newl1(I(bytes.size() + 7) / 8 + 1, COMPRESSED);
    if (!bytes.empty()) std::memcpy(c + 1, bytes.data(), bytes.size());
    return c;
}
// Codes (one per element) packed two per byte.
ALGEB codes(const std::vector<int> &cs) {
    // An odd number of codes still needs a whole byte, (3 + 1) / 2 = 2, and the unused low half of
    // the last byte stays zero.
    std::vector<unsigned char> b((cs.size() + 1) / 2);
    // Even positions fill the high nibble and odd ones the low, the same order firstcode reads:
    // codes {0, 5, 3} pack as bytes 0x05 and 0x30.
    for (size_t k = 0; k < cs.size(); k++) b[k / 2] |= (unsigned char)(cs[k] << (k % 2 ? 0 : 4));
    return stream(b);
}

// A fault in either direction shows up as a mismatch with the input.
ALGEB roundtrip(ALGEB v) { return decompress(compress(v)); }

// The expected hex strings pin the exact encoding, so any change to the code table or field widths
// must update them.
TEST_F(Compress, StreamsOfTheCodeTable) {
    // 0, count 3, 1, -1 in 8 bits, 300 in 12 bits: 12 codes in 6 bytes.
    ALGEB c = compress(mklist({IMM(1), IMM(-1), IMM(300)}));
    EXPECT_EQ(LENGTH2(c), 2);
    EXPECT_EQ(hex(c), "053516ff712c0000");
    EXPECT_EQ(hex(compress(mklist({}))), "0500000000000000");
    EXPECT_EQ(hex(compress(str("a"))), "4610000000000000");
    EXPECT_EQ(hex(compress(mkset({IMM(2)}))), "2515200000000000");
    EXPECT_EQ(hex(compress(IMM(15))), "5f00000000000000");
    EXPECT_EQ(hex(compress(IMM(16))), "6100000000000000");
    EXPECT_EQ(hex(compress(IMM(-2049))), "8f7ff00000000000");
    // 17 codes need a third word.
    ALGEB big = compress(Newint(INT(1) << 40));
    EXPECT_EQ(LENGTH2(big), 3);
    EXPECT_EQ(hex(big), "d000001000000000" "0000000000000000");
    // The first code picks the number's form: 0.5 fits a single exactly and 0.1 does not; 2^63
    // lies past the signed 64-bit range and so goes to a float, while 2^62 stays an integer.
    EXPECT_EQ(firstcode(NewNumber(0.5)), FLOAT_32_BIT);
    EXPECT_EQ(firstcode(NewNumber(0.1)), DOUBLE_64_BIT);
    // 2^40 from a numeric list is a double: an exact single.
    EXPECT_EQ(hex(compress(listnum({std::ldexp(1.0, 40)}))), "151e538000000000");
    EXPECT_EQ(firstcode(boxednum(std::ldexp(1.0, 63))), FLOAT_32_BIT);
    EXPECT_EQ(firstcode(boxednum(std::ldexp(1.0, 62))), INT_64_BIT);
}

// Compressing a compressed object returns that same object, and decompress hands back any value
// that is not compressed by identity.
TEST_F(Compress, CompressedAndPlainValuesPassThrough) {
    ALGEB c = compress(IMM(7));
    EXPECT_EQ(compress(c), c);
    ALGEB l = mklist({IMM(1)});
    EXPECT_EQ(decompress(l), l);
    EXPECT_EQ(decompress(IMM(3)), IMM(3));
    EXPECT_EQ(decompress(N("x")), N("x"));
}

TEST_F(Compress, NumbersRoundTripExactly) {
    const INT two53 = INT(1) << 53;
    std::vector<ALGEB> values;
    for (INT v : {INT(0), INT(15), INT(16), INT(-1), INT(127), INT(128), INT(-129), INT(2047),
                  INT(-2049), INT(32768), INT(-524289), INT(8388608), INT(2147483647),
                  INT(-2147483649LL), INT(549755813888LL), two53, two53 + 1, -two53 - 1,
                  INT(123456789012345678LL), IMMMAX, IMMMIN, IMMMAX - 1})
        values.push_back(Newint(v));
    // Includes subnormals, the float limits and powers of two around 2^62 and 2^63, where the
    // encoder must choose between integer and floating forms.
    for (double d : {0.5, -0.1, 1.0 / 3, 1e300, -1e-310, 5e-324, std::ldexp(1.0, 62),
                     -std::ldexp(1.0, 62) * 1.5, std::ldexp(1.0, 63), -std::ldexp(1.0, 63),
                     std::ldexp(1.0, 100), double(std::numeric_limits<float>::max()),
                     double(std::numeric_limits<float>::denorm_min())})
        values.push_back(NewNumber(d));
    for (ALGEB v : values) {
        ALGEB r = roundtrip(v);
        // The failure message prints IMMVAL only for immediates, so a zero there just means the
        // value was boxed.
        EXPECT_TRUE(same(r, v)) << (IMMINT(v) ? IMMVAL(v) : 0) << " " << DBL(v);
    }
    // Immediates beyond 2^53 keep every bit.
    EXPECT_EQ(roundtrip(Newint(two53 + 1)), IMM(two53 + 1));
    // IMMMAX is far above 2^53, so any route through a double would lose low bits; comparing with
    // IMM also demands an immediate back, not a boxed number.
    EXPECT_EQ(roundtrip(Newint(IMMMAX)), IMM(IMMMAX));
    // An integral boxed value within the immediates comes back as the immediate.
    EXPECT_EQ(roundtrip(boxednum(3.0)), IMM(3));
}

TEST_F(Compress, TextsRoundTrip) {
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(10000), size_t(10001),
                     size_t(499998)}) {
        std::string s(n, 'q');
        // The characters cycle through 1 to 255 and never hit zero, which compress refuses.
        for (size_t k = 0; k < n; k++) s[k] = char(1 + (k * 37) % 255);
        ALGEB v = str(s);
        ALGEB r = roundtrip(v);
        ASSERT_EQ(ID2(r), TEXT) << n;
        EXPECT_EQ(std::string(STR(r)->t, STR(r)->length), s) << n;
        if (n >= 2) {
            EXPECT_EQ(STR(r)->t[n], 0);  // inline and terminated
        }
    }
    // A view compresses its own characters only.
    ALGEB whole = str("abcdef");
    // A three-word TEXT header whose pointer aims one character into "abcdef" with length 3, so
    // the encoder must go by pointer and length, not by the whole string or its terminator.
    ALGEB view = Newl1(3, TEXT);
    STR(view)->length = 3;
    STR(view)->t = STR(whole)->t + 1;
    ALGEB r = roundtrip(view);
    EXPECT_EQ(std::string(STR(r)->t, STR(r)->length), "bcd");
}

TEST_F(Compress, ContainersAndStructuresRoundTrip) {
    double inf = std::numeric_limits<double>::infinity();
    // The same tree is used twice in one list further on, so a subobject appearing in two places
    // must round trip too.
    ALGEB tree = mkfun(N("Tree"), {mkfun(N("Leaf"), {str("x")}), IMM(-7),
                                   mkfun(N("Leaf"), {mklist({})})});
    std::vector<ALGEB> values = {
        mklist({}),
        mkset({}),
        mklist({mklist({}), mklist({IMM(1), mklist({IMM(2), mklist({IMM(3)})})})}),
        mkset({IMM(3), IMM(1), IMM(2)}),  // the stored order is kept
        listnum({}),
        listnum({0.5, std::ldexp(1.0, 40), 0.1, -3, 1e-310, inf, -inf,
                 std::numeric_limits<double>::quiet_NaN()}),
        mklist({str("ab"), NewNumber(0.25), mkset({str("c")}), listnum({1.5, 2})}),
        mkfun(N("f"), {}),
        tree,
        mklist({tree, tree}),
    };
    for (ALGEB v : values) EXPECT_TRUE(same(roundtrip(v), v));

    // Deep nesting decodes without recursion.
    ALGEB deep = IMM(0);
    // 20000 one-element lists, each wrapping the last, with an immediate at the bottom.
    for (int k = 0; k < 20000; k++) deep = mklist({deep});
    EXPECT_TRUE(same(roundtrip(deep), deep));
}

TEST_F(Compress, StructureTableSharesEqualHeadsAndLengths) {
    // The table is global and other tests add entries, so counts are taken relative to before.
    int before = TotStructureNames;
    compress(mkfun(N("ctest_a"), {IMM(1), IMM(2)}));
    compress(mkfun(N("ctest_a"), {str("x"), mklist({})}));
    EXPECT_EQ(TotStructureNames, before + 1);
    // mkfun with two arguments has length 4 (header, head and two arguments), one argument length
    // 3; the first two calls share a pair, while a new length or a new head adds one.
    compress(mkfun(N("ctest_a"), {IMM(1)}));
    compress(mkfun(N("ctest_b"), {IMM(1)}));
    EXPECT_EQ(TotStructureNames, before + 3);
    EXPECT_EQ(StructureNames[before], N("ctest_a"));
    EXPECT_EQ(StructureLengths[before], 4);
    EXPECT_EQ(StructureLengths[before + 1], 3);
}

TEST_F(Compress, StructureTableHoldsAtMost256Pairs) {
    int saved = TotStructureNames;
    ALGEB head = N("ctest_many");
    ALGEB last = 0;
    while (TotStructureNames < NSTRUCTURENAMES) {
        // Each function is one word longer than any before it, so every compress adds exactly one
        // entry until the table is full; the arguments are immediates so each compresses.
        ALGEB f = Newl1(TotStructureNames + 3, FUNCTION);  // a new length each time
        f[1] = I(head);
        for (INT k = 2; k < LENGTH2(f); k++) f[k] = I(IMM(k));
        last = compress(f);
    }
    ALGEB extra = mkfun(N("ctest_extra"), {IMM(1)});
    // Once the table is full a new pair is a user error and the table keeps its count and entries.
    EXPECT_EQ(userErrorOf([&] { compress(extra); }), "too many structure names for compress");
    EXPECT_EQ(TotStructureNames, NSTRUCTURENAMES);
    EXPECT_NE(StructureNames[NSTRUCTURENAMES - 1], N("ctest_extra"));
    // Entries already there still work.
    EXPECT_EQ(ID2(decompress(last)), FUNCTION);
    // Give the table back to the other tests.
    for (int k = saved; k < NSTRUCTURENAMES; k++) StructureNames[k] = 0;
    TotStructureNames = saved;
}

TEST_F(Compress, RefusedValues) {
    ALGEB x = N("x");
    EXPECT_EQ(userErrorOf([&] { compress(mklist({IMM(1), x})); }),
              "this part cannot be compressed");
    // The error names the part it refused, here the name x inside the list.
    EXPECT_EQ(lastErrorObject(), x);
    ALGEB seq = mkseq({IMM(1), IMM(2)});
    EXPECT_EQ(userErrorOf([&] { compress(mkfun(N("f"), {seq})); }),
              "this part cannot be compressed");
    EXPECT_EQ(userErrorOf([&] { compress(null); }), "this part cannot be compressed");
    EXPECT_EQ(userErrorOf([&] { compress(str(std::string("a\0b", 3))); }),
              "cannot compress a string that contains a zero byte");
    // The code limit: 3 codes per element, 1000000 codes in all.
    auto many = [](INT n) {
        ALGEB s = Newl1(n + 1, EXPSEQ);
        for (INT k = 1; k <= n; k++) s[k] = I(IMM(100));
        return New2(LIST, s);
    };
    // By the rule of 3 codes per element, 333340 elements need 1000020 codes, over the limit,
    // while 333000 need 999000 and give no error at all.
    EXPECT_EQ(userErrorOf([&] { compress(many(333340)); }), "object too long to compress");
    EXPECT_EQ(userErrorOf([&] { compress(many(333000)); }), "");
    EXPECT_EQ(userErrorOf([&] { compress(str(std::string(499999, 'a'))); }),
              "object too long to compress");
    // A text of 499998 characters compresses alone in TextsRoundTrip, but inside a list the list's
    // own codes push it over the limit.
    EXPECT_EQ(userErrorOf([&] { compress(mklist({str(std::string(499998, 'a'))})); }),
              "object too long to compress");
}

TEST_F(Compress, MalformedStreamsAreUserErrors) {
    const std::string bad = "corrupted compressed object";
    struct Case {
        const char *label;
        ALGEB c;
        std::string msg;
    } cases[] = {
        {"no codes", Newl1(1, COMPRESSED), bad},
        {"zeros", Newl1(2, COMPRESSED), bad},  // a list whose count is a list
        {"64-bit integer cut short", codes({13, 1, 2, 3}), bad},
        {"count beyond the stream", codes({0, 11, 7, 15, 15, 15, 15, 15, 15, 15}), bad},
        {"negative count", codes({0, 6, 15, 15}), bad},
        {"count of a text", codes({2, 4, 6, 1, 0, 0}), bad},
        {"list cut short", codes({0, 5, 3, 5, 1}), bad},
        {"text without its zero byte", codes(std::vector<int>(16, 4)), bad},
        {"numeric list holding a list", codes({1, 5, 1, 0, 5, 0}), bad},
        {"single cut short", codes({0, 5, 2, 11, 0, 0, 0, 0, 0, 0, 0, 1, 14, 1, 2, 3}), bad},
        {"unknown structure", codes({3, 15, 15}), "corrputed compressed structure"},
    };
    // Each stream must end in a user error with exactly the expected message, not a crash or a
    // value.
    for (auto &c : cases) EXPECT_EQ(userErrorOf([&] { decompress(c.c); }), c.msg) << c.label;

    // Nesting that runs off the end, and a valid stream nested 300000 deep.
    std::vector<int> cs;
    for (int k = 0; k < 300000; k++) cs.insert(cs.end(), {0, 5, 1});
    // The stream ends while 300000 lists are still open; appending the two codes below completes
    // it, and the innermost element is 9.
    EXPECT_EQ(userErrorOf([&] { decompress(codes(cs)); }), bad);
    cs.insert(cs.end(), {5, 9});
    ALGEB v = decompress(codes(cs));
    for (int k = 0; k < 300000; k++) {
        ASSERT_EQ(ID2(v), LIST);
        // Each level is a LIST whose sequence has length 2, one header and one element.
        ASSERT_EQ(LENGTH2(A(v[1])), 2);
        v = A(A(v[1])[1]);
    }
    EXPECT_EQ(v, IMM(9));
}

TEST_F(Compress, DecodesAreCachedUntilACollectionEmptiesTheCache) {
    ALGEB c = compress(mklist({IMM(1), str("ab")}));
    int hits = Compress_hits, empty = Compress_empty, misses = Compress_misses;
    // The slot comes from the object's address: its word index modulo COMPRESS_CACHE; clearing it
    // makes the first decode count as an empty slot and the second a hit returning the same
    // object.
    UINT slot = (U(c) / 8) % COMPRESS_CACHE;
    Compressed_Cache[slot] = 0;
    ALGEB v = decompress(c);
    EXPECT_EQ(Compress_empty, empty + 1);
    EXPECT_EQ(decompress(c), v);
    EXPECT_EQ(Compress_hits, hits + 1);
    // Another object in the slot: a miss, and a new value.
    ALGEB other = Newl1(2, COMPRESSED);
    // A different object in the slot makes the next decode a miss, which decodes anew: a distinct
    // object equal in content.
    Compressed_Cache[slot] = other;
    ALGEB w = decompress(c);
    EXPECT_EQ(Compress_misses, misses + 1);
    EXPECT_NE(w, v);
    EXPECT_TRUE(same(w, v));
    Compressed_Cache[slot] = 0;
}

TEST_F(Compress, BuiltinsAndPrinter) {
    ALGEB l = mklist({IMM(1), IMM(-1), IMM(300)});
    // Built-ins take their arguments as a sequence plus their own name, so the zero-argument call
    // below gets a message that names compress.
    ALGEB c = BiCompress(mkseq({l}), N("compress"));
    EXPECT_EQ(hex(c), "053516ff712c0000");
    EXPECT_TRUE(same(BiDecompress(mkseq({c}), N("decompress")), l));
    EXPECT_EQ(userErrorOf([] { BiCompress(mkseq({}), N("compress")); }),
              "compress was incorrectly called with 0 arguments");

    auto saved = PrinterHookDecompress;
    // Without this hook the printer is not given decompress; with it, lineprint shows the decoded
    // list, and output goes to buf from index 0 until PrintToString is reset.
    PrinterHookDecompress = decompress;
    static char buf[200];
    buf[0] = 0;
    PrintToi = 0;
    PrintToString = buf;
    lineprint(compress(mklist({IMM(1), str("ab"), mkfun(N("f"), {IMM(2)})})));
    PrintToString = nullptr;
    PrinterHookDecompress = saved;
    EXPECT_STREQ(buf, "[1, ab, f(2)]");
}

}  // namespace
