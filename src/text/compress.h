// compress.h: packing a value into one COMPRESSED object, a stream of
// 4-bit codes (two per byte, the first in the high nibble), and back.
//
// Codes, each followed by its operands (all 4-bit codes; integers are two's
// complement, most significant code first):
//   0 list      the count, then each element
//   1 listnum   the count, then each double
//   2 set       the count, then each element in the set's order
//   3 structure two codes of structure-table index, then the arguments
//   4 text      two codes per byte (high first), then a zero byte
//   5..13       integers of 4 (unsigned), 8, 12, 16, 20, 24, 32, 40, 64 bits
//   14, 15      the bit pattern of an IEEE single, of an IEEE double
// Structure heads live in the process-wide table StructureNames (a root of
// the collector), so a compressed object means something only inside the
// process that made it.
#pragma once

enum CompressCode : int {
    START_LIST = 0, START_LISTNUM = 1, START_SET = 2, START_OBJECT = 3, START_TEXT = 4,
    POSINT_4_BIT = 5, INT_8_BIT = 6, INT_12_BIT = 7, INT_16_BIT = 8, INT_20_BIT = 9,
    INT_24_BIT = 10, INT_32_BIT = 11, INT_40_BIT = 12, INT_64_BIT = 13,
    FLOAT_32_BIT = 14, DOUBLE_64_BIT = 15
};

constexpr INT MAXCOMPRSTRLEN = 1000000;  // codes per compressed object

// The structure table: heads (StructureNames, roots.h) with their lengths
// in words; TotStructureNames entries in use, never removed.
extern INT StructureLengths[NSTRUCTURENAMES];
extern int TotStructureNames;

// The value decoded from Compressed_Cache[slot] (roots.h), per slot.
extern ALGEB Compress_Cache[COMPRESS_CACHE];

// A COMPRESSED object for s (s itself when already compressed).  Errors:
// "object too long to compress", "too many structure names for compress",
// "this part cannot be compressed" (names, procedures, ...; a text with a
// zero character; a sequence that is not the contents of a list or set).
ALGEB compress(ALGEB s);

// The value coded in a COMPRESSED s, shared through the decode cache:
// callers must not modify it.  Anything else is returned unchanged.  A
// truncated or malformed stream is the user error
// "corrupted compressed object" (an unknown structure index:
// "corrputed compressed structure").
ALGEB decompress(ALGEB s);

// The codes of s (one code per byte) appended to r from position i; the
// codes of a double.  r must hold MAXCOMPRSTRLEN + 16 codes.
void compressR(ALGEB s, unsigned char *r, INT &i);
void compressd(double d, unsigned char *r, INT &i);

// One value decoded from the packed codes r (ncodes codes in all) at code
// position i; i moves past it.
ALGEB decompressR(const unsigned char *r, INT &i, INT ncodes);

// Built-ins (t the flattened argument sequence).
ALGEB BiCompress(ALGEB t, ALGEB functname);  // compress
ALGEB BiDecompress(ALGEB t, ALGEB functname);  // decompress
