// Sequence databases: the scanner, the Pat index order, the loader with its
// companion files, entry numbers, the searches and selection.  Every
// database is a small file written by the test.
#include "testutil.h"
#include "seqdb/seqdb.h"
#include "seqdb/loadcheck.h"
#include "seqdb/mass.h"
#include "seqdb/repeats.h"
#include "seqdb/patsorter.h"
#include "host/options.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <random>
#include <sys/resource.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

std::string Entry(const std::string &id, const std::string &ac, const std::string &seq) {
    return "<E><ID>" + id + "</ID><AC>" + ac + ";</AC><DE>d</DE><SEQ>" + seq + "</SEQ></E>\n";
}

std::string RandomSeq(std::mt19937 &g, int len, const char *alpha) {
    std::string s;
    size_t n = std::strlen(alpha);
    for (int i = 0; i < len; i++) s += alpha[g() % n];
    return s;
}

// A protein database of n entries, every fifth a copy of an earlier one.
std::string ProteinDb(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<std::string> seqs;
    std::string out;
    for (int k = 0; k < n; k++) {
        std::string s = (k % 5 == 4) ? seqs[g() % seqs.size()]
                                     : RandomSeq(g, 5 + int(g() % 80), "ACDEFGHIKLMNPQRSTVWY");
        seqs.push_back(s);
        out += Entry("ID" + std::to_string(k), "P" + std::to_string(k), s);
    }
    return out;
}

class SeqDb : public InterpreterTest {
protected:
    fs::path dir;
    long savedMapsize = 0;

    void SetUp() override {
        InterpreterTest::SetUp();
        if (w_unit == nullptr) w_unit = stdout;
        dir = makeTestDir("seqdb");
        ASSERT_FALSE(dir.empty());
        ininame[ININDB][1] = 0;
        savedMapsize = mapsize;
        // The library's bindings of the operations used here.
        for (const char *n : {"ReadDb", "CaseSearchString", "SearchString", "SearchSeqDb",
                              "SearchTag", "GetEntryNumber", "CreateString", "gc"})
            naminstall(n)[1] = 0;
        run("ReadDb := proc(filename:string) option builtin; 151 end:"
            "CaseSearchString := proc(pat:string, text:string) option builtin; 156 end:"
            "SearchString := proc(pat:string, text:string) option builtin; 166 end:"
            "SearchSeqDb := proc(pat) option builtin; 176 end:"
            "SearchTag := proc(tag:string, text:string) option builtin; 190 end:"
            "GetEntryNumber := proc(s, db) option builtin; 311 end:"
            "CreateString := proc(n, c) option builtin; 301 end:"
            "gc := proc() option builtin; 130 end:");
        TopLevelStack[ENVprintlevel] = 0;
        silenceEcho();
    }
    void TearDown() override {
        ininame[ININDB][1] = 0;
        mapsize = savedMapsize;
        DbThreshold64 = 4294967295ULL;
        std::error_code ec;
        fs::remove_all(dir, ec);
        InterpreterTest::TearDown();
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    void write(const std::string &name, const std::string &text) {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string &name) {
        std::ifstream f(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Moves a file's time into the past, so that a companion counts as older
    // (or newer) than the text.
    void age(const std::string &name, int seconds) {
        struct stat st;
        ASSERT_EQ(stat(path(name).c_str(), &st), 0);
        struct timespec ts[2] = {{st.st_mtime - seconds, 0}, {st.st_mtime - seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), ts, 0), 0);
    }
    database *load(const std::string &name) { return DBP(ReadDb(CreateString(path(name).c_str()))); }
    std::string loadError(const std::string &name) {
        return userErrorOf([&] { load(name); });
    }
    // The files of the directory, sorted.
    std::vector<std::string> files() {
        std::vector<std::string> r;
        for (auto &e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }
};

// The Pat index of d, brute force: sequence positions by their suffixes.
std::vector<UINT> ExpectedPat(const database *d) {
    std::vector<UINT> pos;
    std::string t(d->string, d->TotChars);
    bool rec = false;
    for (UINT i = 0; i < d->TotChars; i++) {
        if (t.compare(i, 5, "<SEQ>") == 0) {
            i += 5;
            rec = true;
        }
        if (i >= d->TotChars) break;
        if (t[i] == '<')
            rec = false;
        else if (rec)
            pos.push_back(i);
    }
    std::sort(pos.begin(), pos.end(), [&](UINT a, UINT b) {
        return std::strcmp(d->string + a, d->string + b) < 0;  // the NUL ends the text
    });
    return pos;
}

// Whether d's text is a mapping of its file (the map was used), not a text
// read by the scan.
bool TextMapped(const database *d) {
    for (int k = 0; k < MAXMAPPED; k++)
        if (Mapped[k] != nullptr && STR(Mapped[k])->t == d->string) return true;
    return false;
}

std::vector<UINT> PatOf(const database *d) {
    std::vector<UINT> r;
    for (UINT i = 0; i < d->TotAA; i++) r.push_back(DB_GetPatCache(d, i));
    return r;
}

// ---------------------------------------------------------------------------
// The scanner on a descriptor: counts, types and the errors with their
// reports.

struct ScanResult {
    std::string error, report;
    UINT entries = 0, aa = 0;
    std::string type;
    std::vector<UINT> offsets;
};

class Scanner : public SeqDb {
protected:
    ScanResult scan(const std::string &text, bool is64 = false) {
        write("scan", text);
        int fd = open(path("scan").c_str(), O_RDONLY);
        std::vector<char> area(text.size() + 1);
        database d{};
        d.string = area.data();
        d.TotChars = text.size();
        ScanResult r;
        captureOutput();
        r.error = userErrorOf([&] { PreProInput(fd, &d, is64); });
        r.report = output();
        close(fd);
        if (!r.error.empty()) {
            EXPECT_EQ(d.EntryOffset, nullptr);
            EXPECT_EQ(d.EntryOffset64, nullptr);
            return r;
        }
        r.entries = d.TotEntries;
        r.aa = d.TotAA;
        r.type = std::string(STR(d.type)->t, STR(d.type)->length);
        for (UINT k = 0; k < d.TotEntries; k++)
            r.offsets.push_back(is64 ? d.EntryOffset64[k] : d.EntryOffset[k]);
        EXPECT_GT(d.MaxEntries, d.TotEntries);
        std::free(d.EntryOffset);
        std::free(d.EntryOffset64);
        return r;
    }
};

TEST_F(Scanner, TypesCountsAndOffsets) {
    struct {
        const char *text;
        const char *type;
        UINT entries, aa;
    } cases[] = {
        {"<E><SEQ>ACGT</SEQ></E>\n", "DNA", 1, 4},
        {"<E><SEQ>ACGU</SEQ></E>\n", "RNA", 1, 4},
        {"<E><SEQ>ACUT</SEQ></E>\n", "Mixed", 1, 4},
        {"<E><SEQ>ACTU</SEQ></E>\n", "RNA", 1, 4},
        {"<E><SEQ>MKV</SEQ></E>\n", "Peptide", 1, 3},
        {"", "DNA", 0, 0},
        // A field closed by the end of the entry; two fields in one entry.
        {"<E><SEQ>ACG</E><E><SEQ>AC</SEQ>x<SEQ>T</SEQ></E>", "DNA", 2, 6},
        // Text between entries, other tags and a "<" outside fields.
        {"junk <x> <E><ID>a<b</ID><SEQ>AAA</SEQ> < </E>tail", "DNA", 1, 3},
        // A byte of 128 or above outside fields is ordinary text.
        {"<E>\xc3\xa9<SEQ>W</SEQ></E>", "Peptide", 1, 1},
    };
    for (auto &c : cases) {
        ScanResult r = scan(c.text);
        EXPECT_EQ(r.error, "") << c.text;
        EXPECT_EQ(r.type, c.type) << c.text;
        EXPECT_EQ(r.entries, c.entries) << c.text;
        EXPECT_EQ(r.aa, c.aa) << c.text;
    }
    ScanResult r = scan("<E><SEQ>ACGT</SEQ></E>\n<E><SEQ>A</SEQ></E>\n");
    EXPECT_EQ(r.offsets, (std::vector<UINT>{0, 23}));
    // Many entries grow the offset array, 32- and 64-bit alike.
    std::string many = ProteinDb(700, 3);
    for (bool is64 : {false, true}) {
        r = scan(many, is64);
        ASSERT_EQ(r.entries, 700u);
        UINT at = 0;
        for (UINT k = 0; k < 700; k++) {
            EXPECT_EQ(r.offsets[k], at);
            at = UINT(many.find("<E>", at + 1));
        }
    }
}

TEST_F(Scanner, ErrorsAndTheirReports) {
    struct {
        std::string text;
        const char *error;
        const char *report;  // a part of what is printed
    } cases[] = {
        {"<E><SEQ>MKU</SEQ></E>\n", "invalid character in input SEQ",
         "error detected in position 11\n"},
        {"<E><SEQ>AC\nGT</SEQ></E>\n", "invalid character in input SEQ",
         "st=2, dftype=0, totc=24, i=10\n"},
        {"<E><SEQ>ACGT</SEQ></E><SEQ>A</SEQ>xxxxxxx", "invalid character in input SEQ",
         "error detected in position 23\n"},
        {"<E><SEQ>AC</SEQ></SEQ></E>\n", "invalid character in input SEQ",
         "error detected in position 17\n"},
        {"<E><SEQ>ACGT</SEQ>xxxxxxxx", "Database terminates with a truncated entry", ""},
        {"<E><SEQ>ACGT",
         "Could not read the right number of characters; check syntax at the end of the file", ""},
        {std::string("<E><SEQ>AC\0GT</SEQ></E>\n", 24),
         "database text holds a NUL byte at position 11", ""},
    };
    for (auto &c : cases) {
        ScanResult r = scan(c.text);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_NE(r.report.find(c.report), std::string::npos) << r.report;
    }
    // The report: the window around the offending character with a caret
    // under it.
    std::string text = "<E><ID>" + std::string(40, 'x') + "</ID><SEQ>ACGTJ</SEQ></E>\n";
    ScanResult r = scan(text);
    EXPECT_EQ(r.error, "invalid character in input SEQ");
    EXPECT_NE(r.report.find("\narea of error:\n\"xxxxxxxxxxxxxxxx</ID><SEQ>ACGTJ</SEQ></E>\\n\""),
              std::string::npos)
        << r.report;
    EXPECT_NE(r.report.find("\n                               ^\n"), std::string::npos);
    // A NUL byte outside a sequence field is refused too.
    std::string nul("<E>\0<SEQ>A</SEQ></E>", 20);
    EXPECT_EQ(scan(nul).error, "database text holds a NUL byte at position 4");
}

// ---------------------------------------------------------------------------
// The Pat index order

class PatOrder : public SeqDb {
protected:
    // A database record over text with its sequence positions, unsorted.
    struct Fixture {
        std::string text;
        database d{};
        std::vector<uint32_t> p32;
        std::vector<uint64_t> p64;
    };
    static void Fill(Fixture &f, bool is64) {
        f.d.string = f.text.data();
        f.d.TotChars = f.text.size();
        database probe = f.d;
        std::vector<UINT> pos = ExpectedPat(&probe);
        std::sort(pos.begin(), pos.end());
        f.d.TotAA = pos.size();
        f.p32.assign(pos.begin(), pos.end());
        f.p64.assign(pos.begin(), pos.end());
        static uint32_t dummy;
        f.d.EntryOffset = is64 ? nullptr : &dummy;
        f.d.PatCache = is64 ? nullptr : f.p32.data();
        f.d.PatCache64 = is64 ? f.p64.data() : nullptr;
    }
    // The loader's sort of f's index, with 8-byte work elements when wide.
    static std::vector<UINT> LoaderOrder(const Fixture &f, bool wide) {
        PatSorter sorter(&f.d, wide);
        EXPECT_EQ(sorter.Residues(), f.d.TotAA);
        std::vector<uint64_t> work(sorter.WorkBytes() / 8 + 1);
        sorter.SortInto(work.data());
        std::vector<UINT> r;
        for (UINT i = 0; i < f.d.TotAA; i++)
            r.push_back(DB_Is64(&f.d) ? UINT(work[i]) : UINT(((const uint32_t *)work.data())[i]));
        return r;
    }
};

TEST_F(PatOrder, ReferenceAndLoaderSortAgreeWithSortedSuffixes) {
    std::mt19937 g(11);
    std::vector<std::string> texts = {
        Entry("a", "b", std::string(21, 'A')),  // one run: descending offsets
        Entry("a", "b", std::string(20, 'A')),  // insertion sort only
        Entry("a", "b", "ACGTACGTACGTACGTACGTA") + Entry("c", "d", "TACGTACGTACGTA"),
        // Two entries ending alike: the one reaching the end sorts first.
        "<E><SEQ>KLMNPKLMNPKLMNPKLMNPKLMNP</SEQ></E><E><SEQ>KLMNP</SEQ></E>",
        "<E><SEQ>KLMNPKLMNPKLMNPKLMNPKLMNP</SEQ></E><E><SEQ>KLMNP",
        // Empty fields, fields closed by the entry's end, several fields per
        // entry, a field right after another's opening tag, text around.
        "<E><SEQ></SEQ><SEQ>AAC</SEQ><SEQ></E>x<E><SEQ>AAC</E><E><SEQ><SEQ>AC</SEQ></E>",
        "junk<E><ID>1</ID><SEQ>MKV</SEQ><X>MKV</X><SEQ>MKV</SEQ></E>\n<E><SEQ>MK</SEQ></E>",
        ProteinDb(60, 5),
        ProteinDb(300, 9),  // more than 256 different gaps: ranks of two bytes
        // The end of the text right after a residue, and after a "<".
        "<E><SEQ>KLMKLM</SEQ></E><E><SEQ>KLM",
        "<E><SEQ>KLMKLM</SEQ></E><E><SEQ>KLM<",
    };
    // Identical long gaps, more than the radix sort finishes by insertion,
    // told apart only by the residue after them or not at all.
    std::string same;
    for (int e = 0; e < 100; e++)
        same += "<E><ID>" + std::string(300, 'x') + "</ID><SEQ>" + RandomSeq(g, 1 + int(g() % 4), "ACG") +
                "</SEQ></E>\n";
    texts.push_back(same);
    for (int k = 0; k < 4; k++) {
        std::string t;
        for (int e = 0; e < 30; e++) t += Entry("x", "y", RandomSeq(g, 1 + int(g() % 50), "AC"));
        texts.push_back(t);
    }
    for (const std::string &text : texts) {
        for (bool is64 : {false, true}) {
            Fixture a{text};
            Fill(a, is64);
            std::vector<UINT> want = ExpectedPat(&a.d);
            ASSERT_EQ(want.size(), a.d.TotAA);
            // The loader's sort, with the work elements it takes and with
            // 8-byte ones (as for a text of 2^31 characters).
            for (bool wide : {false, true})
                EXPECT_EQ(LoaderOrder(a, wide), want) << wide << " " << text.substr(0, 60);
            strsort(&a.d, 0, a.d.TotAA - 1, 0);
            EXPECT_EQ(PatOf(&a.d), want) << text.substr(0, 60);
        }
    }
    // More than 65536 different gaps: ranks of three bytes.
    {
        std::string many;
        for (int e = 0; e < 70000; e++)
            many += "<E>" + std::to_string(e) + "<SEQ>" + RandomSeq(g, 1 + int(g() % 3), "AC") + "</SEQ></E>";
        Fixture f{many};
        Fill(f, false);
        EXPECT_EQ(LoaderOrder(f, false), ExpectedPat(&f.d));
    }
    // An index of the other byte order is sorted in its own order.
    Fixture s{ProteinDb(40, 7)};
    Fill(s, false);
    std::vector<UINT> want = ExpectedPat(&s.d);
    for (auto &v : s.p32) v = __builtin_bswap32(v);
    s.d.PatSwap = 1;
    strsort(&s.d, 0, s.d.TotAA - 1, 0);
    EXPECT_EQ(PatOf(&s.d), want);
}

TEST_F(PatOrder, LongRepeatsDoNotDeepenTheMachineStack) {
    // A run of 30000 equal letters: the reference sort's equal parts go one
    // character deeper per level, 30000 levels in all.  The sorts run on a
    // thread with a 256 KiB stack, which such a recursion would overflow.
    Fixture f{Entry("a", "b", std::string(30000, 'K') + "A")};
    Fill(f, false);
    std::vector<UINT> want = ExpectedPat(&f.d);
    std::vector<UINT> loader;
    auto body = [](void *arg) -> void * {
        auto *fx = static_cast<std::pair<Fixture *, std::vector<UINT> *> *>(arg);
        *fx->second = LoaderOrder(*fx->first, false);
        strsort(&fx->first->d, 0, fx->first->d.TotAA - 1, 0);
        return nullptr;
    };
    std::pair<Fixture *, std::vector<UINT> *> arg{&f, &loader};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, body, &arg), 0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(PatOf(&f.d), want);
    EXPECT_EQ(loader, want);
}

// ---------------------------------------------------------------------------
// The loader

TEST_F(SeqDb, LoadsScansAndBuildsTheIndex) {
    std::string text = ProteinDb(50, 1);
    write("db", text);
    database *d = load("db");
    EXPECT_EQ(A(ininame[ININDB][1]), A(d));
    EXPECT_EQ(d->TotChars, text.size());
    EXPECT_EQ(d->TotEntries, 50u);
    EXPECT_EQ(std::string(STR(d->type)->t), "Peptide");
    EXPECT_EQ(DB_GetEntryOffset(d, 50), text.size());
    EXPECT_EQ(PatOf(d), ExpectedPat(d));
    EXPECT_EQ(d->string[d->TotChars], 0);
    // Small: no map; the index file is exactly the sorted offsets.
    EXPECT_EQ(files(), (std::vector<std::string>{"db", "db.tree"}));
    EXPECT_EQ(A(ininame[ININDB][1]), A(d));
    std::string tree = read("db.tree");
    ASSERT_EQ(tree.size(), 4 * d->TotAA);
    EXPECT_EQ(std::memcmp(tree.data(), d->PatCache, tree.size()), 0);
    // The same name again, also through a link: the same object, nothing
    // read.
    fs::create_symlink(path("db"), path("link"));
    EXPECT_EQ(load("db"), d);
    EXPECT_EQ(load("link"), d);
    // A relative link target is relative to the link's directory, not to
    // the current one.
    fs::create_directory(dir / "sub");
    fs::create_symlink("../db", dir / "sub" / "rel");
    database *r = load("sub/rel");
    EXPECT_EQ(std::string(r->FileName), path("sub/../db"));
    EXPECT_EQ(r->TotChars, text.size());
}

TEST_F(SeqDb, EntryMapIsWrittenReusedAndChecked) {
    mapsize = 2000;
    std::string text = ProteinDb(60, 2);
    ASSERT_GE(text.size(), 2000u);
    write("db", text);
    database *d = load("db");
    std::vector<UINT> offs;
    for (UINT k = 0; k <= d->TotEntries; k++) offs.push_back(DB_GetEntryOffset(d, k));
    UINT aa = d->TotAA;
    // The map: mark, type letter, TotAA, the offsets without the sentinel.
    std::string map = read("db.map");
    ASSERT_EQ(map.size(), 12 + 4 * 60u);
    uint32_t hdr[3];
    std::memcpy(hdr, map.data(), 12);
    EXPECT_EQ(hdr[0], 0x01020304u);
    EXPECT_EQ(hdr[1], uint32_t('P'));
    EXPECT_EQ(hdr[2], aa);
    // Another load maps the text through the map.
    ininame[ININDB][1] = 0;
    database *e = load("db");
    EXPECT_NE(e, d);
    EXPECT_EQ(e->TotAA, aa);
    EXPECT_EQ(std::string(STR(e->type)->t), "Peptide");
    for (UINT k = 0; k <= e->TotEntries; k++) EXPECT_EQ(DB_GetEntryOffset(e, k), offs[k]);
    EXPECT_TRUE(TextMapped(e));
    // A map of the other byte order is read natively.
    std::string swapped = map;
    for (size_t k = 0; k < swapped.size(); k += 4) std::reverse(&swapped[k], &swapped[k + 4]);
    write("db.map", swapped);
    ininame[ININDB][1] = 0;
    e = load("db");
    for (UINT k = 0; k <= e->TotEntries; k++) EXPECT_EQ(DB_GetEntryOffset(e, k), offs[k]);
    // Tampered maps (an offset beyond the text, an offset that is no entry
    // tag, a count of residues that is not the text's, a map shorter than
    // its header, a part of an offset) are not trusted: the text is scanned
    // and the map rewritten.
    std::string bad = map;
    uint32_t huge = 0x7fffffff;
    std::memcpy(&bad[12 + 4 * 5], &huge, 4);
    std::string shifted = map;
    uint32_t inside = 1;
    std::memcpy(&shifted[12], &inside, 4);
    std::string count = map;
    uint32_t more = uint32_t(aa) + 1;
    std::memcpy(&count[8], &more, 4);
    for (const std::string &m : {bad, shifted, count, std::string(map.data(), 7), map + "xy"}) {
        write("db.map", m);
        ininame[ININDB][1] = 0;
        e = load("db");
        for (UINT k = 0; k <= e->TotEntries; k++) EXPECT_EQ(DB_GetEntryOffset(e, k), offs[k]);
        EXPECT_EQ(read("db.map"), map);
    }
    // A map older than the text is rewritten, with no stale bytes left.
    write("db.map", map + std::string(100, 'z'));
    age("db.map", 100);
    ininame[ININDB][1] = 0;
    load("db");
    EXPECT_EQ(read("db.map"), map);
    // No temporary file is left behind.
    EXPECT_EQ(files(), (std::vector<std::string>{"db", "db.map", "db.tree"}));
}

// Companion files count as current when their time is not earlier than the
// text's, to the nanosecond: a text changed within the second its companions
// were written in has them made again.  The two texts have the same size,
// the same sequence positions (AC and AA share their first characters, so
// the old index passes the load's checks) and the last entry at the same
// offset (so the old map still names entry tags).
TEST_F(SeqDb, CompanionTimesCountNanoseconds) {
    mapsize = 50;
    const std::string tail(60, '\n');  // a database has 100 characters at least
    const std::string before = "<E><SEQ>AC</SEQ><X>0123456789</X></E><E><SEQ>GT</SEQ></E>" + tail;
    const std::string after = "<E><SEQ>AA</SEQ></E><E><X>012</X></E><E><SEQ>GT</SEQ></E>" + tail;
    ASSERT_EQ(before.size(), after.size());
    write("db", before);
    load("db");
    ASSERT_EQ(files(), (std::vector<std::string>{"db", "db.map", "db.tree"}));
    write("db", after);
    auto setTime = [&](const char *name, time_t sec, long nsec) {
        struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), ts, 0), 0);
    };
    const time_t now = time(nullptr);
    setTime("db.map", now, 400000000);
    setTime("db.tree", now, 400000000);
    setTime("db", now, 500000000);
    ininame[ININDB][1] = 0;
    database *d = load("db");
    EXPECT_EQ(d->TotEntries, 3u);
    EXPECT_EQ(PatOf(d), ExpectedPat(d));
    // Of the same time to the nanosecond, they are current: the map is
    // used (the text is mapped, not read).
    setTime("db.map", now, 500000000);
    setTime("db.tree", now, 500000000);
    ininame[ININDB][1] = 0;
    d = load("db");
    EXPECT_TRUE(TextMapped(d));
    EXPECT_EQ(PatOf(d), ExpectedPat(d));
}

TEST_F(SeqDb, CompanionFilesReplacePlantedLinks) {
    mapsize = 100;
    write("db", ProteinDb(10, 4));
    // Links to files that do not exist yet: writing through them would
    // create those files.
    fs::create_symlink(path("new1"), path("db.map"));
    fs::create_symlink(path("new2"), path("db.tree"));
    database *d = load("db");
    EXPECT_EQ(files(), (std::vector<std::string>{"db", "db.map", "db.tree"}));
    EXPECT_FALSE(fs::is_symlink(path("db.map")));
    EXPECT_FALSE(fs::is_symlink(path("db.tree")));
    EXPECT_EQ(PatOf(d), ExpectedPat(d));
    struct stat st;
    ASSERT_EQ(stat(path("db.tree").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A link to an existing file: the map is not trusted and replaced, the
    // file it named is left as it was.
    write("victim", "keep");
    fs::remove(path("db.map"));
    fs::create_symlink(path("victim"), path("db.map"));
    ininame[ININDB][1] = 0;
    load("db");
    EXPECT_EQ(read("victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(path("db.map")));
}

TEST_F(SeqDb, IndexFilesAreCheckedAtLoad) {
    write("db", ProteinDb(20, 6));
    database *d = load("db");
    std::vector<UINT> want = PatOf(d);
    std::string tree = read("db.tree");
    // An empty index file: no index, and operations that need one refuse.
    write("db.tree", "");
    ininame[ININDB][1] = 0;
    d = load("db");
    EXPECT_EQ(d->PatSwap, PAT_EMPTY);
    EXPECT_EQ(err("SearchSeqDb('A'):"), "database has no Pat index (its .tree file is empty)");
    EXPECT_EQ(err("DB[Pat, 1]:"), "database has no Pat index (its .tree file is empty)");
    // Deleting it builds one again.
    fs::remove(path("db.tree"));
    ininame[ININDB][1] = 0;
    EXPECT_EQ(PatOf(load("db")), want);
    // The wrong size is refused, even when older than the text.
    write("db.tree", tree.substr(4));
    age("db.tree", 100);
    ininame[ININDB][1] = 0;
    captureOutput();
    EXPECT_EQ(loadError("db"), "existing index does not match file size");
    EXPECT_NE(output().find("ReadDb: expected"), std::string::npos);
    EXPECT_EQ(A(ininame[ININDB][1]), nullptr);
    // An index of the other byte order is used byte-swapped.
    std::string sw = tree;
    for (size_t k = 0; k < sw.size(); k += 4) std::reverse(&sw[k], &sw[k + 4]);
    write("db.tree", sw);
    d = load("db");
    EXPECT_EQ(d->PatSwap, 1);
    EXPECT_EQ(PatOf(d), want);
    // Index files of the right size, newer than the text, that are no
    // sorted index of it: each is rebuilt.
    std::vector<uint32_t> elems(want.begin(), want.end());
    auto bytes = [](const std::vector<uint32_t> &e) {
        return std::string((const char *)e.data(), 4 * e.size());
    };
    std::vector<uint32_t> beyond = elems, reversed = elems, copies(elems.size(), elems[7]),
                          tag = elems, swapped = elems;
    beyond.back() = uint32_t(d->TotChars) + 5;  // past the text, after 100 sound ones
    std::reverse(reversed.begin(), reversed.end());
    tag[3] = 0;  // the "<" of the first entry tag
    // Neighbours out of order by their first characters.
    for (size_t i = 0; i + 1 < swapped.size(); i++)
        if (d->string[swapped[i]] != d->string[swapped[i + 1]]) {
            std::swap(swapped[i], swapped[i + 1]);
            break;
        }
    for (const auto &e : {beyond, reversed, copies, tag, swapped}) {
        write("db.tree", bytes(e));
        ininame[ININDB][1] = 0;
        d = load("db");
        EXPECT_EQ(PatOf(d), want);
        EXPECT_EQ(read("db.tree"), tree);
    }
    // An index older than the text is rebuilt.
    write("db.tree", std::string(tree.size(), '\0'));
    age("db.tree", 100);
    ininame[ININDB][1] = 0;
    EXPECT_EQ(PatOf(load("db")), want);
}

// Maps that name entry tags and count the text's residues, but say something
// else than a scan of the text: each is not trusted, the text is scanned and
// the map rewritten, and the answers are the scan's.
TEST_F(SeqDb, MapsThatDisagreeWithTheScanAreRewritten) {
    mapsize = 100;
    // The second entry holds an <E> tag of its own, which starts no entry.
    const std::string text = Entry("ID0", "P0", "MKVLAGHK") +
                             "<E><ID>ID1</ID><X><E></X><SEQ>MKWVT</SEQ></E>\n" +
                             Entry("ID2", "P2", "PEPTIDE");
    write("db", text);
    database *d = load("db");
    ASSERT_EQ(d->TotEntries, 3u);
    const std::string map = read("db.map");
    ASSERT_EQ(map.size(), 12 + 4 * 3u);
    const uint32_t e1 = uint32_t(text.find("<E>", 1)), inner = uint32_t(text.find("<E>", e1 + 1)),
                   e2 = uint32_t(text.find("<E>", inner + 1));
    auto forged = [&](char type, std::vector<uint32_t> offs) {
        std::string m = map.substr(0, 12);
        m[4] = type;
        for (uint32_t o : offs) m.append((const char *)&o, 4);
        return m;
    };
    const std::vector<std::pair<const char *, std::string>> maps = {
        {"first offset missing", forged('P', {e1, e2})},
        {"middle offset missing", forged('P', {0, e2})},
        {"last offset missing", forged('P', {0, e1})},
        {"an <E> inside an entry", forged('P', {0, inner, e2})},
        {"another type letter", forged('D', {0, e1, e2})},
        {"the letter of Mixed", forged('M', {0, e1, e2})},
    };
    for (const auto &[what, m] : maps) {
        write("db.map", m);
        ininame[ININDB][1] = 0;
        d = load("db");
        EXPECT_EQ(d->TotEntries, 3u) << what;
        EXPECT_EQ(std::string(STR(d->type)->t), "Peptide") << what;
        EXPECT_EQ(EntryNumberOf(d, 10), 1u) << what;
        EXPECT_EQ(EntryNumberOf(d, e1 + 10), 2u) << what;
        EXPECT_EQ(EntryNumberOf(d, e2), 3u) << what;
        EXPECT_EQ(read("db.map"), map) << what;
    }
    // The sound map is used: the text is mapped, not read.
    ininame[ININDB][1] = 0;
    d = load("db");
    EXPECT_TRUE(TextMapped(d));
}

// The walk of the sequence fields in parts, each but the first starting at
// a "<", finds the runs and tags of the walk of the whole text, wherever the
// parts start: also between chains of "<SEQ>" tags, where the walk takes
// every other one.
TEST(SequenceWalk, InPartsAsWhole) {
    const std::string text =
        "<E><SEQ>AB</SEQ><SEQ><SEQ>CD</SEQ></E><E><SEQ><SEQ><SEQ>EF<X>GH</E>"
        "<E><SEQ></SEQ><SEQ></E><E><ID>I<SEQ</ID><SEQ>JK<SEQ>LM<</SEQ></E><SEQ>NO";
    auto walk = [&](UINT from, UINT to, bool after, std::string *out) {
        ForEachSequenceRunIn(
            text.c_str(), from, to, after,
            [&](UINT p, UINT len) { *out += "run " + std::to_string(p) + "+" + std::to_string(len) + " "; },
            [&](UINT i) { *out += "tag " + std::to_string(i) + " "; });
    };
    std::string whole;
    walk(0, text.size(), false, &whole);
    std::vector<UINT> tags;
    for (UINT i = 0; i < text.size(); i++)
        if (text[i] == '<') tags.push_back(i);
    // Every pair of starts among the "<" positions.
    for (size_t a = 0; a < tags.size(); a++)
        for (size_t b = a; b < tags.size(); b++) {
            const std::vector<UINT> at = {0, tags[a], tags[b], UINT(text.size())};
            std::string parts;
            for (size_t k = 0; k + 1 < at.size(); k++)
                walk(at[k], at[k + 1], k > 0 && AfterSequenceTag(text.c_str(), at[k]), &parts);
            ASSERT_EQ(parts, whole) << "parts from " << tags[a] << " and " << tags[b];
        }
}

// The checks themselves, spread over any number of threads, on copies of a
// loaded record whose index or map the test replaces: every forgery fails
// them, every sound form passes.
TEST_F(SeqDb, CompanionChecksInParts) {
    write("db", ProteinDb(60, 21));
    const database *d = load("db");
    const std::vector<UINT> sound = PatOf(d);
    const UINT n = sound.size();
    const std::string t(d->string, d->TotChars);
    std::vector<uint32_t> elems(sound.begin(), sound.end());
    auto with = [&](auto change) {
        std::vector<uint32_t> e = elems;
        change(e);
        return e;
    };
    // Two elements of different first characters, i and j.
    auto differ = [&](size_t i, size_t j) { return t[elems[i]] != t[elems[j]]; };
    size_t nb = 0;
    while (!differ(nb, nb + 1)) nb++;
    const size_t far = n / 2;
    ASSERT_TRUE(differ(3, far));
    // An element starting with D, and a D outside the sequence fields (in
    // the first ID field).
    const size_t withD = size_t(std::find_if(elems.begin(), elems.end(),
                                             [&](uint32_t p) { return t[p] == 'D'; }) - elems.begin());
    const size_t outside = t.find("ID0") + 1;
    ASSERT_LT(withD, n);
    const std::vector<std::pair<const char *, std::vector<uint32_t>>> forged = {
        {"past the text", with([&](auto &e) { e.back() = uint32_t(d->TotChars + 5); })},
        {"reversed", with([&](auto &e) { std::reverse(e.begin(), e.end()); })},
        {"all one element", with([&](auto &e) { std::fill(e.begin(), e.end(), e[7]); })},
        {"a tag", with([&](auto &e) { e[3] = 0; })},
        {"neighbours swapped", with([&](auto &e) { std::swap(e[nb], e[nb + 1]); })},
        {"far elements swapped", with([&](auto &e) { std::swap(e[3], e[far]); })},
        {"an element twice", with([&](auto &e) { e[far] = e[far + 1]; })},
        {"outside the fields", with([&](auto &e) { e[withD] = uint32_t(outside); })},
        {"each one further", with([&](auto &e) { for (auto &x : e) x++; })},
    };
    for (unsigned parts : {1u, 2u, 3u, 5u, 64u}) {
        SCOPED_TRACE("parts " + std::to_string(parts));
        database f = *d;
        EXPECT_TRUE(CompanionCheck(parts).IndexAgrees(&f));
        for (const auto &[what, e] : forged) {
            f.PatCache = const_cast<uint32_t *>(e.data());
            EXPECT_FALSE(CompanionCheck(parts).IndexAgrees(&f)) << what;
        }
        // Of the other byte order.
        std::vector<uint32_t> swapped = elems;
        for (auto &x : swapped) x = __builtin_bswap32(x);
        f.PatCache = swapped.data();
        f.PatSwap = 1;
        EXPECT_TRUE(CompanionCheck(parts).IndexAgrees(&f));
        std::swap(swapped[nb], swapped[nb + 1]);
        EXPECT_FALSE(CompanionCheck(parts).IndexAgrees(&f));
        // Of 8-byte elements.
        std::vector<uint64_t> wide(sound.begin(), sound.end());
        f.PatCache = nullptr;
        f.PatSwap = 0;
        f.PatCache64 = wide.data();
        EXPECT_TRUE(CompanionCheck(parts).IndexAgrees(&f));
        std::swap(wide[3], wide[far]);
        EXPECT_FALSE(CompanionCheck(parts).IndexAgrees(&f));
        // The map: as read, with an entry less, with a residue more, with
        // another type.
        database m = *d;
        EXPECT_TRUE(CompanionCheck(parts).MapAgrees(&m));
        m.TotEntries--;
        EXPECT_FALSE(CompanionCheck(parts).MapAgrees(&m));
        m = *d;
        m.TotAA++;
        EXPECT_FALSE(CompanionCheck(parts).MapAgrees(&m));
        m = *d;
        m.type = CreateString("DNA");
        EXPECT_FALSE(CompanionCheck(parts).MapAgrees(&m));
    }
    // A text of empty fields, fields closed by </E>, tags and text between
    // entries and an <E> inside an entry, whose parts start anywhere.
    write("odd", "<E><SEQ></SEQ><X><E></X><SEQ>MKV</E>\n<Y>free <text></Y>\n"
                 "<E><SEQ>AAAA</SEQ><SEQ></E><E><SEQ>KVLA</SEQ></E>\n" + ProteinDb(3, 2));
    const database *odd = load("odd");
    for (unsigned parts : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 13u, 40u}) {
        database m = *odd;
        EXPECT_TRUE(CompanionCheck(parts).MapAgrees(&m)) << parts;
        EXPECT_TRUE(CompanionCheck(parts).IndexAgrees(&m)) << parts;
        m.TotEntries--;
        EXPECT_FALSE(CompanionCheck(parts).MapAgrees(&m)) << parts;
    }
    // The type depends on the order of T and U: T after the first U makes
    // an RNA database Mixed.
    for (const auto &[seqs, type] : std::vector<std::pair<std::vector<const char *>, const char *>>{
             {{"ACGUAC", "GGTA"}, "Mixed"}, {{"ACGTAC", "GGUA"}, "RNA"}, {{"ACGUUA"}, "RNA"}}) {
        std::string text;
        for (const char *q : seqs) text += Entry("R", "R", q);
        const std::string name = std::string("rna-") + seqs[0] + "-" + seqs.back();
        write(name, text + std::string(100, '\n'));
        const database *r = load(name);
        ASSERT_EQ(std::string(STR(r->type)->t), type);
        database m = *r;
        EXPECT_TRUE(CompanionCheck(1).MapAgrees(&m)) << type;
        m.type = CreateString(std::string(type) == "RNA" ? "Mixed" : "RNA");
        EXPECT_FALSE(CompanionCheck(1).MapAgrees(&m)) << type;
    }
}

TEST_F(SeqDb, SmallMissingAndBadFiles) {
    write("tiny", "<E><SEQ>ACGT</SEQ></E>\n");
    captureOutput();
    EXPECT_EQ(loadError("tiny"), "file does not exist or is too small");
    EXPECT_EQ(output(), "ReadDb: attempting to read file " + path("tiny") + "\n");
    EXPECT_EQ(loadError("nothere"),
              "Database file not accessible: " + path("nothere") + ": No such file or directory");
    write("nosgml", "x" + ProteinDb(5, 1));
    EXPECT_EQ(loadError("nosgml"), "database does not start with sgml tag");
    write("nores", "<E><ID>a</ID><SEQ></SEQ></E>" + std::string(100, ' '));
    EXPECT_EQ(loadError("nores"), "database contains no sequence characters to index");
    // Files that end too soon (in a sequence field, or with a "<" that
    // needs more characters after it) name the file; standard error says
    // that the file ended, and shows no errno left from an earlier call.
    write("trunc", ProteinDb(5, 1) + "<E><SEQ>AAAA");
    write("lt", ProteinDb(5, 1) + "<");
    for (const char *name : {"trunc", "lt"}) {
        errno = ENOENT;
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadError(name),
                  "Could not read the right number of characters; check syntax at the end of the "
                  "file " + path(name));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "print: unexpected end of file\n");
    }
    EXPECT_EQ(A(ininame[ININDB][1]), nullptr);
    std::string longname(170, 'n');
    EXPECT_EQ(loadError(longname), "File name too long");
    fs::create_directory(dir / "sub.db");
    EXPECT_EQ(loadError("sub.db"), "Database file not accessible: " + path("sub.db") + " is a directory");
    // Nothing half-written is left behind.
    for (const std::string &f : files()) EXPECT_EQ(f.find(".tree"), std::string::npos) << f;
    // Out of descriptors: the cause is named, with the file.
    write("db", ProteinDb(5, 1));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit tight = {rlim_t(lowest), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::string error = loadError("db");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(error, "Unable to open input file " + path("db") + ": Too many open files");
}

// ---------------------------------------------------------------------------
// Failures while the index is built: each is a user error that leaves no
// file behind (neither the index nor its temporary file), the database file
// as it was and DB unassigned; a later load builds the index.  Each runs
// with the temporary file unnamed and named (as on a file system without
// unnamed files, where the failure must remove it).

class IndexBuildFailure : public SeqDb, public testing::WithParamInterface<bool> {
protected:
    std::string text;
    struct stat before {};
    void SetUp() override {
        SeqDb::SetUp();
        UnnamedTempFiles = !GetParam();
        mapsize = 1L << 40;  // no entry map: only the index is written
        useText(ProteinDb(300, 4));
    }
    void TearDown() override {
        UnnamedTempFiles = true;
        SeqDb::TearDown();
    }
    void useText(const std::string &t) {
        text = t;
        write("db", text);
        ASSERT_EQ(stat(path("db").c_str(), &before), 0);
    }
    void expectNothingLeft() {
        EXPECT_EQ(files(), std::vector<std::string>{"db"});
        struct stat st;
        ASSERT_EQ(stat(path("db").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(read("db"), text);
        EXPECT_EQ(A(ininame[ININDB][1]), nullptr);
    }
    void expectALaterLoadBuildsTheIndex() {
        database *d = load("db");
        EXPECT_EQ(PatOf(d), ExpectedPat(d));
    }
};

TEST_P(IndexBuildFailure, Interrupted) {
    InterruptNow = 1;
    EXPECT_EQ(loadError("db"), "interrupted");
    EXPECT_EQ(InterruptNow, 0);
    expectNothingLeft();
    expectALaterLoadBuildsTheIndex();
}

TEST_P(IndexBuildFailure, NoSpaceForTheFile) {
    // A limit on file sizes stands in for a full disk: the text fits below
    // it, the index file (4 bytes a residue, here some 2 bytes a text
    // character) does not.  Under the limit, a process that does not ignore
    // SIGXFSZ is killed by it: the signals are set as the session sets them
    // at start-up.
    struct sigaction savedpipe, savedxfsz;
    sigaction(SIGPIPE, nullptr, &savedpipe);
    sigaction(SIGXFSZ, nullptr, &savedxfsz);
    IgnoreSessionSignals();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit lim = saved;
    lim.rlim_cur = rlim_t(text.size());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    std::string err = loadError("db");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    sigaction(SIGPIPE, &savedpipe, nullptr);
    sigaction(SIGXFSZ, &savedxfsz, nullptr);
    EXPECT_EQ(err, "no space for the Pat index of " + path("db"));
    expectNothingLeft();
    expectALaterLoadBuildsTheIndex();
}

TEST_P(IndexBuildFailure, RefusedMemory) {
    if (underAddressSanitizer()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    // The build takes a byte a residue for the text it sorts, then maps 4
    // bytes a residue for the sort.  Each child loads under a limit that
    // refuses one of them; the text itself comes from the heap's arena,
    // whose addresses are reserved already.
    std::mt19937 g(4);
    std::string big;
    for (int k = 0; k < 250; k++)
        big += Entry("ID" + std::to_string(k), "P", RandomSeq(g, 8000, "ACDEFGHIKLMNPQRSTVWY"));
    useText(big);
    const size_t residues = 250 * 8000;
    // The mapping's refusal names the index file and the system's reason.
    struct Case {
        size_t room;
        std::string error;
    } cases[] = {
        {residues / 2, "not enough memory"},
        {residues + 1024 * 1024,
         "Failed to mmap Pat index " + path("db.tree") + ": " + std::strerror(ENOMEM)},
    };
    for (const Case &c : cases) {
        std::string got = inChild([&] {
            if (!limitAddressSpace(c.room)) return std::string("<no limit>");
            return loadError("db");
        });
        EXPECT_EQ(got, c.error) << c.room;
        expectNothingLeft();
    }
    database *d = load("db");
    EXPECT_TRUE(DB_HasPat(d));
    EXPECT_EQ(read("db.tree").size(), 4 * d->TotAA);
}

INSTANTIATE_TEST_SUITE_P(TempFiles, IndexBuildFailure, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "Named" : "Unnamed"; });

TEST_F(SeqDb, CompressedDatabases) {
    std::string text = ProteinDb(30, 8);
    write("db", text);
    ASSERT_EQ(std::system(("gzip -c " + path("db") + " > " + path("db.gz")).c_str()), 0);
    database *z = load("db.gz");
    EXPECT_EQ(z->TotChars, text.size());
    EXPECT_EQ(std::string(z->string, z->TotChars), text);
    // The compressed and the plain file share the index; no map.
    std::vector<std::string> want = {"db", "db.gz", "db.tree"};
    EXPECT_EQ(files(), want);
    EXPECT_EQ(PatOf(z), ExpectedPat(z));
    // DonotDecompress does not change what a database holds.
    run("DonotDecompress := true:");
    ininame[ININDB][1] = 0;
    EXPECT_EQ(load("db.gz")->TotChars, text.size());
    run("DonotDecompress := false:");
    // An empty file beside its .gz form loads the compressed one.
    fs::rename(path("db.gz"), path("e.gz"));
    write("e", "");
    EXPECT_EQ(std::string(load("e")->FileName), path("e.gz"));
    // A damaged stream is an error, not a short database.
    std::string gz = read("e.gz");
    write("bad.gz", gz.substr(0, gz.size() - 12));
    EXPECT_EQ(loadError("bad.gz"), "cannot zcat compressed database file");
}

TEST_F(SeqDb, SixtyFourBitPaths) {
    DbThreshold64 = 100;
    mapsize = 100;
    std::string text = ProteinDb(40, 12);
    write("db", text);
    testing::internal::CaptureStdout();
    database *d = load("db");
    ininame[ININDB][1] = 0;
    database *e = load("db");  // through the map
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Using 64 bit databases"), std::string::npos);
    for (database *x : {d, e}) {
        EXPECT_TRUE(DB_Is64(x));
        EXPECT_NE(x->EntryOffset64, nullptr);
        EXPECT_NE(x->PatCache64, nullptr);
        EXPECT_EQ(PatOf(x), ExpectedPat(x));
        EXPECT_EQ(DB_GetEntryOffset(x, 40), text.size());
    }
    EXPECT_EQ(read("db.tree").size(), 8 * d->TotAA);
    EXPECT_EQ(read("db.map").size(), 12 + 8 * 40u);
    EXPECT_EQ(EntryNumberOf(e, UINT(text.find("<E>", 10))), 2u);
    // A map of the other byte order is refused for a 64-bit database.
    std::string map = read("db.map");
    for (size_t k = 0; k < 12; k += 4) std::reverse(&map[k], &map[k + 4]);
    write("db.map", map);
    ininame[ININDB][1] = 0;
    EXPECT_EQ(loadError("db"), "Fix endian swap for 64 bit integers");
}

// ---------------------------------------------------------------------------
// Entry numbers, selection and searches in the language

TEST_F(SeqDb, MassFingerprintScanStopsAtAnInterrupt) {
    write("db", ProteinDb(20, 7));
    const database *d = load("db");
    EXPECT_EQ(interruptedRun([&] { MassProfileScan(d, nullptr, 0, 10, 3); }), "interrupted");
}

TEST_F(SeqDb, EntryNumbersSelectionAndSearch) {
    std::string text = Entry("ID1", "P1", "MKVLA") + Entry("XX", "P2", "AAKVL");
    write("db", text + std::string(100, '\n'));
    load("db");
    INT second = INT(text.find("<E>", 1));
    struct {
        std::string src, want;
    } cases[] = {
        {"GetEntryNumber(0)", "1"},
        {"GetEntryNumber(" + std::to_string(second) + ")", "2"},
        {"GetEntryNumber(" + std::to_string(second - 1) + ")", "1"},
        {"GetEntryNumber(" + std::to_string(second) + ".0)", "2"},
        {"GetEntryNumber(-1)", "2"},
        {"GetEntryNumber(SearchTag(SEQ, DB[string]))", "1"},
        {"GetEntryNumber(3, DB)", "1"},
        {"DB[TotEntries], DB[TotAA], DB[TotChars]", "2, 10, " + std::to_string(text.size() + 100)},
        {"DB[type], DB['type']", "Peptide, Peptide"},
        {"DB[entry, 2], DB[Entry, 3]", std::to_string(second) + ", " + std::to_string(text.size() + 100)},
        {"DB[string, 2]", "E"},
        {"DB[string][2..3]", "E>"},
        {"DB[FileName][-3..-1]", "/db"},
        {"SearchSeqDb('KVL')", "PatEntry(4..5)"},
        {"SearchSeqDb('K')", "PatEntry(4..5)"},
        {"SearchSeqDb(K)", "PatEntry(4..5)"},
        {"SearchSeqDb('')", "PatEntry(1..10)"},
        {"SearchSeqDb('Z')", "PatEntry(11..10)"},
        {"SearchSeqDb('B')", "PatEntry(4..3)"},
        {"SearchSeqDb('K'..'M')", "PatEntry(4..8)"},
        {"SearchSeqDb('M'..'K')", "PatEntry(8..5)"},
        {"SearchSeqDb('A<')", "PatEntry(1..1)"},
        {"SearchTag(ID, DB[string])", "ID1"},
        {"SearchTag('I', DB[string])", ""},
        {"CaseSearchString('AAK', DB[string])", std::to_string(text.find("AAK"))},
        {"SearchString('<seq>', DB[string]), CaseSearchString('<seq>', DB[string])", "37, -1"},
    };
    for (auto &c : cases) {
        ALGEB v = runOrFail((c.src + ":").c_str());
        std::string got = isobj(v, TEXT) ? std::string(STR(v)->t, STR(v)->length) : show(v);
        EXPECT_EQ(got, c.want) << c.src;
    }
    struct {
        const char *src, *error;
    } errors[] = {
        {"GetEntryNumber(1.5):", "invalid first argument for GetEntryNumber"},
        {"GetEntryNumber([1]):", "invalid first argument for GetEntryNumber"},
        {"GetEntryNumber(1, 2):", "DB must be assigned a database"},
        {"DB[5]:", "invalid selector for database"},
        {"DB[nofield]:", "invalid selector for database"},
        {"DB[entry, 4]:", "invalid selector for database"},
        {"DB[Pat, 11]:", "invalid selector for database"},
        {"DB[string, 0]:", "cannot apply selector on object"},
        {"DB[TotAA] := 3:", "cannot assign to database"},
        {"s := DB[string]: s[1] := 'x':", "cannot assign to a read-only string"},
        {"s := SearchTag(SEQ, DB[string]): s[1] := 'x':", "cannot assign to a read-only string"},
        {"SearchSeqDb(5):", "invalid argument"},
        {"SearchSeqDb([a]):", "invalid argument"},
        {"SearchSeqDb(1..'A'):", "invalid argument"},
        {"SearchTag(CreateString(251, 'a'), 'x'):", "SGML tag too long to search"},
    };
    for (auto &e : errors) EXPECT_EQ(err(e.src), e.error) << e.src;
    // A database that is no longer current keeps its text read-only.
    run("old := DB: s := old[string]:");
    ininame[ININDB][1] = 0;
    EXPECT_EQ(err("s[1] := 'x':"), "cannot assign to a read-only string");
    EXPECT_EQ(err("SearchSeqDb('A'):"), "DB must be assigned a database");
    EXPECT_EQ(err("GetEntryNumber(1):"), "DB must be assigned a database");
}

// ---------------------------------------------------------------------------
// Horspool and the tag search

// The k-gram report finds long shared stretches through those it kept on
// the same diagonal: the report is the plain walk's, character by
// character, whatever the length compared directly, n and k, on texts of
// random entries with copies, long duplicated entries, periodic entries and
// runs of one letter.
TEST_F(SeqDb, FrequentGramsAsThePlainWalk) {
    InitializeAP();  // the residue letters
    std::mt19937 g(77);
    const char *aa = "ACDEFGHIKLMNPQRSTVWY";
    auto db = [](const std::vector<std::string> &seqs) {
        std::string text;
        for (size_t k = 0; k < seqs.size(); k++)
            text += Entry("ID" + std::to_string(k), "P" + std::to_string(k), seqs[k]);
        return text;
    };
    const std::string long1 = RandomSeq(g, 700, aa), long2 = RandomSeq(g, 300, aa);
    std::string changed = long1;
    changed[350] = changed[350] == 'A' ? 'C' : 'A';
    std::string periodic;
    for (int i = 0; i < 90; i++) periodic += "ACCA"[i % 4];
    const std::vector<std::pair<const char *, std::string>> texts = {
        {"random with copies", ProteinDb(40, 5)},
        {"two identical entries", db({long1, long1})},
        {"three copies, one changed", db({long1, long2, changed, long1})},
        {"copies with other ends", db({long2 + "K", long2 + "L", "M" + long2, long2})},
        {"periodic", db({periodic, periodic.substr(3), "ACAACAACAACAACAAC", "CCACCCACCCACC"})},
        {"runs", db({std::string(300, 'A'), std::string(40, 'C'), std::string(120, 'A') + "C"})},
        {"DNA and RNA", db({"ACGUACGUACGUAAAAUUU", "ACGUACGUACGUAAAAUUU", "GGGGUUUUACGUAC"})},
    };
    const UINT plain = ~UINT(0);
    for (const auto &[what, text] : texts) {
        const std::string name = std::string("grams-") + std::to_string(&what - &texts[0].first);
        write(name, text);
        ininame[ININDB][1] = 0;
        const database *d = load(name);
        for (UINT n : {0u, 1u, 2u, 5u, 40u, 10000u})
            for (UINT k : {1u, 2u, 3u, 4u, 6u, 10u, 30u, 400u}) {
                captureOutput();
                ReportMostFrequentGrams(d, n, k, plain);
                const std::string want = output();
                // Every string reported is made of residues.
                EXPECT_EQ(want.find('<'), std::string::npos) << what << ", n " << n << ", k " << k;
                for (UINT direct : {0u, 1u, 2u, 3u, 5u, 8u, 64u}) {
                    captureOutput();
                    ReportMostFrequentGrams(d, n, k, direct);
                    ASSERT_EQ(output(), want) << what << ", n " << n << ", k " << k << ", direct " << direct;
                }
            }
    }
}

TEST(SeqDbSearch, HorspoolAgreesWithFind) {
    struct {
        const char *pat, *text;
        INT exact, folded;
    } cases[] = {
        {"", "abc", 0, 0},
        {"abcd", "abc", -1, -1},
        {"seq", "<SEQ>", -1, 1},
        {"SEQ", "<seq><SEQ>", 6, 1},
        {"\x81z", "a\x01z\x81z", 3, 3},  // bytes of 128 and above share slots
        {"aa", "baaa", 1, 1},
    };
    for (auto &c : cases) {
        INT m = INT(std::strlen(c.pat)), n = INT(std::strlen(c.text));
        EXPECT_EQ(CaseSearchString(c.pat, m, c.text, n), c.exact) << c.pat;
        EXPECT_EQ(SearchString(c.pat, m, c.text, n), c.folded) << c.pat;
    }
    std::mt19937 g(5);
    for (int k = 0; k < 2000; k++) {
        std::string text = RandomSeq(g, int(g() % 60), "abAB\x80\x81\xe1<");
        std::string pat = RandomSeq(g, int(g() % 4), "abAB\x80\x81\xe1<");
        size_t want = text.find(pat);
        EXPECT_EQ(CaseSearchString(pat.data(), INT(pat.size()), text.data(), INT(text.size())),
                  want == std::string::npos ? -1 : INT(want));
    }
}

TEST_F(SeqDb, SearchTagViewsAndShortContents) {
    struct {
        const char *tag, *text, *want;
        bool view;
    } cases[] = {
        {"ID", "x<ID>ABC</ID>", "ABC", true},
        {"ID", "x<ID>A</ID>", "A", false},
        {"ID", "x<ID></ID>", "", false},
        {"ID", "x<ID>ABC", "", false},
        {"ID", "<IDX>a</IDX><ID>bc</ID>", "bc", true},
    };
    for (auto &c : cases) {
        ALGEB t = CreateString(c.text);
        ALGEB r = SearchTag(naminstall(c.tag), STR(t)->t, INT(STR(t)->length));
        ASSERT_TRUE(isobj(r, TEXT));
        EXPECT_EQ(std::string(STR(r)->t, STR(r)->length), c.want) << c.text;
        EXPECT_EQ(LENGTH2(r) == 3 && STR(r)->t >= STR(t)->t && STR(r)->t < STR(t)->t + STR(t)->length,
                  c.view)
            << c.text;
    }
}

}  // namespace
