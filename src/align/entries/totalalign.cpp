// totalalign.cpp: TotalAlign, every local alignment between the two
// proteins around a match that reaches a goal without reusing a cell of a
// better one.  One forward pass keeps a byte of traceback per cell and,
// along each path, the candidate end it leads to; the ends are traced back
// best first, each trace erasing its cells, so that weaker alignments stop
// where they meet a stronger one.
#include "align/entries/alignbi.h"
#include "eval/dispatch.h"
#include "host/toplevel.h"
#include "seqdb/seqdb.h"
#include "text/codes.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace {

// Traceback codes: 0 a path's start (or a used cell), -128 a diagonal
// step, k in 1..127 a gap of k going up, -k a gap of k going left.  A gap
// of 128 or more does not fit a byte and ends the path.
constexpr int PATH_END = 0, PATH_MATCH = -128, MAXGAPCODE = 128;
constexpr INT MAXLEN = MAXSEQLEN - 1;

struct Endpoint {
    double simil;
    int i, j;
};

struct Cell {
    double simil;
    Endpoint *last;
};

bool AminoLetter(unsigned char c) {
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && ChartoPos[c] >= 0;
}

// The run of amino-acid letters around text offset off.
const char *ProteinAround(const database *d, INT off, const char *bad, INT *len) {
    if (off < 0 || off >= INT(d->TotChars)) userror(bad);
    const char *text = d->string, *p = text + off;
    while (p > text && AminoLetter((unsigned char)p[-1]) && AminoLetter((unsigned char)*p)) p--;
    INT n = 0;
    while (p + n < text + d->TotChars && AminoLetter((unsigned char)p[n])) n++;
    if (n > MAXLEN) userror("Sequence too long to align");
    *len = n;
    return p;
}

// Endpoints by decreasing similarity, with the partition scheme whose
// order of equal similarities the reported alignments depend on.
void SortBySimil(std::vector<Endpoint> &e, INT l, INT r) {
    while (l < r) {
        const double p = e[size_t((l + r) / 2)].simil;
        INT i = l, j = r;
        do {
            while (e[size_t(i)].simil > p) i++;
            while (p > e[size_t(j)].simil) j--;
            if (i <= j) {
                std::swap(e[size_t(i)], e[size_t(j)]);
                i++;
                j--;
            }
        } while (i <= j);
        if (i + j < l + r) {
            SortBySimil(e, l, j);
            l = i;
        } else {
            SortBySimil(e, i, r);
            r = j;
        }
    }
}

struct Pass {
    const DayMatrix *dm;
    const char *a, *b;
    INT la, lb, ipos;
    double goal;
    std::vector<int8_t> bt;  // (la + 1) x (lb + 1)
    std::deque<Endpoint> ends;
    int8_t &at(INT i, INT j) { return bt[size_t(i * (lb + 1) + j)]; }
    double sim(INT i, INT j) const {
        return dm->Simi[ChartoPos[(unsigned char)a[i - 1]] * dm->dim + ChartoPos[(unsigned char)b[j - 1]]];
    }
};

void Forward(Pass &p) {
    const double fd = p.dm->FixedDel, id = p.dm->IncDel;
    std::vector<Cell> M(size_t(p.lb) + 1, Cell{0, nullptr}), Da(size_t(p.lb) + 1, Cell{MINUSINF, nullptr});
    std::vector<INT> Dastart(size_t(p.lb) + 1, 0);
    for (INT i = 1; i <= p.la; i++) {
        PollLongSearch();  // a row of lb cells
        Cell left{0, nullptr};
        double Db = MINUSINF;
        INT Dbstart = 0;
        Endpoint *Dblast = nullptr;
        for (INT j = 1; j <= p.lb; j++) {
            // Gap in b (vertical).
            double t = Da[size_t(j)].simil + id, u = M[size_t(j)].simil + fd;
            if (u > t) {
                Da[size_t(j)].last = M[size_t(j)].last;
                Dastart[size_t(j)] = i - 1;
                t = u;
            }
            Da[size_t(j)].simil = t;
            double D = t;
            Endpoint *Dlast = Da[size_t(j)].last;
            INT code = i - Dastart[size_t(j)];
            if (code >= MAXGAPCODE) code = PATH_END;
            // Gap in a (horizontal).
            Db += id;
            if (left.simil + fd > Db) {
                Db = left.simil + fd;
                Dbstart = j - 1;
                Dblast = left.last;
            }
            if (Db > D) {
                D = Db;
                Dlast = Dblast;
                code = Dbstart - j;
                if (code <= -MAXGAPCODE) code = PATH_END;
            }
            // Match, never of a character with itself.
            if (j != i + p.ipos) {
                const double s = p.sim(i, j), M2 = s + M[size_t(j) - 1].simil;
                if (M2 > D) {
                    Endpoint *ep = M[size_t(j) - 1].last;
                    if (M2 >= p.goal && s > 0) {
                        if (ep == nullptr || ep->simil > M2) {
                            p.ends.push_back(Endpoint{});
                            ep = &p.ends.back();
                        }
                        *ep = Endpoint{M2, int(i), int(j)};
                    }
                    D = M2;
                    Dlast = ep;
                    code = PATH_MATCH;
                }
            }
            if (D < 0) {
                D = 0;
                Dlast = nullptr;
                code = PATH_END;
            }
            p.at(i, j) = int8_t(code);
            M[size_t(j) - 1] = left;
            left = Cell{D, Dlast};
        }
        M[size_t(p.lb)] = left;
    }
}

}  // namespace

ALGEB BiTotalAlign(ALGEB t, ALGEB functname) {
    if (nargs(t) != 3) CountError(functname, nargs(t));
    ALGEB mt = A(t[1]), dmo = A(t[2]);
    if (!isobj(mt, MATCH) || !isobj(dmo, DAYMATRIX) || !numeric(A(t[3]))) KindsError(functname);
    const DayMatrix *dm = DMP(dmo);
    if (dm->type != nullptr && textual(dm->type) && EqualText(dm->type, "Nucleotide"))
        userror("Total alignment not implemented for DNA");
    const double goal = DBL(A(t[3]));
    const database *d = CurrentDatabaseOrError();
    const Match *m = MATCHP(mt);

    Pass p;
    p.dm = dm;
    p.goal = goal;
    p.a = ProteinAround(d, m->Offset1, "offset1 in match is invalid", &p.la);
    p.b = ProteinAround(d, m->Offset2, "offset2 in match is invalid", &p.lb);
    p.ipos = p.a - p.b;
    p.bt.assign(size_t((p.la + 1) * (p.lb + 1)), int8_t(PATH_END));
    Forward(p);

    std::vector<Endpoint> ends(p.ends.begin(), p.ends.end());
    if (!ends.empty()) SortBySimil(ends, 0, INT(ends.size()) - 1);
    const double fd = dm->FixedDel, id = dm->IncDel;
    const char *text = d->string;
    std::vector<ALGEB> found;
    for (const Endpoint &e : ends) {
        INT i = e.i, j = e.j, si = 0, sj = 0;
        double run = 0, best = 0;
        while (p.at(i, j) != PATH_END) {
            const int code = p.at(i, j);
            p.at(i, j) = PATH_END;
            if (code == PATH_MATCH) {
                run += p.sim(i, j);
                i--;
                j--;
                if (run > best) {
                    best = run;
                    si = i;
                    sj = j;
                }
            } else {
                const INT k = code > 0 ? code : -code;
                if (code > 0) i -= k; else j -= k;
                run += fd + double(k - 1) * id;
            }
        }
        if (best < goal) continue;
        found.push_back(NewAlignMatch(best, INT(p.a + si - text), e.i - si, INT(p.b + sj - text),
                                      e.j - sj, dm->PamNumber));
    }
    ALGEB s = Newl1(INT(found.size()) + 1, EXPSEQ);
    for (size_t k = 0; k < found.size(); k++) s[k + 1] = I(found[k]);
    return New2(LIST, s);
}
