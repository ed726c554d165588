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
#include "align/daymatrix.h"
#include "align/npmatch.h"
#include "align/viterbi.h"
#include "align/nppass.h"
#include "phylo/phylo.h"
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

SpecialFormFn SpecialFormEntry(INT bi) {
    return bi >= 1 && bi <= MAXSPECIAL ? Specials[bi] : nullptr;
}

// ---------------------------------------------------------------------------
// Plain built-ins: the numbers in use.  Numbers not listed name no
// operation.

namespace {
struct Row {
    INT bi;
    BuiltinFn fn;
    const char *what;
};
}  // namespace

static constexpr Row Rows[] = {
    {50, BI50, "formatted print"},
    {51, BI51, "raise an error"},
    {52, BI52, "iterator step"},
    {53, BI53, "print values on one line"},
    {55, BI55, "Match structure"},
    {58, BI58, "new array"},
    {59, nullptr, "plot"},
    {61, BI61, "sort"},
    {63, BI63, "operands"},
    {66, BI66, "codon number"},
    {69, BI69, "formatted print to a string"},
    {71, BI71, "append"},
    {83, BI83, "type"},
    {85, nullptr, "aligned strings"},
    {86, BI86, "set union"},
    {87, BI87, "set intersection"},
    {100, BI100, "amino-acid letter to number"},
    {101, BI101, "number to amino-acid letter"},
    {102, BI102, "three-letter code to number"},
    {103, BI103, "number to three-letter code"},
    {104, BI104, "amino-acid name to number"},
    {105, BI105, "number to amino-acid name"},
    {106, BI106, "OpenPipe"},
    {110, BI110, "exponential"},
    {111, BI111, "natural logarithm"},
    {112, BI112, "length"},
    {113, BI113, "offset of a string in its container"},
    {120, BI120, "random seed"},
    {121, BI121, "OpenAppending"},
    {122, BI122, "OpenWriting"},
    {123, BI123, "linear system"},
    {124, BI124, "position of a value in a list"},
    {125, BI125, "strict identity"},
    {126, BI126, "CallSystem"},
    {127, BI127, "ReadRawFile"},
    {128, BI128, "run-time option"},
    {129, BI129, "parse a string"},
    {130, BI130, "request a collection"},
    {131, BI131, "membership"},
    {137, BI137, "formatted input"},
    {138, BI138, "matrix inverse"},
    {139, BI139, "transpose"},
    {140, BI140, "Cholesky factor"},
    {147, BI147, "size"},
    {148, BI148, "version record"},
    {149, BI149, "object hash"},
    {150, BI150, "string hash"},
    {151, nullptr, "load a database"},
    {152, BI152, "scoring matrix from counts"},
    {153, BI153, "structural containment"},
    {154, BI154, "SHA-512 digest"},
    {155, BI155, "character of a code"},
    {156, nullptr, "exact search, case-sensitive"},
    {157, BI157, "code of a character"},
    {160, nullptr, "most frequent k-grams"},
    {164, BI164, "scoring matrix nearest a PAM distance"},
    {165, BI165, "scoring matrix from a rate matrix"},
    {166, nullptr, "search ignoring the case of letters"},
    {167, BI167, "profile entry line"},
    {168, BI168, "profile exit line"},
    {169, nullptr, "all DNA matches"},
    {170, BI170, "base letter to number"},
    {171, BI171, "number to base letter"},
    {172, BI172, "codon letters to number"},
    {173, BI173, "number to codon letters"},
    {174, BI174, "base name to number"},
    {175, BI175, "number to base name"},
    {176, nullptr, "Pat-index search"},
    {178, nullptr, "whole-database alignment"},
    {179, nullptr, "profile alignment"},
    {180, BI180, "date"},
    {181, BI181, "host name"},
    {183, nullptr, "approximate search with indels"},
    {184, BI184, "all nucleotide-peptide matches"},
    {185, BI185, "align a nucleotide-peptide match"},
    {186, BI186, "PAM estimate of a nucleotide-peptide match"},
    {187, BI187, "position in a sorted list"},
    {188, BI188, "process id"},
    {189, BI189, "sleep"},
    {190, nullptr, "tag search"},
    {191, nullptr, "peptide mass fingerprint"},
    {192, nullptr, "mass ladder match"},
    {193, nullptr, "mass ladder against a database"},
    {194, BI194, "ReadProgram"},
    {195, BI195, "OpenReading"},
    {196, BI196, "ReadOffsetLine"},
    {197, nullptr, "approximate search without indels"},
    {198, BI198, "environment variable"},
    {201, BI201, "set difference"},
    {203, BI203, "subset test"},
    {207, BI207, "byte position of the current input unit"},
    {208, BI208, "ConnectTcp"},
    {209, BI209, "SendTcp"},
    {210, BI210, "ReceiveTcp"},
    {211, BI211, "DisconnectTcp"},
    {213, BI213, "splice-site scores"},
    {214, BI214, "region scores"},
    {215, nullptr, "PAM distance of an alignment"},
    {216, BI216, "aligned strings of a nucleotide-peptide match"},
    {224, BI224, "parallel nucleotide-peptide matches"},
    {225, BI225, "reverse complement"},
    {226, BI226, "exon regions of a match"},
    {228, BI228, "lower case"},
    {229, BI229, "upper case"},
    {230, BI230, "assemble"},
    {231, BI231, "disassemble"},
    {232, BI232, "symbol of a string"},
    {233, BI233, "warning on standard error"},
    {234, BI234, "set an environment variable"},
    {241, ParsimonyMerge, "parsimony merge"},
    {242, ParsimonyCost, "parsimony cost"},
    {243, BI243, "compress"},
    {244, BI244, "decompress"},
    {245, nullptr, "one-row DP update"},
    {246, BI246, "ServerSocket"},
    {247, BI247, "exit"},
    {248, BI248, "regular-expression match"},
    {249, BI249, "request over a message link"},
    {252, BI252, "eigenvalues"},
    {253, nullptr, "travelling-salesman tour, cubic"},
    {254, nullptr, "travelling-salesman tour, quartic"},
    {255, nullptr, "vertex cover"},
    {256, nullptr, "vertex cover by reductions"},
    {257, nullptr, "clique"},
    {259, nullptr, "linear threshold"},
    {260, nullptr, "alignment score"},
    {261, TPIDistr, "distribution of changes"},
    {262, nullptr, "linear classification, 2"},
    {263, nullptr, "linear classification, 3"},
    {264, nullptr, "linear classification, 4"},
    {265, nullptr, "maximum edge-weight clique"},
    {266, MinSquareTree, "least-squares tree"},
    {267, nullptr, "permutation reversal"},
    {268, nullptr, "reversal orders"},
    {269, nullptr, "general-gap alignment"},
    {270, BI270, "Viterbi"},
    {271, BI271, "ViterbiFast"},
    {272, nullptr, "ViterbiFast1"},
    {273, BI273, "automaton training"},
    {274, nullptr, "minimum cut"},
    {300, nullptr, "longest repeat"},
    {301, BI301, "string of n equal characters"},
    {302, BI302, "names of a type"},
    {303, BI303, "read and run one statement"},
    {304, BI304, "file status"},
    {305, BI305, "nucleotide-peptide score"},
    {306, BI306, "nucleotide-peptide score, backwards"},
    {307, BI307, "TimedCallSystem"},
    {308, BI308, "lock file"},
    {309, BI309, "offset of a string in the database text"},
    {310, nullptr, "N-body embedding"},
    {311, nullptr, "entry number of a string"},
    {314, nullptr, "one-against-all alignment"},
    {315, BI315, "debug mode on"},
    {316, BI316, "read a raw line"},
    {317, BI317, "copy"},
};

static constexpr bool inrange(INT bi) { return (bi >= 50 && bi <= 87) || (bi >= 100 && bi <= MAXBUILTIN); }

static constexpr std::array<BuiltinFn, MAXBUILTIN + 1> MakeTable() {
    std::array<BuiltinFn, MAXBUILTIN + 1> t{};
    for (const Row &r : Rows) t[size_t(r.bi)] = r.fn;
    return t;
}

// Every row lies in a range of plain built-ins, and no number is listed
// twice.
static constexpr bool RowsValid() {
    INT last = 0;
    for (const Row &r : Rows) {
        if (!inrange(r.bi) || r.bi <= last) return false;
        last = r.bi;
    }
    return true;
}
static_assert(RowsValid(), "built-in rows must be in range and in increasing order");

static constexpr std::array<BuiltinFn, MAXBUILTIN + 1> Table = MakeTable();

BuiltinFn BuiltinEntry(INT bi) { return inrange(bi) ? Table[size_t(bi)] : nullptr; }
