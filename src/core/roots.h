// roots.h: objects that concerns keep between statements and the caches
// keyed by object addresses.
//
// The collector never scans the machine stack: what a concern keeps outside
// the heap between statements must be listed in the root table of
// roots.cpp (one row per slot or array of slots, or a walk for roots that
// are not fixed slots).  A concern with a new root adds its row there and
// nowhere else; the collector marks every row at every collection
// (MarkRoots) and empties every address-keyed cache (EmptyAddressCaches).
#pragma once

// Kept alive by every collection (0 when absent).
extern ALGEB LastMutMatrix, LastAAFreq, LastLogPAM1;  // last rate-matrix construction
extern ALGEB StringBreak, StringNext;                 // the strings "break" and "next"
extern ALGEB Global_clique_sol;                       // best clique found (EXPSEQ-typed block)
constexpr int NSTRUCTURENAMES = 256;
extern ALGEB StructureNames[NSTRUCTURENAMES];         // heads of compressed structures

// Emptied by every collection: addresses are reused.
constexpr int NAPL = 65536;
extern ALGEB apl[NAPL];                               // append slots
extern ALGEB FillMade[NAPL];                          // sequences table fill runs made
constexpr int COMPRESS_CACHE = 262144;
extern ALGEB Compressed_Cache[COMPRESS_CACHE];        // decompression cache keys
constexpr int NCALLMATRICES = 64;
extern ALGEB CallMatrixOf[NCALLMATRICES];             // matrices an aligner was called with
extern ALGEB CallMatrixCopy[NCALLMATRICES];           // the copies those calls worked on
extern ALGEB CallMatrixList[1];                       // a sequence EstimatePam read them from
extern int Compress_hits, Compress_misses, Compress_empty;

// The frames an iterator step takes off the chain: while the body of the
// loop runs in a copy of the loop's frame, the chain leads from that copy
// to the loop's callers, past the iterator procedure's activation and the
// calls that led from it to the step.  Those activations are still running
// and will go on with their locals and arguments, so each step enters the
// frame it was called from here for as long as its body runs, and the
// collector walks every such chain as it walks the current one.
struct SuspendedChain {
    INT *frame;
    SuspendedChain *outer;
};
extern SuspendedChain *SuspendedChains;

// Marks every root of the table (the collector's first marking phase).
void MarkRoots();
// Empties every cache keyed by object addresses.
void EmptyAddressCaches();
