// roots.cpp: the objects kept between statements by concerns that are not
// the collector's, and the address-keyed caches the collector empties.
#include "core/All.h"

ALGEB LastMutMatrix, LastAAFreq, LastLogPAM1;
ALGEB StringBreak, StringNext;
ALGEB Global_clique_sol;
ALGEB StructureNames[NSTRUCTURENAMES];

ALGEB apl[NAPL];
ALGEB Compressed_Cache[COMPRESS_CACHE];
int Compress_hits, Compress_misses, Compress_empty;
