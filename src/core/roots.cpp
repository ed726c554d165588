// roots.cpp: the root table.  Every object a concern keeps outside the heap
// between statements is reached from here, and every cache keyed by object
// addresses is listed here; the collector walks both tables and names no
// root itself.
#include "core/All.h"
#include <cstring>

ALGEB LastMutMatrix, LastAAFreq, LastLogPAM1;
ALGEB StringBreak, StringNext;
ALGEB Global_clique_sol;
ALGEB StructureNames[NSTRUCTURENAMES];

ALGEB apl[NAPL];
ALGEB FillMade[NAPL];
ALGEB Compressed_Cache[COMPRESS_CACHE];
ALGEB CallMatrixOf[NCALLMATRICES], CallMatrixCopy[NCALLMATRICES], CallMatrixList[1];
int Compress_hits, Compress_misses, Compress_empty;

namespace {
// count object slots starting at first.
struct Slots {
    ALGEB *first;
    int count;
};
}  // namespace

// Roots held in fixed slots.
static const Slots RootSlots[] = {
    {&null, 1},           // the empty sequence
    {&EmptyList, 1},      // []
    {&EmptySet, 1},       // {}
    {&ModuleNull, 1},     // the module without exports
    {&parsestat, 1},      // the statement being read (reader)
    {&prompt, 1},         // the prompt string (reader)
    {&LastMutMatrix, 1},  // the last rate-matrix construction (alignment)
    {&LastAAFreq, 1},
    {&LastLogPAM1, 1},
    {&StringBreak, 1},    // the strings "break" and "next" (statements)
    {&StringNext, 1},
    {&Global_clique_sol, 1},  // the best clique found
    {OneChar, 256},           // the one-character names
    {ininame, NININAME},      // the reserved names
    {StructureNames, NSTRUCTURENAMES},  // heads of compressed structures
    {tyname, NTYNAME},                  // the type names
};

SuspendedChain *SuspendedChains;

// The words of every activation record from fr outward: parameters, locals
// and ditto values.  An argument sequence may be a block on the machine
// stack (a call's own): its elements are marked.
static void MarkChain(INT *fr) {
    for (; fr != nullptr; fr = (INT *)fr[ENVcaller])
        for (int w = Actvlocals; w < VorlanStackSize; w++) {
            ALGEB x = A(fr[w]);
            if (w == Actvparams && !InHeap(x)) {
                for (INT k = 1; k < LENGTH2(x); k++) mark(A(x[k]));
                continue;
            }
            mark(x);
        }
}

// The current chain, then those that iterator steps set aside.
static void MarkFrames() {
    if (Environment == nullptr) return;
    MarkChain(CurFrame);
    for (SuspendedChain *c = SuspendedChains; c != nullptr; c = c->outer) MarkChain(c->frame);
}

// Every name that holds a value.  Unassigned names are not roots: the
// collector prunes them from the name table.
static void MarkAssignedNames() {
    ForEachName([](ALGEB nm) {
        if (nm != nullptr && !IMMINT(nm) && nm[1] != 0) mark(nm);
    });
}

// Roots that are not fixed slots.
static void (*const RootWalks[])() = {MarkFrames, MarkAssignedNames};

void MarkRoots() {
    for (const Slots &r : RootSlots)
        for (int i = 0; i < r.count; i++) mark(r.first[i]);
    for (auto walk : RootWalks) walk();
}

// Caches keyed by object addresses.
static const Slots AddressCaches[] = {
    {apl, NAPL},                          // append slots
    {FillMade, NAPL},                     // sequences table fill runs made
    {Compressed_Cache, COMPRESS_CACHE},   // decompressed objects
    {CallMatrixOf, NCALLMATRICES},        // an aligner's copies of its matrix
    {CallMatrixCopy, NCALLMATRICES},
    {CallMatrixList, 1},
};

// Only the runs of slots that hold something are written: the caches are
// large (3 MB together) and most sessions fill few slots, and a slot
// never stored to stays on a page the system has not given the process.
// Clearing the whole of them at each collection would make all of it
// resident.  Reading them costs no memory: untouched pages read as zeros
// from one shared page.  A collection looks at every slot, and most are
// empty: only a page that holds something is looked at line by line.
static void EmptyLines(ALGEB *first, int count) {
    constexpr int RUN = 8;  // one 64-byte line
    for (int i = 0; i < count; i += RUN) {
        int n = count - i < RUN ? count - i : RUN;
        UINT any = 0;
        for (int k = 0; k < n; k++) any |= U(first[i + k]);
        if (any != 0) std::memset(first + i, 0, sizeof(ALGEB) * size_t(n));
    }
}

static void EmptySlots(ALGEB *first, int count) {
    int i = 0;
    for (; i + ZEROPAGE <= count; i += ZEROPAGE)
        if (!ZeroPage(first + i)) EmptyLines(first + i, ZEROPAGE);
    EmptyLines(first + i, count - i);
}

void EmptyAddressCaches() {
    for (const Slots &c : AddressCaches) EmptySlots(c.first, c.count);
}
