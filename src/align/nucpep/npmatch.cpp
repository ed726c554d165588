// npmatch.cpp: NucPepMatch structures, their alignment in linear space, the
// aligned strings and the scored regions (built-ins 185, 216, 226).
//
// The alignment splits the peptide in two halves, runs a forward pass over
// the first and a backward pass over the second within a band around the
// middle, and joins the two last rows at the best column (or through a
// peptide gap that crosses the middle).  The halves are aligned the same
// way down to single residues; a stretch with exactly three bases per
// residue whose gapless score is good enough is taken as it is.  Every part
// must reach the score its parent expects of it, up to 2 units of rounding.
#include "core/All.h"
#include "align/nucpep/npmatch.h"
#include "align/matrices/daymatrix.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>


// Reads NucPepMatch call objects into a NucPepMatch bound to the texts of NucDB and PepDB, aligns
// the nucleotide stretch against the peptide stretch, and reads the recorded alignment back as two
// text lines or as scored regions. AlignNucPepMatch builds the integer matrix, takes six row
// arrays and runs NPAlignRecurse. NPAlignRecurse fills those rows with the forward and backward
// passes and recurses on the halves. At the leaves, NPnGap scores and encodes bases that have no
// residue, and NP1PepDP places a single codon. All gaps and introns are appended to the global
// npmatch in alignment order. DynProgNucPepString and NucPepRegions decode those lists through
// ReadAlignInfo.
typedef int64_t S64;

// Clamps a 64-bit score into int range, so sums kept in S64 saturate instead of wrapping when they
// are returned as int.
static inline int Sat(S64 v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v); }

// The match being aligned. AddPepGap, AddNucGap and NPnGap append to its three lists in
// left-to-right order, and NPAlignRecurse measures residue positions from its pep pointer.
NucPepMatch npmatch;

// Row arrays of the recursion, lNuc + 2 ints each, taken for one alignment.
static int *lastMF, *lastPF, *lastPFromF, *lastMB, *lastPB, *lastPFromB;

// ---------------------------------------------------------------------------
// Small helpers

bool NPPeptideMatrix(ALGEB dm) { return DMIsPeptide(dm) && DMP(dm)->dim >= 20; }

// The value of a global name (0 when unassigned).
static ALGEB GlobalValue(const char *name) { return A(naminstall(name)[1]); }

// True only for a NAME object whose stored text equals word exactly.
static bool NameIs(ALGEB x, const char *word) {
    return isobj(x, NAME) && std::strcmp((const char *)(x + 2), word) == 0;
}

// An integer argument: an immediate, or a number rounded to the nearest
// integer.
static INT IntArg(ALGEB x) {
    // Immediate integers pass through unchanged; other values are read as doubles and rounded to
    // the nearest integer.
    if (IMMINT(x)) return IMMVAL(x);
    double d = std::rint(DBL(x));
    // Out-of-range values are clamped to plus or minus 4e18 so the cast stays defined; a NaN fails
    // this test and gives the negative bound.
    if (!(d > -4.0e18)) return INT(-4000000000000000000LL);
    if (!(d < 4.0e18)) return INT(4000000000000000000LL);
    return INT(d);
}

// The text of a database, accepted when it is of the wanted kind: a
// peptide database has the type "Peptide", a nucleotide one any other.
static bool DbText(ALGEB db, bool peptide, const char **text, UINT *len) {
    // Anything that is not a database is rejected. The type may be a NAME or a TEXT; any other
    // kind of type counts as nucleotide.
    if (!isobj(db, DNAFILE)) return false;
    ALGEB t = DBP(db)->type;
    bool pep = false;
    if (isobj(t, NAME))
        pep = NameIs(t, "Peptide");
    else if (isobj(t, TEXT))
        pep = STR(t)->length == 7 && std::memcmp(STR(t)->t, "Peptide", 7) == 0;
    // A database of the wrong kind is refused here, so PepDB holding nucleotides fails just like a
    // missing database.
    if (pep != peptide) return false;
    *text = DBP(db)->string;
    *len = DBP(db)->TotChars;
    // A database of the right kind that has no text is still refused.
    return *text != nullptr;
}

// ---------------------------------------------------------------------------
// Reading a match

// The innermost pin of the running operation, nullptr in a call into the
// language.
static NPDatabasesPinned *NPPin = nullptr;

// Pins the current NucDB and PepDB and pushes itself onto a chain through outer. Pins must end in
// reverse order, because each destructor restores the pin it replaced.
NPDatabasesPinned::NPDatabasesPinned()
    : nuc(updategen(GlobalValue("NucDB"))), pep(updategen(GlobalValue("PepDB"))), outer(NPPin) {
    NPPin = this;
}
NPDatabasesPinned::~NPDatabasesPinned() { NPPin = outer; }
// Clears the pin, so GetNPMatch reads the globals again until the Suspend ends and puts the saved
// pin back.
NPDatabasesPinned::Suspend::Suspend() : saved(NPPin) { NPPin = nullptr; }
NPDatabasesPinned::Suspend::~Suspend() { NPPin = saved; }

// A match with an intron scoring procedure gets a copy of the matrix; otherwise dm itself is used.
ALGEB NPMatrixForCall(ALGEB dm, const NucPepMatch &m) { return m.IntronScoring != nullptr ? copyalg(dm) : dm; }

// Resets m, then reads its fields from the call's arguments. When the databases fit, points nuc
// and pep into their texts and cuts the lengths to valid characters. withSeq makes unusable
// databases an error instead of leaving the sequences unset.
void GetNPMatch(ALGEB npm, NucPepMatch *m, int withSeq) {
    *m = NucPepMatch{};
    if (!isobj(npm, FUNCTION) || !NameIs(A(npm[1]), "NucPepMatch"))
        userror("NucPepMatch parameter expected");

    const char *ntext = nullptr, *ptext = nullptr;
    UINT nlen = 0, plen = 0;
    // Inside a pinned operation the pinned databases are used, so a change to the globals made by
    // called code does not move the sequences.
    ALGEB ndb = NPPin != nullptr ? NPPin->nuc : GlobalValue("NucDB");
    ALGEB pdb = NPPin != nullptr ? NPPin->pep : GlobalValue("PepDB");
    bool nok = DbText(ndb, false, &ntext, &nlen);
    bool pok = DbText(pdb, true, &ptext, &plen);
    if (nok) updategen(ndb);
    if (pok) updategen(pdb);
    if (withSeq && !nok) userror("NucDB must be a nucleotide database");
    if (withSeq && !pok) userror("PepDB must be a peptide database");

    // n counts the arguments after the function name, and arg(k) is the k-th of them.
    INT n = LENGTH2(npm) - 2;
    auto arg = [npm](INT k) { return A(npm[k + 1]); };
    if (n < 2 || n > 11) userror("Invalid NucPepMatch format");
    // The two-argument form holds only the two offsets; every other field keeps its reset value.
    if (n == 2) {
        m->ofsNuc = IntArg(arg(1));
        m->ofsPep = IntArg(arg(2));
    } else {
        m->Sim = DBL(arg(1));
        m->ofsNuc = IntArg(arg(2));
        m->ofsPep = IntArg(arg(3));
        if (n >= 4) m->lNuc = IntArg(arg(4));
        if (n >= 5) m->lPep = IntArg(arg(5));
        if (n >= 6) m->PamNumber = DBL(arg(6));
        if (n >= 7) m->PamVariance = DBL(arg(7));
        if (n >= 8) {
            ALGEB f = arg(8);
            // 0 means no intron scoring. When the sequences are not needed, a textual value is
            // also taken as none instead of being an error.
            if (Eq(f, 0) || (!withSeq && textual(f)))
                m->IntronScoring = nullptr;
            else if (isobj(f, FUNCTION))
                m->IntronScoring = f;
            else
                userror("IntronScoring must be an unevaluated function call");
        }
        static const char *const what[3] = {"NucGaps must be a list", "PepGaps must be a list",
                                            "Introns must be a list"};
        ALGEB *lists[3] = {&m->nucGaps, &m->pepGaps, &m->introns};
        // Arguments 9, 10 and 11 are NucGaps, PepGaps and Introns. The EXPSEQ inside each list is
        // kept, not the list itself.
        for (INT k = 9; k <= n; k++) {
            ALGEB l = arg(k);
            if (!isobj(l, LIST)) userror(what[k - 9]);
            *lists[k - 9] = A(l[1]);
        }
    }

    // Without both databases the offsets are not checked and nuc and pep keep their reset values.
    if (!nok || !pok) return;
    // The stretches must start within their texts.
    if (m->ofsNuc < 0 || UINT(m->ofsNuc) > nlen || m->ofsPep < 0 || UINT(m->ofsPep) > plen)
        userror("NucPepMatch offset outside its database");
    m->nuc = const_cast<char *>(ntext) + m->ofsNuc;
    m->pep = const_cast<char *>(ptext) + m->ofsPep;
    // A length of 0 means as far as the text allows, and a negative length gives 0. In every case
    // the stretch stops at the first character the codes reject. Example: lNuc 10 with an invalid
    // byte at index 4 gives lNuc 4.
    INT availN = INT(nlen) - m->ofsNuc, availP = INT(plen) - m->ofsPep;
    INT k = 0;
    if (m->lNuc >= 0)
        while (k < availN && (m->lNuc == 0 || k < m->lNuc) && BToInt(m->nuc[k]) >= 0) k++;
    m->lNuc = k;
    k = 0;
    if (m->lPep >= 0)
        while (k < availP && (m->lPep == 0 || k < m->lPep) && AToInt(m->pep[k]) >= 0) k++;
    m->lPep = k;
}

// Rejects matches whose lengths exceed the fixed sequence limits.
static void CheckLengths(const NucPepMatch &m) {
    if (m.lNuc > MAXDNALEN || m.lPep > MAXSEQLEN) {
        std::snprintf(estr, ESTRSIZE, "Sequences are longer than %d bases/%d amino acids",
                      int(MAXDNALEN), int(MAXSEQLEN));
        userror(estr);
    }
}

// ---------------------------------------------------------------------------
// Recording gaps and introns

static ALGEB NewRange(INT a, INT b) { return New3(RANGE, IMM(a), IMM(b)); }

// Peptide gaps arrive in increasing order. A gap that starts right after the last recorded one
// extends it: last 5..7 plus 8..9 becomes 5..9.
void AddPepGap(INT from, INT to) {
    ALGEB s = npmatch.pepGaps;
    INT n = LENGTH2(s) - 1;
    if (n > 0) {
        ALGEB last = A(s[n]);
        if (IMMVAL(A(last[2])) == from - 1) {
            last[2] = I(IMM(to));
            return;
        }
    }
    // Only a non-empty range is appended when no merge happens.
    if (to >= from) npmatch.pepGaps = Append2(s, NewRange(from, to));
}

// Nucleotide gaps are never merged. A second bound of -1 or -2 stands for an incomplete codon of 2
// or 1 bases that begins at from.
void AddNucGap(INT from, INT to) { npmatch.nucGaps = Append2(npmatch.nucGaps, NewRange(from, to)); }

// Reverses the entries from index from to the end. The tracebacks append from the last base
// backwards, so this restores left-to-right order.
static void ReverseTail(ALGEB s, INT from) {
    INT lo = from, hi = LENGTH2(s) - 1;
    for (; lo < hi; lo++, hi--) std::swap(s[lo], s[hi]);
}

// Scores n bases aligned to no residue, as gaps and introns starting after nucOfs. With encode
// set, also appends the ranges, using 1-based positions. Without intron scoring the bases form one
// gap, for example n 4 scores Fn + 3 In. M and Mpos are static so that their storage is reused
// between calls.
int NPnGap(INT nucOfs, INT n, int encode) {
    if (n <= 0) return 0;
    const NPIntMatrix &im = NP_im;
    if (im.alpha == nullptr) {
        if (encode) AddNucGap(nucOfs + 1, nucOfs + n);
        return Sat(S64(im.Fn) + (n - 1) * S64(im.In));
    }
    const int la = im.lalpha, lo = im.lomega;
    const S64 Fn = im.Fn, In = im.In;
    // M[k]: best score of bases 0..k; Mpos[k] < 0: it ends in a gap that
    // starts at base ~Mpos[k], else in an intron that starts at Mpos[k].
    static std::vector<S64> M;
    static std::vector<INT> Mpos;
    M.resize(size_t(n));
    Mpos.resize(size_t(n));
    // Ib and Ipos are rings indexed through Circular. They hold the best intron state ending at
    // each recent base and the start of that intron.
    S64 Ib[MAXINTRONMINLEN];
    INT Ipos[MAXINTRONMINLEN];
    for (int k = 0; k < MAXINTRONMINLEN; k++) {
        Ib[k] = Min;
        Ipos[k] = 0;
    }
    auto Mat = [&](INT k) -> S64 { return k < 0 ? 0 : M[size_t(k)]; };
    // The first la bases cannot hold a whole donor part, so they can only be one gap from base 0.
    for (INT k = 0; k < n && k < la; k++) {
        M[k] = Fn + k * In;
        Mpos[k] = ~INT(0);
    }
    // Base la-1 is the first one where an intron can be entered, with its donor part covering
    // bases 0..la-1.
    if (n >= la) {
        Ib[Circular(la - 1)] = im.alpha[nucOfs];
        Ipos[Circular(la - 1)] = 0;
    }
    S64 G = 0;
    INT gstart = 0;
    for (INT k = la; k < n; k++) {
        INT p = nucOfs + k;
        // The intron in progress through base k: continued, or entered with
        // its donor part ending at k.
        S64 cont = Ib[Circular(k - 1)] + im.delta[p];
        // Entering here makes the donor part cover bases k-la+1..k, after the best alignment of
        // the bases before it.
        S64 enter = Mat(k - la) + im.alpha[p - la + 1];
        if (cont > enter) {
            Ib[Circular(k)] = cont;
            Ipos[Circular(k)] = Ipos[Circular(k - 1)];
        } else {
            Ib[Circular(k)] = enter;
            Ipos[Circular(k)] = k - la + 1;
        }
        // Before la+lo-1 no intron can have ended, because it needs its donor part and its
        // acceptor part, so only the leading gap from base 0 grows.
        if (k < la + lo - 1) {
            M[k] = M[k - 1] + In;
            Mpos[k] = ~INT(0);
            continue;
        }
        // G starts as the leading gap, so from here on it is the best alignment that ends in a gap
        // at k.
        if (k == la + lo - 1) {
            G = M[k - 1];
            gstart = 0;
        }
        // Opening a gap after the best alignment of 0..k-1 wins ties over extending the current
        // gap.
        if (M[k - 1] + Fn >= G + In) {
            G = M[k - 1] + Fn;
            gstart = k;
        } else {
            G += In;
        }
        // An intron ends at k with its acceptor part on the last lo bases, so its state is taken
        // lo bases back. On a tie the intron is chosen over the gap.
        S64 iend = Ib[Circular(k - lo)] + im.omega[p];
        if (G > iend) {
            M[k] = G;
            Mpos[k] = ~gstart;
        } else {
            M[k] = iend;
            Mpos[k] = Ipos[Circular(k - lo)];
        }
    }
    S64 result = M[n - 1];
    if (encode) {
        INT g0 = LENGTH2(npmatch.nucGaps), i0 = LENGTH2(npmatch.introns);
        // Walks the back pointers from the last base. An entry of ~s is a gap over bases s..k, any
        // other value is an intron starting there, scored as M[k] - M[s-1] scaled back by Factor.
        for (INT k = n - 1; k >= 0;) {
            INT s = Mpos[k] < 0 ? ~Mpos[k] : Mpos[k];
            if (Mpos[k] < 0) {
                AddNucGap(nucOfs + s + 1, nucOfs + k + 1);
            } else {
                double score = double(M[k] - Mat(s - 1)) / im.Factor;
                ALGEB e = New2(LIST, New3(EXPSEQ, NewNumber(score),
                                          NewRange(nucOfs + s + 1, nucOfs + k + 1)));
                npmatch.introns = Append2(npmatch.introns, e);
            }
            k = s - 1;
        }
        ReverseTail(npmatch.nucGaps, g0);
        ReverseTail(npmatch.introns, i0);
    }
    return Sat(result);
}

// ---------------------------------------------------------------------------
// One residue against a stretch of bases

namespace {

// A cell of the single-residue row: the state scores (64 bits, like the
// passes: intron scores near -2^29 are added to values near Min) and the
// 1-based positions of the codon bases read so far (NoFrom: none).
struct SprintCell {
    S64 c[TotCosts];
    int from0[3];
    int from1A[MaxBase + 1];      // Cost1 + x, then XCost1
    int from2A[MaxPair + 1];      // Cost2 + p, then XCost2
    int from2B[MaxPair + 1];
};

// Every state starts unreachable (Min), with no base positions recorded.
void InitCell(SprintCell &s) {
    for (S64 &v : s.c) v = Min;
    for (int &f : s.from0) f = NoFrom;
    for (int &f : s.from1A) f = NoFrom;
    for (int &f : s.from2A) f = NoFrom;
    for (int &f : s.from2B) f = NoFrom;
}

// The value of state st of cell src (score and positions) into dst.
inline void Take(SprintCell &dst, const SprintCell &src, int st, S64 v) {
    // Copies the score together with only the position fields that belong to state st. Cost0
    // carries all three codon bases, the first-base states one, and the pair states two.
    dst.c[st] = v;
    if (st == Cost0) {
        for (int k = 0; k < 3; k++) dst.from0[k] = src.from0[k];
    } else if (st < Cost2) {
        dst.from1A[st - Cost1] = src.from1A[st - Cost1];
    } else {
        dst.from2A[st - Cost2] = src.from2A[st - Cost2];
        dst.from2B[st - Cost2] = src.from2B[st - Cost2];
    }
}

}  // namespace

// Places one residue, given by its similarity row, as one codon among lNuc bases. Gaps and introns
// may fall before, between and after the codon bases. Returns the score and sets pos to the
// 0-based codon base positions. Mb and Jb are rings of cells, and N carries the running gap state
// from column to column.
int NP1PepDP(const char *nuc, INT nucOfs, INT lNuc, const int *similRow, int *pos) {
    const NPIntMatrix &im = NP_im;
    const S64 In = im.In, Fn = im.Fn;
    const int la = im.lalpha, lo = im.lomega;
    // Row 0: the bases before the residue aligned to nothing.
    static std::vector<int> row0;
    row0.resize(size_t(lNuc + 2));
    InitlastM(row0.data(), nucOfs, lNuc, 0);

    static SprintCell Mb[MAXINTRONMINLEN], Jb[MAXINTRONMINLEN];
    SprintCell N;
    InitCell(N);
    // The columns before the first that the recurrence reads.
    for (INT c = 1 - std::max(la, lo); c <= 0; c++) {
        InitCell(Mb[Circular(c)]);
        InitCell(Jb[Circular(c)]);
    }
    // With no bases read, the only way to finish the residue is to delete it, at cost Fp.
    Mb[Circular(0)].c[Cost0] = im.Fp;

    for (INT j = 1; j <= lNuc; j++) {
        int b = NPBaseCode(nuc[j - 1]);
        // Without intron scoring, the intron moves get NPLOWSCORE, and entering an intron needs at
        // least la bases.
        S64 al = NPLOWSCORE, de = 0, om = NPLOWSCORE;
        if (im.alpha != nullptr) {
            if (j >= la) al = im.alpha[nucOfs + j - la];
            de = im.delta[nucOfs + j - 1];
            om = im.omega[nucOfs + j - 1];
        }
        SprintCell &Mc = Mb[Circular(j)];
        const SprintCell &Mp = Mb[Circular(j - 1)], &Ma = Mb[Circular(j - la)];
        SprintCell &Jc = Jb[Circular(j)];
        const SprintCell &Jp = Jb[Circular(j - 1)], &Jo = Jb[Circular(j - lo)];
        InitCell(Mc);

        // Gaps and introns in every state: a gap opens only when strictly
        // better than extending one, an intron is entered only when
        // strictly better than continuing one.
        for (int s = 0; s < TotCosts; s++) {
            // Done for every state, so a gap or intron can sit before the codon, or between any
            // two of its bases, or after it.
            S64 ext = N.c[s] + In, open = Mp.c[s] + Fn;
            if (open > ext)
                Take(N, Mp, s, open);
            else
                N.c[s] = ext;
            S64 cont = Jp.c[s] + de, enter = Ma.c[s] + al;
            if (enter > cont)
                Take(Jc, Ma, s, enter);
            else
                Take(Jc, Jp, s, cont);
        }
        // An intron end replaces the gap value only when strictly better.
        for (int s = 0; s < TotCosts; s++) {
            Take(Mc, N, s, N.c[s]);
            S64 iend = Jo.c[s] + om;
            if (iend > Mc.c[s]) Take(Mc, Jo, s, iend);
        }
        // Codon completions, lowest pair first, each only when strictly
        // better.
        for (int x = 0; x < 4; x++)
            for (int y = 0; y < 4; y++) {
                int p = 4 * x + y;
                // A known third base selects the codon's amino acid through CodonToA at 16x+4y+b.
                // An unknown third base uses endXGenCode of the pair instead.
                int c = b <= 3 ? CodonToA[16 * x + 4 * y + b] : im.endXGenCode[p];
                S64 v = Mp.c[Cost2 + p] + similRow[c];
                if (v > Mc.c[Cost0]) {
                    Mc.c[Cost0] = v;
                    Mc.from0[0] = Mp.from2A[p];
                    Mc.from0[1] = Mp.from2B[p];
                    Mc.from0[2] = int(j);
                }
            }
        // A codon whose first two bases include an unknown one completes with no similarity added.
        if (Mp.c[XCost2] > Mc.c[Cost0]) {
            Mc.c[Cost0] = Mp.c[XCost2];
            Mc.from0[0] = Mp.from2A[MaxPair];
            Mc.from0[1] = Mp.from2B[MaxPair];
            Mc.from0[2] = int(j);
        }
        // Second base, only when strictly better.
        auto second = [&](int to, int fromState, int fromIdx) {
            if (Mp.c[fromState] > Mc.c[Cost2 + to]) {
                Mc.c[Cost2 + to] = Mp.c[fromState];
                Mc.from2A[to] = Mp.from1A[fromIdx];
                Mc.from2B[to] = int(j);
            }
        };
        // A known second base b moves first-base state x to pair 4x+b. An unknown second base
        // sends every first base, and the unknown first base, to the pair slot MaxPair.
        if (b <= 3)
            for (int x = 0; x < 4; x++) second(4 * x + b, Cost1 + x, x);
        else
            for (int x = 0; x < 4; x++) second(MaxPair, Cost1 + x, x);
        second(MaxPair, XCost1, MaxBase);
        // First base: a codon starts when at least as good.
        int f = b <= 3 ? b : MaxBase;
        int fs = b <= 3 ? Cost1 + b : XCost1;
        // A codon may start at any base after the row-0 prefix. Ties favour the later start.
        if (S64(row0[j]) >= Mc.c[fs]) {
            Mc.c[fs] = row0[j];
            Mc.from1A[f] = int(j);
        }
    }
    const SprintCell &last = Mb[Circular(lNuc)];
    // A position is negative when no codon was completed.
    for (int k = 0; k < 3; k++) pos[k] = last.from0[k] - 1;
    return Sat(last.c[Cost0]);
}

// ---------------------------------------------------------------------------
// The recursion

static int ResidueCode(char ch) {
    // Codes outside 0..20 fall onto row 20 of the similarity matrix.
    int a = AToInt(ch);
    return a < 0 || a > 20 ? 20 : a;
}

// The single residue pep[0] against lNuc >= 1 bases.
static void AlignOneResidue(const char *nuc, INT nucOfs, INT lNuc, const char *pep, INT pepPos,
                            int *expected) {
    const NPIntMatrix &im = NP_im;
    int pos[3];
    int res = NP1PepDP(nuc, nucOfs, lNuc, im.Sim[ResidueCode(pep[0])], pos);
    auto recordCodon = [&]() {
        NPnGap(nucOfs, pos[0], 1);
        NPnGap(nucOfs + pos[0] + 1, pos[1] - pos[0] - 1, 1);
        NPnGap(nucOfs + pos[1] + 1, pos[2] - pos[1] - 1, 1);
        NPnGap(nucOfs + pos[2] + 1, lNuc - pos[2] - 1, 1);
    };
    // The codon placement is used when it is found and reaches the expected score.
    if (pos[0] >= 0 && res >= *expected) {
        recordCodon();
        return;
    }
    // The residue deleted, or aligned to an incomplete codon of one or two
    // bases at either end.
    INT m = std::min<INT>(lNuc, 2);
    INT alts[5][2];
    int nalt = 0;
    // The alternatives are tried in order: a 2-base then 1-base incomplete codon at the start, a
    // plain deletion, then a 1-base then 2-base incomplete codon at the end. At most two bases are
    // used, and fewer when lNuc is 1.
    for (INT before = m; before >= 1; before--) alts[nalt][0] = before, alts[nalt++][1] = 0;
    alts[nalt][0] = 0, alts[nalt++][1] = 0;
    for (INT after = 1; after <= m; after++) alts[nalt][0] = 0, alts[nalt++][1] = after;
    auto score = [&](int k) {
        INT before = alts[k][0], after = alts[k][1];
        // The residue's gap Fp plus the remaining bases' score, less In for each base of the
        // incomplete codon. Example: lNuc 5, before 2 scores NPnGap over bases 3..5 + Fp - 2 In.
        return S64(NPnGap(nucOfs + before, lNuc - before - after, 0)) + im.Fp -
               (before + after) * S64(im.In);
    };
    auto record = [&](int k) {
        INT before = alts[k][0], after = alts[k][1];
        // before-3 gives -1 or -2, the encoding of an incomplete codon of 2 or 1 bases.
        if (before > 0) AddNucGap(nucOfs + 1, before - 3);
        NPnGap(nucOfs + before, lNuc - before - after, 1);
        if (after > 0) AddNucGap(nucOfs + lNuc - after + 1, after - 3);
        // An incomplete codon already stands for the residue, so a peptide gap is recorded only
        // for a plain deletion.
        if (before == 0 && after == 0) AddPepGap(pepPos + 1, pepPos + 1);
    };
    S64 best = 0;
    int bestk = -1;
    for (int k = 0; k < nalt; k++) {
        S64 sc = score(k);
        // The first alternative that reaches expected is taken, and expected is raised to its
        // score.
        if (sc >= *expected) {
            *expected = Sat(sc);
            record(k);
            return;
        }
        if (bestk < 0 || sc > best) best = sc, bestk = k;
    }
    // Nothing reaches the expected score: the best way found must come
    // within the rounding allowance, and is recorded, so that every residue
    // of the match is accounted for.
    if (pos[0] >= 0 && S64(res) >= best) {
        NPCheckExpected(res, expected);
        recordCodon();
        return;
    }
    NPCheckExpected(Sat(best), expected);
    record(bestk);
}

// Aligns nuc (lNuc bases from nucOfs) with pep (lPep residues) so that the score reaches
// *expected, and appends the gaps and introns in order. *expected is updated to the score reached.
// Uses the shared row arrays, which hold only the latest passes, so each recursive call starts
// only after its parent has read the values it needs from the rows.
void NPAlignRecurse(const char *nuc, INT nucOfs, INT lNuc, const char *pep, INT lPep,
                    int *expected) {
    const NPIntMatrix &im = NP_im;
    const S64 Fp = im.Fp, Ip = im.Ip, In = im.In;
    if (lPep == 0) {
        NPCheckExpected(NPnGap(nucOfs, lNuc, 1), expected);
        return;
    }
    // The 1-based peptide gap positions are counted from the start of the whole match.
    INT pepPos = pep - npmatch.pep;  // residues of the match before pep
    if (lNuc == 0) {
        AddPepGap(pepPos + 1, pepPos + lPep);
        // All residues are deleted as one gap: Fp for the first, Ip for each further one.
        NPCheckExpected(Sat(Fp + (lPep - 1) * Ip), expected);
        return;
    }
    // A gapless codon alignment records nothing, so it is kept whenever its sum suffices. Codons
    // with an unknown first or second base add 0.
    if (lNuc == 3 * lPep) {
        // Codon by codon, without gaps.
        S64 sum = 0;
        for (INT r = 0; r < lPep; r++) {
            int b1 = NPBaseCode(nuc[3 * r]), b2 = NPBaseCode(nuc[3 * r + 1]);
            int b3 = NPBaseCode(nuc[3 * r + 2]);
            if (b1 > 3 || b2 > 3) continue;
            int c = b3 <= 3 ? CodonToA[16 * b1 + 4 * b2 + b3] : im.endXGenCode[4 * b1 + b2];
            sum += im.Sim[ResidueCode(pep[r])][c];
        }
        if (sum >= *expected) {
            *expected = Sat(sum);
            return;
        }
    }
    if (lPep == 1) {
        AlignOneResidue(nuc, nucOfs, lNuc, pep, pepPos, expected);
        return;
    }

    // The forward half takes the smaller share, for example lPep 5 splits into 2 and 3.
    const INT lPepF = lPep / 2, lPepB = lPep - lPepF;
    // W columns at each end are left out of the join. Example: lNuc 30, lPep 10 gives w 1, W 14,
    // and joins only at j 14..16. Each retry doubles w until W is 0.
    INT w = std::llabs(lNuc - 3 * lPep) + 1;
    for (;;) {
        const INT W = std::max<INT>(0, lNuc / 2 - w);
        NPForwardDP(nuc, nucOfs, lNuc - W, pep, lPepF, W, nullptr, lastMF, lastPF, lastPFromF);
        NPBackwardsDP(nuc + W, nucOfs + W, lNuc - W, pep + lPepF, lPepB, W, nullptr, lastMB,
                      lastPB, lastPFromB);
        for (int tries = 0;; tries++) {
            // The halves joined at column j.
            S64 best = 0;
            INT bj = -1;
            for (INT j = W; j <= lNuc - W; j++) {
                // The rows are indexed by the number of bases plus one: the forward score of bases
                // 0..j-1 plus the backward score of the other lNuc-j bases. Ties keep the lowest
                // j.
                S64 v = S64(lastMF[j + 1]) + lastMB[lNuc - j + 1];
                if (bj < 0 || v > best) best = v, bj = j;
            }
            if (best >= *expected) {
                int eL = lastMF[bj + 1], eR = lastMB[lNuc - bj + 1];
                *expected = Sat(best);
                // Each half must reach its own row value, so the two scores add up to the joined
                // score.
                NPAlignRecurse(nuc, nucOfs, bj, pep, lPepF, &eL);
                NPAlignRecurse(nuc + bj, nucOfs + bj, lNuc - bj, pep + lPepF, lPepB, &eR);
                return;
            }
            // A peptide gap across the middle.
            S64 bestP = 0;
            INT pj = -1;
            for (INT j = W; j <= lNuc - W; j++) {
                S64 v = S64(lastPF[j + 1]) + lastPB[lNuc - j + 1];
                if (pj < 0 || v > bestP) bestP = v, pj = j;
            }
            // Each half's peptide gap paid its own opening Fp. Joining them into one gap turns one
            // opening into an extension. Example: 2+1 residues score Fp+Ip+Fp, which plus Ip-Fp
            // gives Fp+2Ip.
            bestP += Ip - Fp;
            if (bestP >= *expected) {
                const INT j = pj;
                const S64 pf = lastPF[j + 1], pb = lastPB[lNuc - j + 1];
                const int fromF = lastPFromF[j + 1], fromB = lastPFromB[lNuc - j + 1];
                *expected = Sat(bestP);
                // fromF is the number of first-half residues before the gap. The low bits of fromB
                // count the second-half residues after it. The high bits give k, the bases (1 or
                // 2) of an incomplete codon at column j that stands for the gap's last residue.
                INT dellenF = lPepF - fromF, dellenB = lPepB - (fromB & NUCINSMASK);
                INT k = fromB >> NUCINSBIT;
                if (dellenF < 1 || dellenF > lPepF || dellenB < 1 || dellenB > lPepB ||
                    lNuc - j - k < 0)
                    userror("AlignNucPepMatch assertion failed");
                // The left part is expected to reach its row score without its share of the gap.
                int eL = Sat(pf - Fp - (dellenF - 1) * Ip);
                NPAlignRecurse(nuc, nucOfs, j, pep, lPepF - dellenF, &eL);
                INT Y = pepPos + lPepF;
                if (k == 0) {
                    AddPepGap(Y - dellenF + 1, Y + dellenB);
                } else {
                    AddPepGap(Y - dellenF + 1, Y + dellenB - 1);
                    AddNucGap(nucOfs + j + 1, k - 3);
                }
                // The right part's expectation leaves out its gap share and adds back the In
                // charged for each incomplete-codon base, as in AlignOneResidue.
                int eR = Sat(pb - Fp - (dellenB - 1) * Ip + k * In);
                NPAlignRecurse(nuc + j + k, nucOfs + j + k, lNuc - j - k, pep + lPepF + dellenB,
                               lPepB - dellenB, &eR);
                return;
            }
            // With a narrowed band, the search is widened and the passes are run again.
            if (W != 0) break;
            // The whole width was searched: what is reachable must come
            // within the rounding allowance of what was expected.
            if (tries > 0) userror("AlignNucPepMatch assertion failed");
            NPCheckExpected(Sat(std::max(best, bestP)), expected);
        }
        w *= 2;
    }
}

// ---------------------------------------------------------------------------
// Built-in 185

ALGEB AlignNucPepMatch(ALGEB npm, ALGEB dm) {
    // Reads the match with its sequences, checks that the matrix's PAM distance is within 0.5 of
    // the match's, and builds the integer scoring. Then aligns and returns a new match call that
    // carries the reached score and the three lists.
    NucPepMatch m;
    GetNPMatch(npm, &m, 1);
    CheckLengths(m);
    if (std::fabs(m.PamNumber - DMP(dm)->PamNumber) > 0.5)
        userror("incomplete or incorrect NucPepMatch information");
    // The intron scoring procedure may run statements (and a collection).
    updategen(npm);
    updategen(dm);
    dm = NPMatrixForCall(dm, m);
    ALGEB scores = GetIntronScoring(&m, DMP(dm)->PamNumber);
    MakeIntMatrix(dm, scores);
    // npmatch starts with empty lists, which the recursion fills.
    npmatch = m;
    npmatch.nucGaps = Newl1(1, EXPSEQ);
    npmatch.pepGaps = Newl1(1, EXPSEQ);
    npmatch.introns = Newl1(1, EXPSEQ);

    // Each block holds lNuc + 2 ints, at two ints to a word rounded up, plus the word skipped at
    // its front.
    const INT words = (m.lNuc + 2 + 1) / 2 + 1;
    ALGEB blocks[6];
    int **rows[6] = {&lastMF, &lastPF, &lastPFromF, &lastMB, &lastPB, &lastPFromB};
    for (int k = 0; k < 6; k++) {
        blocks[k] = Newl1(words, GARBAGE);
        *rows[k] = (int *)(blocks[k] + 1);
    }

    // The expected score is Factor times (Sim - 0.06), less one unit per residue, truncated.
    // Example: Factor 100, Sim 50, lPep 200 gives 4794.
    double e = std::trunc(NP_im.Factor * (m.Sim - 0.06) - double(m.lPep));
    // Clamped to plus or minus 2e9; a NaN takes the lower bound.
    int expected = !(e > -2.0e9) ? -2000000000 : e > 2.0e9 ? 2000000000 : int(e);
    NPAlignRecurse(npmatch.nuc, 0, m.lNuc, npmatch.pep, m.lPep, &expected);

    // The blocks are released in the reverse order of their allocation, and the row pointers are
    // cleared.
    for (int k = 5; k >= 0; k--) {
        release(blocks[k], words);
        *rows[k] = nullptr;
    }
    DisposeADO();

    ALGEB r = Newl1(13, FUNCTION);
    r[1] = npm[1];
    // The Sim slot gets the reached score, scaled back by Factor.
    r[2] = I(NewNumber(double(expected) / NP_im.Factor));
    INT n = LENGTH2(npm) - 2;
    for (INT k = 2; k <= 8; k++) r[k + 1] = I(IMM(0));
    // A two-argument match has only the offsets, so they move to the slots after Sim. Unset slots
    // among 2..8 stay 0.
    if (n == 2) {
        r[3] = npm[2];
        r[4] = npm[3];
    } else {
        for (INT k = 2; k <= 8 && k <= n; k++) r[k + 1] = npm[k + 1];
    }
    r[10] = I(New2(LIST, npmatch.nucGaps));
    r[11] = I(New2(LIST, npmatch.pepGaps));
    r[12] = I(New2(LIST, npmatch.introns));
    return r;
}

// t[1] is the match and t[2] the matrix, which must be a peptide matrix of at least 20 letters.
ALGEB BiAlignNucPepMatch(ALGEB t, ALGEB functname) {
    (void)functname;
    ALGEB dm = A(t[2]);
    if (!NPPeptideMatrix(dm)) userror("NPSprintMatches requires a peptide DM");
    return AlignNucPepMatch(A(t[1]), dm);
}

// ---------------------------------------------------------------------------
// Alignment information

void NPAlignMisfit() { userror("NucPepMatch alignment information does not fit its sequences"); }

// Accepts an immediate integer, or a NUMBER with an integral value within plus or minus 4e18.
static bool IntValue(ALGEB x, INT *v) {
    if (IMMINT(x)) {
        *v = IMMVAL(x);
        return true;
    }
    if (!isobj(x, NUMBER) || NUM(x) != std::rint(NUM(x)) || std::fabs(NUM(x)) > 4.0e18)
        return false;
    *v = INT(NUM(x));
    return true;
}

static bool RangeOf(ALGEB x, NPSpan *s) {
    return isobj(x, RANGE) && IntValue(A(x[1]), &s->a) && IntValue(A(x[2]), &s->b);
}

// Checks and copies the three lists into spans. A nucleotide gap may end at -1 or -2, the
// incomplete-codon encoding. Peptide gaps and introns need a start of at least 1 and no reversed
// range. An intron entry is a list of a number and a range.
void ReadAlignInfo(const NucPepMatch &m, NPAlignInfo &ai) {
    ai.nucGaps.clear();
    ai.pepGaps.clear();
    ai.introns.clear();
    if (m.nucGaps != nullptr)
        for (INT k = 1; k < LENGTH2(m.nucGaps); k++) {
            NPSpan s;
            if (!RangeOf(A(m.nucGaps[k]), &s) || s.a < 1 ||
                !(s.b >= s.a || s.b == -1 || s.b == -2))
                userror("invalid entry in NucGaps");
            ai.nucGaps.push_back(s);
        }
    if (m.pepGaps != nullptr)
        for (INT k = 1; k < LENGTH2(m.pepGaps); k++) {
            NPSpan s;
            if (!RangeOf(A(m.pepGaps[k]), &s) || s.a < 1 || s.b < s.a)
                userror("invalid entry in PepGaps");
            ai.pepGaps.push_back(s);
        }
    if (m.introns != nullptr)
        for (INT k = 1; k < LENGTH2(m.introns); k++) {
            ALGEB e = A(m.introns[k]);
            NPSpan s;
            if (!isobj(e, LIST) || LENGTH2(A(e[1])) != 3 || !numeric(A(A(e[1])[1])) ||
                !RangeOf(A(A(e[1])[2]), &s) || s.a < 1 || s.b < s.a)
                userror("invalid entry in Introns");
            ai.introns.push_back(s);
        }
}

// ---------------------------------------------------------------------------
// Built-in 216: the two aligned lines

namespace {
// Collects the nucleotide line and the peptide line column by column. Each call appends the same
// number of characters to both, so the lines always stay the same length.
struct StringLines {
    const NucPepMatch &m;
    std::string nl, pl;
    void Col(char n, char p) {
        nl.push_back(n);
        pl.push_back(p);
    }
    void Intron(INT a, INT b) {
        // Intron bases are shown in lower case, over '_'.
        for (INT k = a; k <= b; k++) Col(char(std::tolower((unsigned char)m.nuc[k - 1])), '_');
    }
    void PepGap(INT a, INT b) {
        for (INT k = a; k <= b; k++) Col('_', m.pep[k - 1]);
    }
    void NucGap(INT a, INT b) {
        for (INT k = a; k <= b; k++) Col(m.nuc[k - 1], '_');
    }
    // An incomplete codon of c bases starting at base a, for residue r. A '-' column is followed
    // by either '-' and one base (c 1), or two bases, with the residue under the second column.
    void Codonpart(INT a, INT c, INT r, bool) {
        Col('-', ' ');
        if (c == 1) {
            Col('-', m.pep[r - 1]);
            Col(m.nuc[a - 1], ' ');
        } else {
            Col(m.nuc[a - 1], m.pep[r - 1]);
            Col(m.nuc[a], ' ');
        }
    }
    // The residue is shown only under the first base (phase 1) of its codon.
    void Base(INT a, int phase, INT r) { Col(m.nuc[a - 1], phase == 1 ? m.pep[r - 1] : ' '); }
};
}  // namespace

// Needs the sequences and recorded alignment information. Returns a list of the two lines built by
// walking that information.
ALGEB DynProgNucPepString(ALGEB npm) {
    NucPepMatch m;
    GetNPMatch(npm, &m, 1);
    if (m.nucGaps == nullptr) userror("No alignment information in Match, use AlignNucPepMatch first");
    NPAlignInfo ai;
    ReadAlignInfo(m, ai);
    StringLines v{m, {}, {}};
    v.nl.reserve(size_t(m.lNuc + m.lPep + 8));
    v.pl.reserve(size_t(m.lNuc + m.lPep + 8));
    NPWalk(m, ai, v);
    ALGEB a = CreateStringN(v.nl.data(), v.nl.size());
    ALGEB b = CreateStringN(v.pl.data(), v.pl.size());
    return New2(LIST, New3(EXPSEQ, a, b));
}

ALGEB BiDynProgNucPepString(ALGEB t, ALGEB functname) {
    (void)functname;
    return DynProgNucPepString(A(t[1]));
}

// ---------------------------------------------------------------------------
// Built-in 226: the regions

// A matrix for scoring regions: a peptide matrix without a Mapping.
static bool RegionMatrix(ALGEB dm) { return DMP(dm)->Mapping == 0 && NPPeptideMatrix(dm); }

// The matrix that scores the regions of a match of PAM distance pam: the
// global DM when its distance is pam, else the nearest of the global list
// DMS; nullptr when neither is there.
static ALGEB RegionsMatrixFor(double pam) {
    // DM is used when its PAM distance is within 0.001 of pam. Otherwise DMS must be a non-empty
    // list of matrices only.
    ALGEB v = GlobalValue("DM");
    if (isobj(v, DAYMATRIX) && std::fabs(DMP(v)->PamNumber - pam) <= 0.001) return v;
    ALGEB l = GlobalValue("DMS");
    if (isobj(l, LIST) && LENGTH2(A(l[1])) > 1 && isobj(A(A(l[1])[1]), DAYMATRIX)) {
        ALGEB s = A(l[1]);
        bool all = true;
        for (INT k = 1; k < LENGTH2(s) && all; k++) all = isobj(A(s[k]), DAYMATRIX);
        if (all) return A(s[SearchDayMatrix(pam, s)]);
    }
    return nullptr;
}

// Splits a match into ALIGN, NUCGAP, PEPGAP and INTRON regions, each with a score, a base count
// and a residue count. Without a matrix all scores are 0. A match with no alignment information is
// aligned first, which needs a matrix.
ALGEB NucPepRegions(ALGEB npm) {
    NucPepMatch m;
    GetNPMatch(npm, &m, 0);
    ALGEB dm = RegionsMatrixFor(m.PamNumber);
    if (dm != nullptr && !RegionMatrix(dm)) userror("Dayhoff matrix is not for peptides");
    if (m.nucGaps == nullptr) {
        if (dm == nullptr) userror("No alignment information and no Dayhoff matrix");
        npm = AlignNucPepMatch(npm, dm);
        GetNPMatch(npm, &m, 1);
    } else if (dm != nullptr && m.nuc == nullptr) {
        // Scoring reads the codons: the sequences are needed.
        GetNPMatch(npm, &m, 1);
    }
    NPAlignInfo ai;
    ReadAlignInfo(m, ai);

    const DayMatrix *d = dm != nullptr ? DMP(dm) : nullptr;
    ALGEB tALIGN = naminstall("ALIGN"), tNUCGAP = naminstall("NUCGAP");
    ALGEB tPEPGAP = naminstall("PEPGAP"), tINTRON = naminstall("INTRON");
    ALGEB res = Newl1(1, EXPSEQ);
    auto add = [&](ALGEB type, double score, INT bases, INT residues) {
        ALGEB e = New5(EXPSEQ, type, NewNumber(d != nullptr ? score : 0), Newint(bases),
                       Newint(residues));
        res = Append2(res, New2(LIST, e));
    };
    const double FixedDel = d ? d->FixedDel : 0, IncDel = d ? d->IncDel : 0;

    // nb and nr are the next base and residue (1-based), and begun is the number of bases of the
    // current codon already read.
    INT nb = 1, nr = 1, begun = 0;
    char codon[3] = {0, 0, 0};
    size_t gi = 0, pi = 0, ii = 0;
    for (;;) {
        enum { END, NUC, INTR, PEP } ev = END;
        // The next event is the earliest. On a tie the nucleotide gap is taken first, then the
        // intron, then the peptide gap.
        INT pos = m.lNuc + 1;
        if (gi < ai.nucGaps.size() && ai.nucGaps[gi].a < pos) pos = ai.nucGaps[gi].a, ev = NUC;
        if (ii < ai.introns.size() && ai.introns[ii].a < pos) pos = ai.introns[ii].a, ev = INTR;
        if (pi < ai.pepGaps.size()) {
            // A peptide gap sits where its first residue's codon would begin. Example: nb 10, nr
            // 4, begun 0, gap at residue 6 gives base 16.
            INT pp = nb + 3 * (ai.pepGaps[pi].a - nr) - begun;
            if (pp < pos) pos = pp, ev = PEP;
        }
        if (pos < nb) NPAlignMisfit();
        if (pos > nb) {
            // The aligned bases up to the event.
            double score = 0;
            INT codons = 0;
            for (INT k = nb; k < pos; k++) {
                if (k > m.lNuc) NPAlignMisfit();
                // Without a matrix the codons are only counted.
                if (d == nullptr) {
                    if (++begun == 3) begun = 0, codons++;
                    continue;
                }
                codon[begun++] = m.nuc[k - 1];
                if (begun < 3) continue;
                begun = 0;
                if (nr + codons > m.lPep) NPAlignMisfit();
                int aa = CodonToInt(codon[0], codon[1], codon[2]);
                int r = ResidueCode(m.pep[nr + codons - 1]);
                codons++;
                // Amino acid code 20, or a residue code of 20 or more, adds nothing. Code 21
                // scores StopSimil.
                if (aa == 20 || r >= 20) continue;
                score += aa == 21 ? d->StopSimil : d->Simi[aa * d->dim + r];
            }
            add(tALIGN, score, pos - nb, codons);
            nr += codons;
            nb = pos;
        }
        if (ev == END) break;
        if (ev == NUC) {
            const NPSpan s = ai.nucGaps[gi++];
            if (s.b >= 1) {
                INT n = s.b - s.a + 1;
                // A whole gap of n bases scores FixedDel plus IncDel per further codon. Example: n
                // 6 gives FixedDel + IncDel.
                add(tNUCGAP, FixedDel + double(n - 3) * IncDel / 3, n, 0);
                nb = s.b + 1;
            } else {
                // An end of -1 or -2 marks an incomplete codon of c = end + 3 bases. It also takes
                // any peptide gap that starts at the current residue, and counts g + 1 residues.
                INT c = s.b + 3, g = 0;
                if (pi < ai.pepGaps.size() && ai.pepGaps[pi].a == nr) {
                    g = ai.pepGaps[pi].b - ai.pepGaps[pi].a + 1;
                    pi++;
                }
                add(tPEPGAP, FixedDel + double(3 * g - c) * IncDel / 3, c, g + 1);
                nb += c;
                nr += g + 1;
            }
        } else if (ev == INTR) {
            const NPSpan s = ai.introns[ii];
            // The intron's score is the number stored in its entry of the match's Introns list.
            double score = DBL(A(A(A(m.introns[ii + 1])[1])[1]));
            ii++;
            add(tINTRON, score, s.b - s.a + 1, 0);
            nb = s.b + 1;
        } else {
            const NPSpan s = ai.pepGaps[pi++];
            INT g = s.b - s.a + 1;
            // A peptide gap takes no bases and scores FixedDel plus IncDel per further residue.
            add(tPEPGAP, FixedDel + double(g - 1) * IncDel, 0, g);
            nr += g;
        }
    }
    return New2(LIST, res);
}

ALGEB BiNucPepRegions(ALGEB t, ALGEB functname) {
    (void)functname;
    return NucPepRegions(A(t[1]));
}
