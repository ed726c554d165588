// The suffix sorter (seqdb/suffixsort.h): texts of every shape that drives
// its recursion, checked in linear time against the definition of a suffix
// array and, when small, against a plain sort of the suffixes; its
// interrupt and its refused memory.
#include "testutil.h"
#include "seqdb/suffixsort.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace testutil;

namespace {

// True when sa is the suffix array of t: a permutation of the offsets in
// which every suffix sorts below the next one.  Two neighbours compare by
// their first characters and, when those are equal, by the ranks of the
// suffixes one character on, the end of the text ranking lowest; so the
// check is linear whatever the repeats.
template <class I> bool IsSuffixArray(const std::string &t, const std::vector<I> &sa) {
    size_t n = t.size();
    if (sa.size() != n) return false;
    std::vector<int64_t> rank(n + 1, -1);  // rank[n], the end, stays lowest
    for (size_t i = 0; i < n; i++) {
        if (sa[i] < 0 || size_t(sa[i]) >= n || rank[size_t(sa[i])] != -1) return false;
        rank[size_t(sa[i])] = int64_t(i);
    }
    for (size_t i = 0; i + 1 < n; i++) {
        size_t a = size_t(sa[i]), b = size_t(sa[i + 1]);
        unsigned char x = t[a], y = t[b];
        if (x > y || (x == y && rank[a + 1] >= rank[b + 1])) return false;
    }
    return true;
}

// The suffix array by sorting the suffixes themselves (bytes compare
// unsigned, a prefix first).
std::vector<int32_t> SortedSuffixes(const std::string &t) {
    std::vector<int32_t> sa(t.size());
    for (size_t i = 0; i < t.size(); i++) sa[i] = int32_t(i);
    std::string_view v(t);
    std::sort(sa.begin(), sa.end(), [&](int32_t a, int32_t b) { return v.substr(a) < v.substr(b); });
    return sa;
}

std::string Random(std::mt19937 &g, size_t n, unsigned sigma, char base) {
    std::string s(n, base);
    for (char &c : s) c = char(base + char(g() % sigma));
    return s;
}

// High and low bytes in turn, each pair random, and the first thousand
// bytes again at the end.
std::string FallingPairs(std::mt19937 &g, size_t pairs) {
    std::string t;
    for (size_t i = 0; i < pairs; i++) {
        t += char(200 + g() % 56);
        t += char(g() % 100);
    }
    return t + t.substr(0, 1000);
}

// A text and what it drives in the sort.
struct Shape {
    const char *what;
    std::string text;
};

std::vector<Shape> Shapes() {
    std::mt19937 g(7);
    std::vector<Shape> r = {
        {"empty", ""},
        {"one byte", "x"},
        {"falling pair", "ba"},
        {"banana", "banana"},
        {"mississippi", "mississippi"},
        {"a run: no LMS position at all", std::string(5000, 'A')},
        {"NUL bytes sort above the end", std::string("\0\0a\0\0\0", 6)},
    };
    std::string bytes;
    for (int c = 0; c < 256; c++) bytes += char(c);
    for (int c = 255; c >= 0; c--) bytes += char(c);
    r.push_back({"every byte up and down", bytes + bytes});
    // Equal names at every level: the recursion goes all the way down.
    std::string f1 = "a", f2 = "ab";
    while (f2.size() < 100000) {
        std::string f3 = f2 + f1;
        f1 = f2;
        f2 = f3;
    }
    r.push_back({"Fibonacci word", f2});
    std::string tm = "a";
    while (tm.size() < 65536) {
        std::string x = tm;
        for (char &c : x) c = c == 'a' ? 'b' : 'a';
        tm += x;
    }
    r.push_back({"Thue-Morse word", tm});
    std::string p3;
    for (int i = 0; i < 20000; i++) p3 += "abc";
    r.push_back({"period 3", p3});
    std::string twin = Random(g, 50000, 20, 'A');
    r.push_back({"two identical halves", twin + twin});
    r.push_back({"random over 2 letters", Random(g, 200000, 2, 'a')});
    r.push_back({"random over 20 letters", Random(g, 100000, 20, 'A')});
    // Names of a deeper level as many as its free room holds both bucket
    // arrays, or only the moving bounds.
    std::string blocks, block = Random(g, 3000, 256, 0);
    for (int i = 0; i < 20; i++) {
        std::string x = block;
        for (int k = 0; k < 300; k++) x[g() % x.size()] = char(g());
        blocks += x;
    }
    r.push_back({"mutated copies of a random block", blocks});
    // LMS positions at every second character with nearly all names
    // different: the level below has no free room for its buckets.
    r.push_back({"falling pairs", FallingPairs(g, 60000)});
    return r;
}

}  // namespace

class SuffixSortTest : public ArmedTest {};

TEST_F(SuffixSortTest, EveryShapeGivesTheSuffixArray) {
    for (const Shape &c : Shapes()) {
        const std::string &t = c.text;
        const unsigned char *s = (const unsigned char *)t.data();
        std::vector<int32_t> a(t.size());
        std::vector<int64_t> b(t.size());
        SuffixSort(s, a.data(), int32_t(t.size()));
        SuffixSort(s, b.data(), int64_t(t.size()));
        EXPECT_TRUE(IsSuffixArray(t, a)) << c.what;
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << c.what;
        if (t.size() <= 4096) {
            EXPECT_EQ(a, SortedSuffixes(t)) << c.what;
        }
    }
    // Many small texts over alphabets of every size.
    std::mt19937 g(3);
    for (int k = 0; k < 600; k++) {
        unsigned sigma = 1 + g() % (k % 2 ? 3 : 256);
        std::string t = Random(g, g() % 90, sigma, sigma < 4 ? 'a' : 0);
        std::vector<int32_t> a(t.size());
        SuffixSort((const unsigned char *)t.data(), a.data(), int32_t(t.size()));
        ASSERT_EQ(a, SortedSuffixes(t)) << k;
    }
}

TEST_F(SuffixSortTest, AnInterruptEndsTheSort) {
    std::mt19937 g(5);
    std::string t = Random(g, 100000, 20, 'A');
    std::vector<int32_t> sa(t.size());
    InterruptNow = 1;
    EXPECT_EQ(userErrorOf([&] { SuffixSort((const unsigned char *)t.data(), sa.data(), int32_t(t.size())); }),
              "interrupted");
    EXPECT_EQ(InterruptNow, 0);
}

TEST_F(SuffixSortTest, RefusedMemoryIsAUserError) {
    if (underAddressSanitizer()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    // The falling pairs make a level allocate its buckets (some 450 KB);
    // the child has room for a tenth of that.
    std::mt19937 g(7);
    std::string t = FallingPairs(g, 60000);
    std::vector<int32_t> sa(t.size());
    std::string got = inChild([&] {
        if (!limitAddressSpace(48 * 1024)) return std::string("<no limit>");
        return userErrorOf([&] { SuffixSort((const unsigned char *)t.data(), sa.data(), int32_t(t.size())); });
    });
    EXPECT_EQ(got, "not enough memory");
}
