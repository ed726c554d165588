// Sequence databases on a generated protein database of about 100 MB
// (residues drawn with the usual amino-acid frequencies, every fifth entry
// a copy of an earlier one).  Measured in one run:
//   - the scan (PreProInput) of the text, in GB/s (goal: at least 1);
//   - the first load of the database (ReadDb: scan, Pat index build, map
//     and index files) against libdivsufsort's suffix array of the same
//     text, with the ratio of their times (goal: at most 1.2): elapsed
//     time, and processor time, which a shared machine disturbs less; each
//     figure is the best of two runs, the two programs taking turns.  The
//     index file is compared with libdivsufsort's order restricted to the
//     sequence positions;
//   - the peak resident memory of that load, against the text and the
//     index file together (what a sort in place of the index would hold);
//   - first loads of databases made of repeats: two identical entries of
//     100,000 to 1,000,000 residues (goal: 1,000,000 in under 5 s) and one
//     entry of a single letter repeated; GetMostFrequentGrams on the
//     identical entries (goal: 1,000,000 in under 5 s), against the plain
//     walk at 100,000;
//   - Pat-index lookups (the search behind SearchSeqDb) per second;
//   - reopening the database (map and index files kept) with the checks a
//     load makes of them, against the checks loads made before the index
//     check (entry tags, every index element inside the text), with the
//     ratio of their median times (goal: at most 1.5), on all the
//     processors the bench may use and on two; each figure is the median
//     of several reopenings taking turns, with their spread.
// Each load runs in a child process of its own, so that its peak memory is
// its own.  The databases live in a temporary directory (TMPDIR) and are
// removed at the end.  Usage: bench_seqdb [megabytes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <divsufsort.h>
#include "bench_random.h"
#include <fcntl.h>
#include <sched.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "seqdb/loadcheck.h"
#include "seqdb/repeats.h"
#include "seqdb/seqdb.h"

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BenchRandom Next;

// Background amino-acid frequencies (percent), in the order of the letters.
const char *const Letters = "ARNDCQEGHILKMFPSTWYV";
const double Freq[20] = {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                         9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87};

std::string Generate(size_t target) {
    char table[1024];
    double total = 0;
    for (double f : Freq) total += f;
    int k = 0;
    double acc = 0;
    for (int i = 0; i < 20; i++) {
        acc += Freq[i] / total * 1024;
        while (k < int(acc + 0.5) && k < 1024) table[k++] = Letters[i];
    }
    while (k < 1024) table[k++] = 'L';
    std::string out;
    out.reserve(target + 4096);
    std::vector<std::pair<size_t, size_t>> seqs;  // where earlier sequences lie
    for (size_t e = 0; out.size() < target; e++) {
        char head[128];
        std::snprintf(head, sizeof head, "<E><ID>ID%zu_BENCH</ID><AC>Q%zu;</AC><DE>protein %zu</DE><SEQ>",
                      e, e, e);
        out += head;
        size_t at = out.size();
        if (e % 5 == 4 && !seqs.empty()) {
            auto [from, len] = seqs[Next() % seqs.size()];
            out.append(out, from, len);
        } else {
            size_t len = 50 + Next() % 600;
            for (size_t i = 0; i < len; i++) out += table[Next() & 1023];
        }
        seqs.push_back({at, out.size() - at});
        out += "</SEQ></E>\n";
    }
    return out;
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

double MB(double bytes) { return bytes / (1 << 20); }

// The memory the process holds now, in MB.
long ResidentMB() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE) / (1 << 20);
}

double Seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double ProcessSeconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

// A first load of the database at path (its companion files removed first)
// in a child process: its elapsed and processor time and peak resident
// memory in MB; a negative time when the load failed.
struct Load {
    double seconds, cpu;
    long peakMB;
};
Load FirstLoad(const std::string &path) {
    std::filesystem::remove(path + ".map");
    std::filesystem::remove(path + ".tree");
    std::fflush(stdout);
    double t0 = Now();
    pid_t pid = fork();
    if (pid == 0) {
        try {
            ReadDb(CreateString(path.c_str()));
        } catch (const VorlanJump &) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return {-1, 0, 0};
    double t = Now() - t0;
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return {ok ? t : -1, Seconds(ru.ru_utime) + Seconds(ru.ru_stime), ru.ru_maxrss / 1024};
}

// Runs setup() and then timed() in a child process: the time timed() took,
// measured in the child, or a negative time when either failed (a user
// error, or false from timed).
template <class S, class T> double TimedInChild(S setup, T timed) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double t = -1;
        try {
            setup();
            double t0 = Now();
            if (timed()) t = Now() - t0;
        } catch (const VorlanJump &) {
            _exit(1);
        }
        _exit(t >= 0 && write(fds[1], &t, sizeof t) == ssize_t(sizeof t) ? 0 : 1);
    }
    close(fds[1]);
    double t = -1;
    if (read(fds[0], &t, sizeof t) != ssize_t(sizeof t)) t = -1;
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return t;
}

database *LoadInChild(const std::string &path) {
    ininame[ININDB][1] = 0;  // a database the parent loaded is not reused
    return DBP(ReadDb(CreateString(path.c_str())));
}

// A reopening of the database at path (its map and index files current), on
// the first two processors the bench may use when two, with the full checks
// or those of before.
double Reopen(const std::string &path, bool full, bool two) {
    auto setup = [&] {
        if (two) {
            cpu_set_t all, pair;
            CPU_ZERO(&pair);
            sched_getaffinity(0, sizeof all, &all);
            for (int c = 0, k = 0; c < CPU_SETSIZE && k < 2; c++)
                if (CPU_ISSET(c, &all)) {
                    CPU_SET(c, &pair);
                    k++;
                }
            sched_setaffinity(0, sizeof pair, &pair);
        }
        DbFullCompanionChecks = full;
    };
    return TimedInChild(setup, [&] { return LoadInChild(path) != nullptr; });
}

// GetMostFrequentGrams(n, k) on the database at path (its index built), its
// report thrown away: the fast walk, or the plain one.
double MostFrequentGrams(const std::string &path, UINT n, UINT k, bool plain) {
    const database *d = nullptr;
    auto setup = [&] {
        d = LoadInChild(path);
        w_unit = std::fopen("/dev/null", "w");
    };
    return TimedInChild(setup, [&] {
        ReportMostFrequentGrams(d, n, k, plain ? ~UINT(0) : GramsDirectLength);
        return true;
    });
}

// Reopenings with the full checks and with those of before, in turns; prints
// their medians, spreads and ratio.  The companion files must stay as they
// are (none rebuilt).
void ReopenFigures(const std::string &path, bool two) {
    constexpr int Rounds = 7;
    auto stamp = [&](const std::string &f) {
        struct stat st {};
        ::stat(f.c_str(), &st);
        return std::make_pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    auto tree = stamp(path + ".tree"), map = stamp(path + ".map");
    std::vector<double> full, before;
    for (int r = 0; r < Rounds; r++) {
        full.push_back(Reopen(path, true, two));
        before.push_back(Reopen(path, false, two));
    }
    std::sort(full.begin(), full.end());
    std::sort(before.begin(), before.end());
    bool kept = stamp(path + ".tree") == tree && stamp(path + ".map") == map;
    if (full[0] < 0 || before[0] < 0 || !kept) {
        std::printf("reopen FAILED (or rebuilt a companion file)\n");
        return;
    }
    double fm = full[Rounds / 2], bm = before[Rounds / 2];
    std::printf("reopen on %s: checks %.3f s (%.3f to %.3f), checks of before %.3f s (%.3f to "
                "%.3f); ratio %.2f (goal <= 1.5)\n",
                two ? "two processors" : "all processors", fm, full[0], full[Rounds - 1], bm,
                before[0], before[Rounds - 1], fm / bm);
}

std::string Entry(size_t k, const std::string &seq) {
    return "<E><ID>R" + std::to_string(k) + "</ID><SEQ>" + seq + "</SEQ></E>\n";
}

std::string RandomResidues(size_t len) {
    std::string s(len, 'A');
    for (char &c : s) c = Letters[Next() % 20];
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    size_t mb = argc > 1 ? size_t(std::atol(argv[1])) : 100;
    VorlanBootstrap();
    InitializeAP();  // the residue letters of the k-gram scan
    w_unit = stdout;
    IniEnv.trap = 1;
    Environment = &IniEnv;
    const char *td = std::getenv("TMPDIR");
    std::string tmpl = std::string(td != nullptr ? td : "/tmp") + "/vorlan-bench-seqdb-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    std::string dir = tmpl, path = dir + "/db";

    // The database file; the text is dropped before the loads fork, so that
    // the children start small.
    double t0 = Now();
    size_t size;
    {
        std::string text = Generate(mb << 20);
        size = text.size();
        WriteFile(path, text);
    }
    std::printf("database: %.1f MB, generated in %.1f s\n", double(size) / 1e6, Now() - t0);

    // The first load and libdivsufsort, in turns, twice each.
    long startMB = ResidentMB();
    Load best{1e30, 1e30, 0};
    double tdss = 1e30, cdss = 1e30;
    std::string text;
    std::vector<saidx_t> sa;
    for (int r = 0; r < 2; r++) {
        std::string().swap(text);
        std::vector<saidx_t>().swap(sa);
        Load l = FirstLoad(path);
        if (l.seconds < 0) {
            std::printf("first load FAILED\n");
            return 1;
        }
        best.seconds = std::min(best.seconds, l.seconds);
        best.cpu = std::min(best.cpu, l.cpu);
        best.peakMB = std::max(best.peakMB, l.peakMB);
        text = ReadFile(path);
        sa.resize(text.size());
        t0 = Now();
        double c0 = ProcessSeconds();
        divsufsort((const sauchar_t *)text.data(), sa.data(), saidx_t(text.size()));
        tdss = std::min(tdss, Now() - t0);
        cdss = std::min(cdss, ProcessSeconds() - c0);
    }
    std::string tree = ReadFile(path + ".tree");
    UINT aa = tree.size() / 4;
    std::printf("first load (scan, Pat index of %lu residues, map and index files): %.2f s; "
                "libdivsufsort: %.2f s (%zu suffixes); ratio %.2f (goal <= 1.2)\n",
                (unsigned long)aa, best.seconds, tdss, text.size(), best.seconds / tdss);
    std::printf("processor time: first load %.2f s, libdivsufsort %.2f s; ratio %.2f\n", best.cpu,
                cdss, best.cpu / cdss);
    std::printf("peak resident memory of the first load: %ld MB; text and index file: %.0f MB "
                "(the process holds %ld MB before it loads)\n",
                best.peakMB, MB(double(text.size() + tree.size())), startMB);
    {
        // Sequence positions are those between "<SEQ>" and the next "<".
        std::vector<char> inseq(text.size(), 0);
        bool rec = false;
        for (size_t i = 0; i < text.size(); i++) {
            if (text.compare(i, 5, "<SEQ>") == 0) {
                i += 5;
                rec = true;
            }
            if (text[i] == '<')
                rec = false;
            else if (rec)
                inseq[i] = 1;
        }
        const uint32_t *pat = (const uint32_t *)tree.data();
        size_t k = 0;
        bool same = true;
        for (saidx_t p : sa)
            if (inseq[size_t(p)]) same = same && k < aa && pat[k++] == uint32_t(p);
        std::printf("index file equals libdivsufsort's order: %s\n", same && k == aa ? "yes" : "NO");
    }
    std::vector<saidx_t>().swap(sa);

    // The scan, from the file (in the page cache).
    {
        std::vector<char> area(text.size() + 1);
        database d{};
        d.string = area.data();
        d.TotChars = text.size();
        int fd = open(path.c_str(), O_RDONLY);
        t0 = Now();
        PreProInput(fd, &d, 0);
        double tscan = Now() - t0;
        close(fd);
        std::free(d.EntryOffset);
        std::printf("scan: %.3f s, %.2f GB/s (%lu entries, %lu residues)\n", tscan,
                    double(text.size()) / tscan / 1e9, (unsigned long)d.TotEntries,
                    (unsigned long)d.TotAA);
    }

    // Lookups: patterns of 3 to 10 residues taken from the text, in the
    // index the loads left (mapped, not built again).
    {
        database *d = DBP(ReadDb(CreateString(path.c_str())));
        std::vector<std::string> pats;
        for (int k = 0; k < 200000; k++) {
            UINT p = DB_GetPatCache(d, Next() % d->TotAA);
            pats.push_back(text.substr(p, 3 + Next() % 8));
        }
        t0 = Now();
        INT sum = 0;
        for (const std::string &p : pats) {
            INT f, l;
            SearchPatRange(d, p.data(), UINT(p.size()), &f, &l);
            sum += l - f + 1;
        }
        double tlook = Now() - t0;
        std::printf("lookups: %.0f per second (%.1f occurrences each)\n",
                    double(pats.size()) / tlook, double(sum) / double(pats.size()));
    }
    std::string().swap(text);

    // Reopenings: the index the loads left, and its map.
    ReopenFigures(path, false);
    ReopenFigures(path, true);

    // Repeats.
    for (size_t len : {100000, 200000, 400000, 1000000}) {
        std::string seq = RandomResidues(len);
        WriteFile(path, Entry(0, seq) + Entry(1, seq));
        Load l = FirstLoad(path);
        std::printf("two identical entries of %zu residues: first load %.2f s%s\n", len, l.seconds,
                    len == 1000000 ? " (goal < 5 s)" : "");
        // The plain walk takes the square of the length: measured at the
        // shortest only (3 to 4 s; 128 s at the longest).
        double fast = MostFrequentGrams(path, 10, 8, false);
        std::printf("  GetMostFrequentGrams(10, 8): %.3f s", fast);
        if (len == 100000) {
            double plain = MostFrequentGrams(path, 10, 8, true);
            std::printf("; the plain walk %.2f s, ratio %.4f", plain, fast / plain);
        }
        std::printf("%s\n", len == 1000000 ? " (goal < 5 s)" : "");
    }
    for (size_t len : {100000, 200000, 1000000}) {
        WriteFile(path, Entry(0, std::string(len, 'A')));
        Load l = FirstLoad(path);
        std::printf("one entry of %zu times 'A': first load %.2f s\n", len, l.seconds);
    }

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
