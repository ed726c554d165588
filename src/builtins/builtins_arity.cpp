// builtins_arity.cpp: how many arguments each operation from 100 on reads.
// The dispatcher checks the count against the parameters the binding
// procedure declares, but a procedure can declare anything (a script may
// bind any number to any declaration, or assemble the procedure), so the
// count is checked against what the operation itself reads too: an
// operation never reads an argument slot that was not filled.
#include "core/All.h"
#include "eval/dispatch.h"

namespace {
struct Arity {
    INT bi;
    INT lo, hi;  // hi -1: the operation checks the count itself
};
}  // namespace

static constexpr Arity Arities[] = {
    {100, 1, 1},  // amino-acid letter to number
    {101, 1, 1},  // number to amino-acid letter
    {102, 1, 1},  // three-letter code to number
    {103, 1, 1},  // number to three-letter code
    {104, 1, 1},  // amino-acid name to number
    {105, 1, 1},  // number to amino-acid name
    {106, 1, 1},  // OpenPipe
    {110, 1, 1},  // exponential
    {111, 1, 1},  // natural logarithm
    {112, 1, 1},  // length
    {113, 1, 1},  // offset of a string in its container
    {120, 1, 1},  // random seed
    {121, 1, 1},  // OpenAppending
    {122, 1, 1},  // OpenWriting
    {123, 2, 2},  // linear system
    {124, 2, 2},  // position of a value in a list
    {125, 2, 2},  // strict identity
    {126, 1, 1},  // CallSystem
    {127, 1, 1},  // ReadRawFile
    {128, 1, 1},  // run-time option
    {129, 1, 1},  // parse a string
    {130, 0, 0},  // request a collection
    {131, 2, 2},  // membership
    {137, 2, 2},  // formatted input
    {138, 1, 1},  // matrix inverse
    {139, 1, 1},  // transpose
    {140, 1, 1},  // Cholesky factor
    {147, 1, 1},  // size
    {148, 0, 0},  // version record
    {149, 1, 1},  // object hash
    {150, 1, 1},  // string hash
    {151, 1, 1},  // load a database
    {152, 3, 3},  // scoring matrix from counts
    {153, 2, 2},  // structural containment
    {154, 1, 1},  // SHA-512 digest
    {155, 1, 1},  // character of a code
    {156, 2, 2},  // exact search, case-sensitive
    {157, 1, 1},  // code of a character
    {160, 2, 2},  // most frequent k-grams
    {164, 2, 2},  // scoring matrix nearest a PAM distance
    {165, 2, 2},  // scoring matrix from a rate matrix
    {166, 2, 2},  // search ignoring the case of letters
    {167, 1, 1},  // profile entry line
    {168, 1, 1},  // profile exit line
    {169, 3, 3},  // all DNA matches
    {170, 1, 1},  // base letter to number
    {171, 1, 1},  // number to base letter
    {172, 1, 1},  // codon letters to number
    {173, 1, 1},  // number to codon letters
    {174, 1, 1},  // base name to number
    {175, 1, 1},  // number to base name
    {176, 1, 1},  // Pat-index search
    {178, 3, 3},  // whole-database alignment
    {179, 6, 6},  // profile alignment
    {180, 0, 0},  // date
    {181, 0, 0},  // host name
    {183, 3, 3},  // approximate search with indels
    {184, 3, 3},  // all nucleotide-peptide matches
    {185, 2, 2},  // align a nucleotide-peptide match
    {186, 2, 2},  // PAM estimate of a nucleotide-peptide match
    {187, 2, 2},  // position in a sorted list
    {188, 0, 0},  // process id
    {189, 1, 1},  // sleep
    {190, 2, 2},  // tag search
    {191, 2, 2},  // peptide mass fingerprint
    {192, 4, 4},  // mass ladder match
    {193, 6, 6},  // mass ladder against a database
    {194, 1, 1},  // ReadProgram
    {195, 1, 1},  // OpenReading
    {196, 2, 2},  // ReadOffsetLine
    {197, 3, 3},  // approximate search without indels
    {198, 1, 1},  // environment variable
    {201, 0, -1},  // set difference
    {203, 0, -1},  // subset test
    {207, 0, 0},  // byte position of the current input unit
    {208, 2, 2},  // ConnectTcp
    {209, 1, 1},  // SendTcp
    {210, 1, 1},  // ReceiveTcp
    {211, 0, 0},  // DisconnectTcp
    {213, 2, 2},  // splice-site scores
    {214, 2, 2},  // region scores
    {215, 0, -1},  // PAM distance of an alignment
    {216, 1, 1},  // aligned strings of a nucleotide-peptide match
    {224, 3, 3},  // parallel nucleotide-peptide matches
    {225, 1, 1},  // reverse complement
    {226, 1, 1},  // exon regions of a match
    {228, 1, 1},  // lower case
    {229, 1, 1},  // upper case
    {230, 1, 1},  // assemble
    {231, 1, 1},  // disassemble
    {232, 1, 1},  // symbol of a string
    {233, 1, 1},  // warning on standard error
    {234, 2, 2},  // set an environment variable
    {241, 0, -1},  // parsimony merge
    {242, 0, -1},  // parsimony cost
    {243, 1, 1},  // compress
    {244, 1, 1},  // decompress
    {245, 0, -1},  // one-row DP update
    {246, 1, 1},  // ServerSocket
    {247, 1, 1},  // exit
    {248, 2, 2},  // regular-expression match
    {249, 2, 2},  // request over a message link
    {252, 0, -1},  // eigenvalues
    {253, 0, -1},  // travelling-salesman tour
    {254, 0, -1},  // travelling-salesman tour
    {255, 0, -1},  // vertex cover
    {256, 0, -1},  // vertex cover by reductions
    {257, 0, -1},  // clique
    {259, 5, 6},  // linear threshold
    {260, 0, -1},  // alignment score
    {261, 0, -1},  // distribution of changes
    {262, 6, 6},  // linear classification
    {263, 6, 6},  // linear classification
    {264, 6, 6},  // linear classification
    {265, 0, -1},  // maximum edge-weight clique
    {266, 0, -1},  // least-squares tree
    {267, 0, -1},  // permutation reversal
    {268, 0, -1},  // reversal orders
    {269, 0, -1},  // general-gap alignment
    {270, 0, -1},  // Viterbi
    {271, 0, -1},  // ViterbiFast
    {272, 0, -1},  // ViterbiFast1
    {273, 0, -1},  // automaton training
    {274, 0, -1},  // minimum cut
    {300, 1, 3},  // longest repeat
    {301, 1, 2},  // string of n equal characters
    {302, 0, 1},  // names of a type
    {303, 0, 1},  // read and run one statement
    {304, 1, 1},  // file status
    {305, 3, 6},  // nucleotide-peptide score
    {306, 3, 6},  // the same, backwards
    {307, 0, 2},  // TimedCallSystem (it refuses server mode before it counts)
    {308, 1, 2},  // lock file
    {309, 1, 2},  // offset of a string in the database text
    {310, 3, 7},  // N-body embedding
    {311, 1, 2},  // entry number of a string
    {314, 4, 5},  // one-against-all alignment
    {315, 0, 0},  // debug mode on
    {316, 0, 1},  // read a raw line
    {317, 1, 2},  // copy
};

static constexpr bool AritiesValid() {
    INT last = 99;
    for (const Arity &a : Arities)
        if (a.bi <= last || a.bi > MAXBUILTIN || a.lo < 0 || (a.hi >= 0 && a.hi < a.lo)) return false;
        else last = a.bi;
    return true;
}
static_assert(AritiesValid(), "arities in increasing order of number, from 100 on");

bool BuiltinTakes(INT bi, INT n) {
    for (const Arity &a : Arities)
        if (a.bi == bi) return n >= a.lo && (a.hi < 0 || n <= a.hi);
    return true;  // numbers below 100 check their arguments themselves
}
