// hostile_calls.h: the built-ins called with hostile arguments.  Shared by
// the fuzz target fuzz/builtins.cpp, which takes the built-in, the
// arguments and the global settings from its input, and by the sweep among
// the unit tests (tests/unit/builtin_sweep_test.cpp), which calls every
// built-in with a fixed rotation of the same values.
//
// A built-in is reached in two ways: by its number, through a procedure of
// the option builtin whose parameters declare no type, so that any value
// reaches the operation (a script can bind any number to any declaration);
// and by the name the library binds, with the library's parameter types,
// as users call it (the numeric functions among them).
//
// The values are made once by language text after the library is read:
// numbers at the edges of every conversion, empty, odd and long texts,
// lists that are empty, ragged, deep or long, sets, ranges, structures of
// the library's constructors, a procedure, the library's scoring matrices,
// the statements parse and assemble build (each passed through a name that
// holds it, so that the built-in receives the statement itself: as an
// argument it would run), and the empty sequence (which takes an argument
// away).  The hostile
// globals are assignments to the names built-ins read.  Every call runs as
// a top-level statement in server mode, from the state the library left,
// with a low heap limit and a guard of processor time.
#pragma once

#include "fuzz_common.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>

#include "eval/dispatch.h"
#include "eval/proc.h"

namespace hostile {

// Built-ins never called, and why.  Those that reach a shell, a pipe, a
// socket or a file named by their argument and are refused in server mode
// (OpenPipe 106, OpenAppending 121, OpenWriting 122, CallSystem 126,
// ReadRawFile 127, ReadProgram 194, OpenReading 195, ReadOffsetLine 196,
// the links 208-211 and 249, ServerSocket 246, TimedCallSystem 307, the
// plot output option) are called: the refusal is what they do here.  The
// plot built-in writes temp.ps in the working directory, which the
// harnesses make a directory of their own.
struct Exclusion {
    INT bi;
    const char *why;
};
inline constexpr Exclusion Excluded[] = {
    {9, "ReadLibrary: reads and runs the files of the library directory"},
    {151, "ReadDb: reads any file its argument names and writes companion files beside it"},
    {189, "sleep: waits as long as it is asked"},
    {234, "putenv: changes the environment of the process"},
    {247, "exit: ends the process"},
    {303, "ReadStatement: waits for a statement on the input"},
    {308, "LockFile: creates the file its argument names, in server mode too"},
    {315, "DebugOn: the debugger reads the terminal"},
    {316, "ReadRawLine: waits for a line on the input"},
};

inline bool IsExcluded(INT bi) {
    for (const Exclusion &e : Excluded)
        if (e.bi == bi) return true;
    return false;
}

// The most arguments a call gets.
constexpr int MAXARGS = 8;

// The palette, as the elements of one list; the empty sequence and a
// sequence of two values are added to it in C++ (a list cannot hold them).
inline constexpr const char *ValueText = R"(HostileDNA := 'ACGT':
for i to 7 do HostileDNA := HostileDNA . HostileDNA od:
HostileValues := [
  0, 1, -1, 2, 3, 7, 20, 100, -100, 255, 256, 1000,
  2^31 - 1, 2^31, -2^31, -2^31 - 1, 2^53 + 1, 2^62 - 1, 2^62, -2^63, 2^64, 10^300,
  0.5, -0.5, 2.5, 1/3, 1e-300, -1e300, 1.7976931348623157e308, 2^(-1074),
  '', 'A', 'a', 'Z', '*', '_', 'ACGT', 'acgtn', 'AUGGCC', 'XXX', 'TGA',
  'PGLEAVAKWLEHGIQ', 'MKTAYIAKQRQISFVKSHFSRQ', '%s%d%g%a%A%n%%%-99999.99999f',
  '<E><ID>a</ID><SEQ>ACGT</SEQ></E>', 'a|b*(c', '[[:alpha:]]+$', 'break', 'next',
  CreateString(400, 'W'), CreateString(2000, 'A'), HostileDNA,
  x, true, false, Local, Global, CFE, Shake, Nucleotide, Peptide,
  [], [[]], [1], [0, 0], [1, 2, 3], [-1, 2.5, 1e300], [3, 1, 2, 1],
  [[1, 2], [3, 4]], [[1, 2], [3]], [[0, 0], [0, 0]], [[2, 1, 0], [1, 2, 1], [0, 1, 2]],
  [[1, 2, 3], [4, 5, 6]], [seq(i, i = 1..200)], [seq(i / 7, i = -50..50)],
  [seq([i, i + 1], i = 1..20)], [seq([i, i + 1, 1], i = 1..20)],
  ['A', 'C', 'GT'], [a, b], [x, 1, 'A', [1]], [[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]],
  {}, {1, 2, 3}, {a, 'b', 1.5}, {[1, 2], [2, 3]},
  1..3, 3..1, -5..5, 0..0, 1..2^31, 1.5..2.5, a..b,
  a = 1, x = [1, 2],
  f(), f(1, 2), Leaf('a', 1, 1), Tree(Leaf('a', 0, 1), 1, Leaf('b', 0, 2)),
  Edge(1, 1, 2), Graph(Edges(Edge(1, 1, 2), Edge(2, 2, 3)), Nodes(1, 2, 3)), PatEntry(1..2),
  MinLength(5), Shake(3), Alignment('PGLE', 'PGLS', 0, DM, 0, 0), table(),
  proc(x) x end, DM, DMS, logPAM1, noeval(DM[Sim]),
  HostileDB, Entry(2), Match(1, 2), Match(10.5, 3, 40, 5, 6, 250, 9)
]:
HostileStatements := [
  parse('quit'), assemble(Stop()), parse('x := 1'), parse('x[1] := 2'), parse('a, b := 1, 2'),
  parse('if a then b elif c then d else e fi'), parse('if 1 < 2 then 3 fi'),
  parse('for i to 3 do x od'), parse('while false do x od'), parse('for i in [1, 2] do next od'),
  parse('for i to 2 do break od'), parse('a; b'), parse('error(1)'), parse('proc() 1 end'),
  assemble(IfStat()), assemble(IfStat(true)), assemble(StatSeq()),
  assemble(ForLoop(i, 1, 1, 3, true, x)), assemble(Assign(y, 2)),
  assemble(colon(a, b)), assemble(list(Stop())), assemble(Not(Stop())),
  assemble(plus(Stop(), 1)), assemble(structure(f, Stop())), assemble(Local(1)),
  assemble(Param(1))
]:)";

// Assignments to the names built-ins read, each a separate setting.
inline constexpr const char *GlobalTexts[] = {
    "DB := HostileDB:",
    "DM := 5:",
    "DM := DMS:",
    "DMS := [DM]:",
    "DMS := 'PAM':",
    "logPAM1 := [[1]]:",
    "GAP := -1e300:",
    "MinLen := -5:",
    "MinLen := 2^62:",
    "printlevel := 100:",
    "printlevel := -2^62:",
    "NBody_Parameters := [1, x]:",
    "MaxEdgeWeightCliqueMode := 'x':",
    "NucDB := 5:",
    "PepDB := 'x':",
    "AllBuckets := -1:",
    "NumberFormat := '%-9999.9999g':",
};
constexpr int NGLOBALS = int(sizeof GlobalTexts / sizeof GlobalTexts[0]);

struct Harness {
    std::vector<ALGEB> values;      // the palette
    ALGEB callers[MAXARGS + 1];     // per count of arguments, the name of a
                                    // procedure of option builtin, untyped
    std::vector<ALGEB> libraryNames;  // names the library binds to built-ins
    std::vector<INT> numbers;       // the numbers called: forms and plain built-ins
    ALGEB inProgress;               // a name whose value holds the call while the
                                    // global settings run before it
};
inline Harness H;

// Statements of language text run at the top level.
inline void RunText(const char *text) {
    ALGEB s = VorlanParse(text, INT(std::strlen(text)));
    if (s == nullptr) std::abort();
    evalstat(s, STATTOP);
}

// Whether the value of name is a procedure the library binds to a built-in
// that is called (by number, or with the option numeric).
inline bool BindsBuiltin(ALGEB name) {
    ALGEB p = A(name[1]);
    if (p == nullptr || IMMINT(p) || ID2(p) != PROC || !ProcHasOptions(p)) return false;
    if (ProcHasOption(p, ininame[ININbuiltin])) return IMMINT(A(p[6])) && !IsExcluded(IMMVAL(A(p[6])));
    return ProcHasOption(p, tyname[TYnumeric]);
}


// The working directory of the calls, a directory of the harness's own:
// entered around each call only (a fuzzer reads its corpus by relative
// names), and removed with what the calls left in it when the process
// ends.
inline char WorkDir[] = "/tmp/vorlan-hostile-XXXXXX";
inline int HomeDir = -1;

inline void RemoveWorkDir() {
    if (DIR *d = opendir(WorkDir)) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
                unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    rmdir(WorkDir);
}

inline void EnterWorkDir() {
    HomeDir = open(".", O_RDONLY | O_DIRECTORY);
    if (HomeDir < 0 || chdir(WorkDir) != 0) std::abort();
}

inline void LeaveWorkDir() {
    if (fchdir(HomeDir) != 0) std::abort();
    close(HomeDir);
}

// A small database in the working directory, loaded while the palette is
// made (its text and entries are values of the palette, and a global
// setting makes it the current database); DB is then unassigned again.
inline constexpr const char *DatabaseText =
    "<E><ID>ONE</ID><SEQ>MKTAYIAKQRQISFVKSHFSRQ</SEQ></E>\n"
    "<E><ID>TWO</ID><SEQ>PGLSAVAKWLEEGVKRAAW</SEQ></E>\n"
    "<E><ID>DNA</ID><SEQ>ACGTACGTTTGACCAGGTA</SEQ></E>\n";

// The interpreter up with the library of lib, the palette and the callers
// made, and the library's state saved; in server mode (from start-up), with
// a heap limit of heapMB megabytes above what the library holds.
inline void Setup(const char *lib, bool quietStdout, UINT heapMB) {
    fuzz::Start(quietStdout);
    fuzz::LoadLibrary(lib);
    if (mkdtemp(WorkDir) == nullptr) std::abort();
    std::atexit(RemoveWorkDir);
    EnterWorkDir();
    FILE *db = std::fopen("hostile.db", "w");
    if (db == nullptr || std::fputs(DatabaseText, db) < 0 || std::fclose(db) != 0) std::abort();
    RunText("printlevel := -1: HostileDB := ReadDb('hostile.db'): printlevel := 1:");
    RunText(ValueText);
    ininame[ININDB][1] = 0;
    LeaveWorkDir();
    ALGEB list = A(naminstall("HostileValues")[1]);
    if (list == nullptr || IMMINT(list) || ID2(list) != LIST) std::abort();
    ALGEB seq = A(list[1]);
    for (INT i = 1; i < LENGTH2(seq); i++) H.values.push_back(A(seq[i]));
    H.values.push_back(null);
    ALGEB pair = New3(EXPSEQ, IMM(1), CreateString("ACGT"));
    naminstall("HostileSequence")[1] = I(New2(LIST, pair));
    H.values.push_back(pair);
    // Last, so that the earlier values keep their places in the fuzz corpus.
    ALGEB statements = A(A(naminstall("HostileStatements")[1])[1]);
    for (INT i = 1; i < LENGTH2(statements); i++) {
        ALGEB holder = naminstall(("HostileStatement" + std::to_string(i)).c_str());
        holder[1] = statements[i];
        H.values.push_back(holder);
    }
    for (int n = 0; n <= MAXARGS; n++) {
        std::string text = "HostileCall" + std::to_string(n) + " := proc(";
        for (int k = 1; k <= n; k++) text += (k > 1 ? ", a" : "a") + std::to_string(k);
        text += ") option builtin; 0 end:";
        RunText(text.c_str());
        H.callers[n] = naminstall(("HostileCall" + std::to_string(n)).c_str());
    }
    RunText("HostileCallInProgress := 0:");
    H.inProgress = naminstall("HostileCallInProgress");
    fuzz::EndInput();
    ForEachName([](ALGEB nm) {
        if (nm != nullptr && !IMMINT(nm) && nm[1] != 0 && BindsBuiltin(nm)) H.libraryNames.push_back(nm);
    });
    // Names in the order of their characters: the same order in every run.
    std::sort(H.libraryNames.begin(), H.libraryNames.end(), [](ALGEB a, ALGEB b) {
        return std::strcmp((const char *)(a + 2), (const char *)(b + 2)) < 0;
    });
    for (INT bi = 1; bi <= MAXBUILTIN; bi++)
        if (!IsExcluded(bi) && (SpecialFormEntry(bi) != nullptr || BuiltinEntry(bi) != nullptr))
            H.numbers.push_back(bi);
    fuzz::SaveLibraryState();
    SetHeapLimitBytes(std::min(HeapLimitBytes(), (heapMB << 20) + U(totalmem) * 8));
}

// What a call did.
enum class Outcome { Returned, Error, Interrupted };

// The call head(args[0..n-1]) as a top-level statement, after the global
// settings of the bits of globals, with cpuMs of processor time; then back
// to the library's state.  head is a library name, or the caller of n
// arguments set to the number bi.
inline Outcome Call(ALGEB head, const ALGEB *args, int n, unsigned globals, long cpuMs) {
    // Each call gets copies: a built-in may change an argument in place
    // (append extends a long list; a list appended to itself holds itself
    // then, and every later evaluation of it ends in the stack error), and
    // the palette must stay as it was made.
    ALGEB call = Newl1(n + 2, FUNCTION);
    call[1] = I(head);
    for (int k = 0; k < n; k++) call[k + 2] = I(copy(args[k], INT(1) << 40));
    // The settings are statements of their own, whose ends may collect.
    H.inProgress[1] = I(call);
    Outcome r = Outcome::Returned;
    EnterWorkDir();
    fuzz::ArmCpuTimer(cpuMs);
    try {
        for (int g = 0; g < NGLOBALS; g++)
            if (globals >> g & 1) RunText(GlobalTexts[g]);
        evalstat(call, STATTOP);
    } catch (const VorlanJump &) {
        r = Outcome::Error;
    }
    fuzz::ArmCpuTimer(0);
    LeaveWorkDir();
    if (InterruptNow) r = Outcome::Interrupted;
    InterruptNow = 0;
    fuzz::RestoreLibraryState();
    fuzz::EndInput();
    return r;
}

inline Outcome CallNumber(INT bi, const ALGEB *args, int n, unsigned globals, long cpuMs) {
    ALGEB caller = H.callers[n];
    A(caller[1])[6] = I(IMM(bi));
    return Call(caller, args, n, globals, cpuMs);
}

// The arguments a rotation gives for its step k: argument j is value
// k + stride j of the palette, so each value comes to every position.  A
// stride of 1 gives neighbours, mostly of one kind (two texts, two lists);
// a long one mixes the kinds.
inline void Rotation(int k, int stride, int n, ALGEB *args) {
    int v = int(H.values.size());
    for (int j = 0; j < n; j++) args[j] = H.values[size_t((k + stride * j) % v)];
}

}  // namespace hostile
