// builtins_table.cpp: the built-in numbers.  One entry per number: the
// entry function of its operation, or nullptr while the operation is not
// built.  A number without an entry is refused by the dispatcher like a
// number that names no operation.
#include "core/All.h"
#include "eval/dispatch.h"
#include "builtins/valuebi.h"
#include "reader/loadio.h"
#include "eval/methods.h"
#include "numeric/matrix.h"
#include "text/printf.h"
#include "text/codes.h"
#include "text/compress.h"
#include "host/links.h"
#include "builtins/filebi.h"
#include "align/matrices/daymatrix.h"
#include "plot/plot.h"
#include "seqdb/dbbi.h"
#include "seqdb/approx.h"
#include "seqdb/repeats.h"
#include "seqdb/mass.h"
#include "combopt/tsp.h"
#include "combopt/mincut.h"
#include "combopt/reversals.h"
#include "align/gapcost/gapgeneral.h"
#include "align/entries/probdp.h"
#include "align/entries/alignbi.h"
#include "align/nucpep/npmatch.h"
#include "align/automata/viterbi.h"
#include "align/nucpep/nppass.h"
#include "align/codon/codon.h"
#include "combopt/vcover.h"
#include "phylo/phylo.h"
#include "phylo/nbody.h"
#include "phylo/linclass.h"
#include <array>

// ---------------------------------------------------------------------------
// Special forms 1 .. 16

static constexpr SpecialFormFn Specials[MAXSPECIAL + 1] = {
    nullptr,
    SFassigned,   // 1 is assigned
    SFtraperror,  // 2 error trap
    SFfulleval,   // 3 full evaluation
    SFif,         // 4 conditional expression
    SFcputime,    // 5 processor time
    SFnoeval,     // 6 call with evaluated arguments
    SFevalb,      // 7 boolean value
    SFreturn,     // 8 return
    SFReadLibrary,  // 9 ReadLibrary
    SFzip,        // 10 element-wise
    SFsum,        // 11 sum
    SFrealtime,   // 12 real time
    SFseq,        // 13 sequence
    SFremember,   // 14 remember
    SFassert,     // 15 assertion
    SFproduct,    // 16 product
};

// Gives the entry function of special form bi, or nullptr when bi is outside 1 .. MAXSPECIAL. Slot
// 0 of Specials is nullptr, and any slots past the listed ones are value-initialized to nullptr,
// so those numbers are refused as well. For example, bi 4 gives SFif and bi 0 gives nullptr.
SpecialFormFn SpecialFormEntry(INT bi) {
    // The bounds test comes before the indexing, so a negative or too-large number never reads
    // outside Specials and simply yields nullptr.
    return bi >= 1 && bi <= MAXSPECIAL ? Specials[bi] : nullptr;
}

// ---------------------------------------------------------------------------
// Plain built-ins: the numbers in use.  Numbers not listed name no
// operation.

namespace {
// One listed plain built-in: its number bi, its entry function fn and a short description in what.
// MakeTable copies only bi and fn into the lookup table.
struct Row {
    // The number the dispatcher looks up. It must lie in one of the ranges accepted by inrange.
    INT bi;
    // The function that BuiltinEntry returns for bi.
    BuiltinFn fn;
    const char *what;
};
}  // namespace

// Rows must stay in strictly increasing order of bi, and every bi must lie in a plain built-in
// range. RowsValid checks both at compile time, so inserting a row out of order, repeating a
// number or using a number such as 95 stops the build instead of silently overwriting a slot.
static constexpr Row Rows[] = {
    {50, BiPrintf, "formatted print"},
    {51, BiError, "raise an error"},
    {52, BiIterate, "iterator step"},
    {53, BiLprint, "print values on one line"},
    {55, BiMatch, "Match structure"},
    {58, BiCreateArray, "new array"},
    {59, BiDrawPlot, "plot"},
    {61, BiSort, "sort"},
    {63, BiOp, "operands"},
    {66, BiCodonToInt, "codon number"},
    {69, BiSprintf, "formatted print to a string"},
    {71, BiAppend, "append"},
    {83, BiType, "type"},
    {85, BiDynProgStrings, "aligned strings"},
    {86, BiUnion, "set union"},
    {87, BiIntersect, "set intersection"},
    {100, BiAToInt, "amino-acid letter to number"},
    {101, BiIntToA, "number to amino-acid letter"},
    {102, BiAAAToInt, "three-letter code to number"},
    {103, BiIntToAAA, "number to three-letter code"},
    {104, BiAminoToInt, "amino-acid name to number"},
    {105, BiIntToAmino, "number to amino-acid name"},
    {106, BiOpenPipe, "OpenPipe"},
    {110, BiExp, "exponential"},
    {111, BiLn, "natural logarithm"},
    {112, BiLength, "length"},
    {113, BiTextOffset, "offset of a string in its container"},
    {120, BiSetRand, "random seed"},
    {121, BiOpenAppending, "OpenAppending"},
    {122, BiOpenWriting, "OpenWriting"},
    {123, BiGaussElim, "linear system"},
    {124, BiSearchList, "position of a value in a list"},
    {125, BiIdentical, "strict identity"},
    {126, BiCallSystem, "CallSystem"},
    {127, BiReadRawFile, "ReadRawFile"},
    {128, BiSet, "run-time option"},
    {129, BiParse, "parse a string"},
    {130, BiGc, "request a collection"},
    {131, BiMember, "membership"},
    {137, BiSscanf, "formatted input"},
    {138, BiMatrixInverse, "matrix inverse"},
    {139, BiTranspose, "transpose"},
    {140, BiCholesky, "Cholesky factor"},
    {147, BiSize, "size"},
    {148, BiVersion, "version record"},
    {149, BiHash, "object hash"},
    {150, BiHashString, "string hash"},
    {151, BiReadDb, "load a database"},
    {152, BiCreateOrigDayMatrix, "scoring matrix from counts"},
    {153, BiHas, "structural containment"},
    {154, BiSHA512, "SHA-512 digest"},
    {155, BiIntToAscii, "character of a code"},
    {156, BiCaseSearchString, "exact search, case-sensitive"},
    {157, BiAsciiToInt, "code of a character"},
    {160, BiGetMostFrequentGrams, "most frequent k-grams"},
    {164, BiSearchDayMatrix, "scoring matrix nearest a PAM distance"},
    {165, BiCreateDayMatrix, "scoring matrix from a rate matrix"},
    {166, BiSearchString, "search ignoring the case of letters"},
    {167, BiProfileEnter, "profile entry line"},
    {168, BiProfileExit, "profile exit line"},
    {169, BiGetAllMatches, "all DNA matches"},
    {170, BiBToInt, "base letter to number"},
    {171, BiIntToB, "number to base letter"},
    {172, BiBBBToInt, "three-letter base name to number"},
    {173, BiIntToBBB, "number to three-letter base name"},
    {174, BiBaseToInt, "base name to number"},
    {175, BiIntToBase, "number to base name"},
    {176, BiSearchSeqDb, "Pat-index search"},
    {178, BiTotalAlign, "whole-database alignment"},
    {179, BiProbDynProg, "profile alignment"},
    {180, BiDate, "date"},
    {181, BiHostname, "host name"},
    {183, BiApproxSearchString, "approximate search with indels"},
    {184, BiGetAllNucPepMatches, "all nucleotide-peptide matches"},
    {185, BiAlignNucPepMatch, "align a nucleotide-peptide match"},
    {186, BiFindNucPepPam, "PAM estimate of a nucleotide-peptide match"},
    {187, BiSearchOrderedArray, "position in a sorted list"},
    {188, BiGetpid, "process id"},
    {189, BiSleep, "sleep"},
    {190, BiSearchTag, "tag search"},
    {191, BiMassProfile2, "peptide mass fingerprint"},
    {192, BiDynProgMass, "mass ladder match"},
    {193, BiDynProgMassDb, "mass ladder against a database"},
    {194, BiReadProgram, "ReadProgram"},
    {195, BiOpenReading, "OpenReading"},
    {196, BiReadOffsetLine, "ReadOffsetLine"},
    {197, BiHammingSearchString, "approximate search without indels"},
    {198, BiGetenv, "environment variable"},
    {201, BiMinus, "set difference"},
    {203, BiSubset, "subset test"},
    {207, BiInputPosition, "byte position of the current input unit"},
    {208, BiConnectTcp, "ConnectTcp"},
    {209, BiSendTcp, "SendTcp"},
    {210, BiReceiveTcp, "ReceiveTcp"},
    {211, BiDisconnectTcp, "DisconnectTcp"},
    {213, BiGetGramSiteScore, "splice-site scores"},
    {214, BiGetGramRegionScore, "region scores"},
    {215, BiEstimatePam, "PAM distance of an alignment"},
    {216, BiDynProgNucPepString, "aligned strings of a nucleotide-peptide match"},
    {224, BiParallelAllNucPepMatches, "parallel nucleotide-peptide matches"},
    {225, BiAntiparallel, "reverse complement"},
    {226, BiNucPepRegions, "exon regions of a match"},
    {228, BiLowercase, "lower case"},
    {229, BiUppercase, "upper case"},
    {230, BiAssemble, "assemble"},
    {231, BiDisassemble, "disassemble"},
    {232, BiSymbol, "symbol of a string"},
    {233, BiWarning, "warning on standard error"},
    {234, BiPutenv, "set an environment variable"},
    {241, BiParsimony_merge_e, "parsimony merge"},
    {242, BiParsimony_cost_e, "parsimony cost"},
    {243, BiCompress, "compress"},
    {244, BiDecompress, "decompress"},
    {245, BiDynProgRowSpecial, "one-row DP update"},
    {246, BiServerSocket, "ServerSocket"},
    {247, BiExit, "exit"},
    {248, BiMatchRegex, "regular-expression match"},
    {249, BiMessageRequest, "request over a message link"},
    {252, BiEigenvalues, "eigenvalues"},
    {253, BiComputeCubicTSP, "travelling-salesman tour, cubic"},
    {254, BiComputeQuarticTSP, "travelling-salesman tour, quartic"},
    {255, BiVertexCover, "vertex cover"},
    {256, BiVertexCoverBelow, "vertex cover by reductions"},
    {257, BiClique, "clique"},
    {259, BiLinearClassify_X0, "linear threshold"},
    {260, BiDynProgScore, "alignment score"},
    {261, BiTPIDistr, "distribution of changes"},
    {262, BiLinearClassification_DirOpt2, "linear classification, 2"},
    {263, BiLinearClassification_DirOpt3, "linear classification, 3"},
    {264, BiLinearClassification_DirOpt4, "linear classification, 4"},
    {265, BiMaxEdgeWeightClique, "maximum edge-weight clique"},
    {266, BiMinSquareTree, "least-squares tree"},
    {267, BiZudiduzInvert, "permutation reversal"},
    {268, BiZudiduzFindOrders, "reversal orders"},
    {269, BiDynProgBoth, "general-gap alignment"},
    {270, BiViterbi, "Viterbi"},
    {271, BiViterbiFast, "ViterbiFast"},
    {272, BiViterbiFast1, "ViterbiFast1"},
    {273, BiSparsePFA_FixedPoint, "automaton training"},
    {274, BiMinimumCut, "minimum cut"},
    {300, BiFindLongestRep, "longest repeat"},
    {301, BiCreateString, "string of n equal characters"},
    {302, BiNames, "names of a type"},
    {303, BiReadStatement, "read and run one statement"},
    {304, BiFileStatus, "file status"},
    {305, BiNucPepDynProg, "nucleotide-peptide score"},
    {306, BiNucPepBackDynProg, "nucleotide-peptide score, backwards"},
    {307, BiTimedCallSystem, "TimedCallSystem"},
    {308, BiLockFile, "lock file"},
    {309, BiGetOffset, "offset of a string in the database text"},
    {310, BiNBody, "N-body embedding"},
    {311, BiGetEntryNumber, "entry number of a string"},
    {314, BiAlignOneAll, "one-against-all alignment"},
    {315, BiDebugOn, "debug mode on"},
    {316, BiReadRawLine, "read a raw line"},
    {317, BiCopy, "copy"},
};

// The plain built-in numbers are 50 .. 87 and 100 .. MAXBUILTIN. Numbers 88 .. 99 and anything
// below 50 are never plain built-ins. For example, inrange(90) is false, so BuiltinEntry(90)
// returns nullptr without reading Table[90].
static constexpr bool inrange(INT bi) { return (bi >= 50 && bi <= 87) || (bi >= 100 && bi <= MAXBUILTIN); }

// Builds the dense lookup array at compile time, indexed directly by number, so a lookup costs one
// index instead of a search through Rows.
static constexpr std::array<BuiltinFn, MAXBUILTIN + 1> MakeTable() {
    // The empty braces value-initialize every slot to nullptr. Any in-range number that no row
    // lists, such as 54, therefore stays nullptr, and the dispatcher refuses it.
    std::array<BuiltinFn, MAXBUILTIN + 1> t{};
    // Each row writes its function into slot bi. The static_assert on RowsValid guarantees that
    // every bi is at most MAXBUILTIN and appears only once, so no write falls outside the array
    // and none replaces another row's entry.
    for (const Row &r : Rows) t[size_t(r.bi)] = r.fn;
    return t;
}

// Every row lies in a range of plain built-ins, and no number is listed
// twice.
static constexpr bool RowsValid() {
    // Starts at 0 so that the first row passes the ordering test. Its lower bound is already
    // enforced by inrange, which needs at least 50.
    INT last = 0;
    for (const Row &r : Rows) {
        // Using <= rather than < rejects duplicates as well as descending order. For the rows 86,
        // 86 the second fails because 86 <= 86. For 87 followed by 86 the check fails because 86
        // <= 87. A row of 88 fails inrange even when the order is correct.
        if (!inrange(r.bi) || r.bi <= last) return false;
        // Remembers this row's number so that the next row must be strictly greater.
        last = r.bi;
    }
    // Reached only when every row is in range and each number exceeds the one before it.
    return true;
}
// Turns a malformed Rows list into a compile error, which MakeTable relies on for in-bounds
// writes.
static_assert(RowsValid(), "built-in rows must be in range and in increasing order");

// Evaluated once during compilation, so no start-up code fills the table and it cannot change at
// run time.
static constexpr std::array<BuiltinFn, MAXBUILTIN + 1> Table = MakeTable();

// Returns nullptr for numbers outside the plain ranges and for in-range numbers without a row. The
// inrange test also keeps negative numbers and numbers above MAXBUILTIN from indexing Table. For
// example, 112 gives BiLength, 54 gives nullptr and 99 gives nullptr.
BuiltinFn BuiltinEntry(INT bi) { return inrange(bi) ? Table[size_t(bi)] : nullptr; }
