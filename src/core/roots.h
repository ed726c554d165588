// roots.h: objects that concerns keep between statements and the caches
// keyed by object addresses.  The collector marks the first group at every
// collection and empties the second.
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
constexpr int COMPRESS_CACHE = 262144;
extern ALGEB Compressed_Cache[COMPRESS_CACHE];        // decompression cache keys
extern int Compress_hits, Compress_misses, Compress_empty;
