// Sequence databases on a generated protein database of about 110 MB
// (residues drawn with the usual amino-acid frequencies, every fifth entry
// a copy of an earlier one).  Measured in one run:
//   - the scan (PreProInput) of the text, in GB/s (goal: at least 1);
//   - the Pat index sort (PatSortFast) against libdivsufsort's suffix array
//     of the same text, with the ratio of their times (goal: at most 1.5);
//     the two orders are compared after timing;
//   - a whole ReadDb (scan, index build, companion files);
//   - Pat-index lookups (the search behind SearchSeqDb) per second;
//   - the peak resident memory.
// The database lives in a temporary directory (TMPDIR) and is removed at
// the end.  Usage: bench_seqdb [megabytes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <divsufsort.h>
#include "bench_random.h"
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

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

long PeakMB() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char **argv) {
    size_t mb = argc > 1 ? size_t(std::atol(argv[1])) : 110;
    VorlanBootstrap();
    w_unit = stdout;
    const char *td = std::getenv("TMPDIR");
    std::string tmpl = std::string(td != nullptr ? td : "/tmp") + "/vorlan-bench-seqdb-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    std::string dir = tmpl, path = dir + "/db";

    double t0 = Now();
    std::string text = Generate(mb << 20);
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::printf("database: %.1f MB, generated in %.1f s\n", double(text.size()) / 1e6, Now() - t0);

    // The scan, from the file (in the page cache after the write).
    std::vector<char> area(text.size() + 1);
    database d{};
    d.string = area.data();
    d.TotChars = text.size();
    int fd = open(path.c_str(), O_RDONLY);
    t0 = Now();
    PreProInput(fd, &d, 0);
    double tscan = Now() - t0;
    close(fd);
    std::printf("scan: %.3f s, %.2f GB/s (%lu entries, %lu residues)\n", tscan,
                double(text.size()) / tscan / 1e9, (unsigned long)d.TotEntries,
                (unsigned long)d.TotAA);

    // The index sort against libdivsufsort on the same text.
    std::vector<uint32_t> pat;
    pat.reserve(d.TotAA);
    {
        bool rec = false;
        for (UINT i = 0; i < d.TotChars; i++) {
            if (area[i] == '<' && std::strncmp(&area[i], "<SEQ>", 5) == 0) {
                i += 5;
                rec = true;
            }
            if (area[i] == '<')
                rec = false;
            else if (rec)
                pat.push_back(uint32_t(i));
        }
    }
    d.PatCache = pat.data();
    t0 = Now();
    PatSortFast(&d);
    double tsort = Now() - t0;
    std::vector<saidx_t> sa(text.size());
    t0 = Now();
    divsufsort((const sauchar_t *)text.data(), sa.data(), saidx_t(text.size()));
    double tdss = Now() - t0;
    std::printf("Pat index sort: %.2f s (%lu elements); libdivsufsort: %.2f s (%zu suffixes); "
                "ratio %.2f (goal <= 1.5)\n",
                tsort, (unsigned long)d.TotAA, tdss, text.size(), tsort / tdss);
    {
        std::vector<char> inseq(text.size(), 0);
        for (uint32_t p : pat) inseq[p] = 1;
        size_t k = 0;
        bool same = true;
        for (saidx_t p : sa)
            if (inseq[size_t(p)]) same = same && k < pat.size() && pat[k++] == uint32_t(p);
        std::printf("order equals libdivsufsort's: %s\n", same && k == pat.size() ? "yes" : "NO");
    }
    std::vector<saidx_t>().swap(sa);

    // Lookups: patterns of 3 to 10 residues taken from the text.
    std::vector<std::string> pats;
    for (int k = 0; k < 200000; k++) {
        uint32_t p = pat[Next() % pat.size()];
        pats.push_back(text.substr(p, 3 + Next() % 8));
    }
    t0 = Now();
    INT sum = 0;
    for (const std::string &p : pats) {
        INT f, l;
        SearchPatRange(&d, p.data(), UINT(p.size()), &f, &l);
        sum += l - f + 1;
    }
    double tlook = Now() - t0;
    std::printf("lookups: %.0f per second (%.1f occurrences each)\n", double(pats.size()) / tlook,
                double(sum) / double(pats.size()));
    std::free(d.EntryOffset);
    std::vector<uint32_t>().swap(pat);
    std::vector<char>().swap(area);

    // A whole load: scan, index, companion files.
    IniEnv.trap = 1;
    Environment = &IniEnv;
    t0 = Now();
    ReadDb(CreateString(path.c_str()));
    std::printf("ReadDb (scan, index build, map and index files): %.2f s\n", Now() - t0);
    std::printf("peak resident memory: %ld MB\n", PeakMB());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
