// The options built-in: every option's accepted values, its message
// otherwise (with the option left unchanged) and the previous value it
// returns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>

#include "testutil.h"
#include "host/toplevel.h"

using testutil::lastErrorObject;
using testutil::mkname;
using testutil::userErrorOf;

namespace {

// Every piece of state an option can change.
struct OptionState {
    // One field per global that some option writes; the declaration order must match the brace
    // list in now(), which fills the struct by aggregate initialization.
    int batch, errorexit, quiet, server, profile;
    long echolevel, mapwords, device;
    INT printgc, width, framelevel;
    double increment, next, nextgen, dpcells;
    INT genincrement;
    ALGEB promptobj, printlevelvalue;
    std::string output;

    // Snapshots every global at once; the printlevel variable's value is read from slot 1 of its
    // entry through A(), and the plot file name is copied into a std::string so later writes to
    // the buffer do not alter the snapshot.
    static OptionState now() {
        return {optbatch, opterrorexit, optquiet, optserver, printprofile,
                echo, mapsize, plotdevice,
                printgcstatus, scrnwidth, CurFrame[ENVprintlevel],
                incrgc, nextgc, nextgcgen, SystemVariables[0],
                incrgen,
                prompt, A(ininame[ININprintlevel][1]),
                plotoutput};
    }
    // Writes each field back to its global; TearDown calls it so a test may change options freely.
    // The file name goes through snprintf with PLOTOUTPUTLEN, so a saved name is cut to fit the
    // buffer rather than overrunning it.
    void restore() const {
        optbatch = batch; opterrorexit = errorexit; optquiet = quiet; optserver = server;
        printprofile = profile; echo = echolevel; mapsize = mapwords; plotdevice = device;
        printgcstatus = printgc; scrnwidth = width; CurFrame[ENVprintlevel] = framelevel;
        incrgc = increment; nextgc = next; nextgcgen = nextgen;
        SystemVariables[0] = dpcells; incrgen = genincrement; prompt = promptobj;
        ininame[ININprintlevel][1] = I(printlevelvalue);
        std::snprintf(plotoutput, PLOTOUTPUTLEN, "%s", output.c_str());
    }
    // Member-wise comparison; the ALGEB fields compare as pointers, so an option that replaces its
    // object with an equal-looking one still counts as a change.
    bool operator==(const OptionState &) const = default;
};

class OptionsTest : public ::testing::Test {
protected:
    OptionState saved;

    // A missing prompt gets a string before the snapshot, so the prompt test has a previous object
    // to expect back.
    void SetUp() override {
        VorlanBootstrap();
        IniEnv.trap = 1;
        if (prompt == nullptr) prompt = CreateString("> ");
        // Taken before optserver is cleared, so TearDown puts back the server flag from before the
        // test.
        saved = OptionState::now();
        // Server mode cannot be turned off through the option and it blocks plotoutput, so every
        // test starts outside it.
        optserver = 0;
    }
    void TearDown() override { saved.restore(); }

    // The boolean names that options accept as values and return as previous settings.
    static ALGEB T() { return ininame[ININtrue]; }
    static ALGEB F() { return ininame[ININfalse]; }
    // option alone, and option = value
    static ALGEB set(const char *option) { return SetOption(mkname(option)); }
    // With a value the option is passed as an EQUATION of its name and the value; alone it is
    // passed as the bare name.
    static ALGEB set(const char *option, ALGEB value) {
        return SetOption(New3(EQUATION, mkname(option), value));
    }
    // Gives the characters of a NAME object, read two words past its start; immediates, null and
    // other kinds give a marker, so a wrong return fails the comparison instead of being read as
    // text.
    static std::string nameOf(ALGEB v) {
        if (v == nullptr || IMMINT(v) || ID2(v) != NAME) return "<not a name>";
        return (const char *)(v + 2);
    }
};

TEST_F(OptionsTest, WrongValuesAreRefusedAndChangeNothing) {
    // A null value means the option is given alone, without =.
    struct Case { const char *option; ALGEB value; const char *message; };
    // Kept in a variable so the error object can be compared by identity afterwards.
    ALGEB S = CreateString("landscapes");
    // 9223372036854775808.0 is 2^63, one past the largest 64-bit integer, so printlevel refuses it
    // while -2^63 is accepted later; a prefix such as print or a changed case such as Echo is not
    // taken as an option.
    const Case cases[] = {
        {"batch", IMM(1), "setting of batch must be boolean"},
        {"echo", IMM(-1), "setting of echo must be nonnegative number"},
        {"echo", NewNumber(2.5), "setting of echo must be nonnegative number"},
        {"echo", F(), "setting of echo must be nonnegative number"},
        {"errorexit", IMM(0), "setting of errorexit must be boolean"},
        {"gc", NewNumber(2.5), "setting of gc must be an integer"},
        {"gc", F(), "setting of gc must be an integer"},
        {"mapsize", nullptr, "setting of mapsize must be integer"},
        {"mapsize", CreateString("12"), "setting of mapsize must be integer"},
        {"plotdevice", nullptr, "setting of plotdevice must be landscape or portrait..."},
        {"plotdevice", S, "setting of plotdevice must be landscape or portrait..."},
        {"plotdevice", IMM(1), "setting of plotdevice must be landscape or portrait..."},
        {"plotoutput", IMM(5), "cannot convert to character string"},
        {"plotoutput", CreateString(std::string(300, 'x').c_str()), "File name too long"},
        {"printgc", IMM(1), "setting of printgc must be boolean"},
        {"printlevel", NewNumber(9223372036854775808.0), "printlevel must be a word size integer"},
        {"printlevel", F(), "printlevel must be a word size integer"},
        {"profile", IMM(1), "setting of profile must be boolean"},
        {"prompt", IMM(3), "setting of prompt must be a string"},
        {"quiet", CreateString("true"), "setting of quiet must be boolean"},
        {"server", F(), "setting of server must be true"},
        {"screenwidth", nullptr, "screenwidth should be a small positive integer"},
        {"screenwidth", IMM(0), "screenwidth should be a small positive integer"},
        {"screenwidth", NewNumber(80.5), "screenwidth should be a small positive integer"},
        {"TotalDPCells", IMM(-1), "TotalDPCells should be a non-negative integer"},
        {"TotalDPCells", NewNumber(2.5), "TotalDPCells should be a non-negative integer"},
        {"TotalDPCells", F(), "TotalDPCells should be a non-negative integer"},
        {"BytesAlloc", IMM(5), "option BytesAlloc cannot be set, only queried"},
        {"nosuchoption", IMM(1), "trying to set inexistent option"},
        {"print", nullptr, "trying to set inexistent option"},  // a prefix is not a name
        {"Echo", IMM(1), "trying to set inexistent option"},
    };
    // Each case is checked against a fresh snapshot, so a refused setting must leave every
    // option-controlled global as it was, not just its own.
    for (const Case &c : cases) {
        OptionState before = OptionState::now();
        std::string got = userErrorOf([&] { c.value ? set(c.option, c.value) : set(c.option); });
        EXPECT_EQ(got, c.message) << c.option;
        EXPECT_TRUE(OptionState::now() == before) << c.option << " changed on error";
    }
    // The plotdevice message follows the offending value.
    userErrorOf([&] { set("plotdevice", S); });
    // The error keeps the very string object passed in, not an equal one.
    EXPECT_EQ(lastErrorObject(), S);
}

TEST_F(OptionsTest, OnlyNamesOrEquationsOfNamesAreOptions) {
    // A bare integer, a list holding a name and an equation whose left side is not a name are all
    // refused with the same message.
    EXPECT_EQ(userErrorOf([] { SetOption(IMM(3)); }), "invalid arguments for set");
    EXPECT_EQ(userErrorOf([] { SetOption(testutil::mklist({mkname("quiet")})); }),
              "invalid arguments for set");
    EXPECT_EQ(userErrorOf([] { SetOption(New3(EQUATION, IMM(3), IMM(4))); }),
              "invalid arguments for set");
    // A string works as an option name.
    mapsize = 12288;
    // A string on the left of the equation is taken as the option name; the previous mapsize,
    // 12288, comes back as an immediate integer.
    EXPECT_EQ(SetOption(New3(EQUATION, CreateString("mapsize"), IMM(7))), IMM(12288));
    EXPECT_EQ(mapsize, 7);
}

TEST_F(OptionsTest, BooleanOptionsReturnTheirPreviousSetting) {
    // get reads the option's global as an integer so each case can check the stored flag, 0 or 1.
    struct Case { const char *option; INT (*get)(); };
    const Case cases[] = {
        {"batch", [] { return INT(optbatch); }},
        {"errorexit", [] { return INT(opterrorexit); }},
        {"quiet", [] { return INT(optquiet); }},
        {"profile", [] { return INT(printprofile); }},
        {"printgc", [] { return INT(printgcstatus); }},
    };
    for (const Case &c : cases) {
        set(c.option, F());
        EXPECT_EQ(c.get(), 0) << c.option;
        // Setting false again returns the false just stored.
        EXPECT_EQ(set(c.option, F()), F()) << c.option;
        EXPECT_EQ(set(c.option), F()) << c.option;  // alone: true
        EXPECT_EQ(c.get(), 1) << c.option;
        // The previous true is returned as the true name, and the flag drops back to 0.
        EXPECT_EQ(set(c.option, F()), T()) << c.option;
        EXPECT_EQ(c.get(), 0) << c.option;
    }
}

TEST_F(OptionsTest, ServerModeCannotBeLeft) {
    // SetUp cleared the flag, so the bare option returns false and turns server mode on.
    EXPECT_EQ(set("server"), F());
    EXPECT_EQ(optserver, 1);
    // Setting true while already on is accepted and reports true as the previous value.
    EXPECT_EQ(set("server", T()), T());
    EXPECT_EQ(userErrorOf([] { set("server", F()); }), "setting of server must be true");
    EXPECT_EQ(optserver, 1);
    // ... and refuses to move plot output.
    EXPECT_EQ(userErrorOf([] { set("plotoutput", CreateString("x.ps")); }),
              "cannot redirect plot output as a server");
    // SetUp leaves plotoutput as saved, so the refused redirect must leave exactly that name.
    EXPECT_STREQ(plotoutput, saved.output.c_str());
}

TEST_F(OptionsTest, IntegerOptions) {
    // Known starting values make the returned previous settings predictable.
    echo = 1;
    EXPECT_EQ(set("echo", IMM(0)), IMM(1));
    EXPECT_EQ(set("echo"), IMM(0));  // alone: 4
    EXPECT_EQ(echo, 4);
    EXPECT_EQ(set("echo", IMM(7)), IMM(4));

    mapsize = 12288;
    EXPECT_EQ(set("mapsize", IMM(100)), IMM(12288));
    // mapsize takes a negative integer without complaint; only non-integers were refused above.
    EXPECT_EQ(set("mapsize", IMM(-3)), IMM(100));
    EXPECT_EQ(mapsize, -3);

    scrnwidth = 80;
    EXPECT_EQ(set("screenwidth", IMM(120)), IMM(80));
    // A width of 1 counts as a small positive integer; 0 was refused above.
    EXPECT_EQ(set("screenwidth", IMM(1)), IMM(120));
    EXPECT_EQ(scrnwidth, 1);
}

TEST_F(OptionsTest, GcSetsTheIncrementAndMovesTheNextCollection) {
    // The starting increment and next collection point depend on the state before the test, so
    // expectations are written relative to them.
    double inc0 = incrgc, next0 = nextgc;
    ALGEB old = set("gc", IMM(5000000));
    // The previous increment comes back as a number object read with DBL.
    EXPECT_EQ(DBL(old), inc0);
    EXPECT_EQ(incrgc, 5000000);
    // The next collection moves by the change in increment: with inc0 = 1000000 and next0 =
    // 8000000, setting 5000000 puts nextgc at 12000000.
    EXPECT_EQ(nextgc, next0 + 5000000 - inc0);
    EXPECT_EQ(nextgcgen, cused - 1);
    // The generational increment is three times the increment over 506 - 2*gcgen, truncated, plus
    // one; with gcgen = 0 that is 15000000/506 = 29644.27, so 29645.
    EXPECT_EQ(incrgen, INT(3.0 * 5000000 / double(506 - 2 * gcgen)) + 1);
    EXPECT_EQ(DBL(set("gc")), 5000000);  // alone: the default again
    EXPECT_EQ(incrgc, 11552116);
    // The shifts add up: next0 + 5000000 - inc0 + 11552116 - 5000000 leaves nextgc relative to the
    // first increment only.
    EXPECT_EQ(nextgc, next0 + 11552116 - inc0);
}

TEST_F(OptionsTest, PlotDeviceNamesTheAspects) {
    // Device 0 first, so the first previous value is the landscape name.
    plotdevice = 0;
    struct Step { ALGEB value; long device; const char *previous; };
    // Names and strings are both accepted, and the ps-prefixed forms select the same devices as
    // the plain ones; the previous value comes back under its plain name: 0 landscape, 1 portrait,
    // 2 landscapeA4, 3 portraitA4.
    const Step steps[] = {
        {mkname("pslandscape"), 0, "landscape"},
        {mkname("portraitA4"), 3, "landscape"},
        {CreateString("psportrait"), 1, "portraitA4"},
        {CreateString("landscapeA4"), 2, "portrait"},
        {mkname("portrait"), 1, "landscapeA4"},
        {mkname("landscape"), 0, "portrait"},
        {mkname("landscape"), 0, "landscape"},
    };
    // Each step checks the name of the device it replaces and the number it stores.
    for (const Step &s : steps) {
        EXPECT_EQ(nameOf(set("plotdevice", s.value)), s.previous);
        EXPECT_EQ(plotdevice, s.device);
    }
}

TEST_F(OptionsTest, PlotOutputNamesTheFile) {
    // Writes the buffer directly so the first previous value is known.
    std::snprintf(plotoutput, PLOTOUTPUTLEN, "temp.ps");
    EXPECT_EQ(nameOf(set("plotoutput", CreateString("out.ps"))), "temp.ps");
    EXPECT_STREQ(plotoutput, "out.ps");
    // The previous file comes back as a name object, and the name terminal is stored as the text
    // terminal.
    EXPECT_EQ(nameOf(set("plotoutput", mkname("terminal"))), "out.ps");
    EXPECT_EQ(nameOf(set("plotoutput")), "terminal");  // alone: the default
    EXPECT_STREQ(plotoutput, "temp.ps");
    const char *home = std::getenv("HOME");
    // A leading ~ is replaced by HOME; the length guard keeps the expanded path short enough for
    // the buffer, and the check is skipped without HOME.
    if (home != nullptr && std::strlen(home) < 200) {
        set("plotoutput", CreateString("~/p.ps"));
        EXPECT_EQ(std::string(plotoutput), std::string(home) + "/p.ps");
    }
    // The longest name that fits, and a view that is not NUL-terminated.
    std::string longest(PLOTOUTPUTLEN - 1, 'a');
    set("plotoutput", CreateString(longest.c_str()));
    EXPECT_EQ(std::string(plotoutput), longest);
    ALGEB full = CreateString("abc.psXYZ");
    set("plotoutput", New3(TEXT, A(INT(6)), A(STR(full)->t)));
    EXPECT_STREQ(plotoutput, "abc.ps");
}

TEST_F(OptionsTest, PrintLevelSetsTheVariableAndTheActivation) {
    // Frame level and variable start equal so the first previous value is unambiguous.
    CurFrame[ENVprintlevel] = 1;
    ininame[ININprintlevel][1] = I(IMM(1));
    EXPECT_EQ(set("printlevel", IMM(3)), IMM(1));
    EXPECT_EQ(A(ininame[ININprintlevel][1]), IMM(3));
    EXPECT_EQ(CurFrame[ENVprintlevel], 3);
    ALGEB v = NewNumber(2.7);
    // A float is stored as-is in the variable, while the frame level gets it truncated: 2.7 gives
    // 2.
    EXPECT_EQ(set("printlevel", v), IMM(3));
    EXPECT_EQ(A(ininame[ININprintlevel][1]), v);
    EXPECT_EQ(CurFrame[ENVprintlevel], 2);
    // Alone: only the activation's level changes.
    EXPECT_EQ(set("printlevel"), IMM(2));
    EXPECT_EQ(CurFrame[ENVprintlevel], 1000000);
    EXPECT_EQ(A(ininame[ININprintlevel][1]), v);
    // -2^63 is exactly INT64_MIN, so unlike 2^63 it is accepted.
    EXPECT_EQ(set("printlevel", NewNumber(-9223372036854775808.0)), IMM(1000000));
    EXPECT_EQ(CurFrame[ENVprintlevel], INT64_MIN);
    // The previous level INT64_MIN comes back as a number object, read with DBL.
    EXPECT_EQ(DBL(set("printlevel", IMM(0))), -9223372036854775808.0);
}

TEST_F(OptionsTest, PromptTakesNamesAndStrings) {
    // The previous prompt comes back as the very object that was stored, and the new string is
    // kept by identity.
    ALGEB p = CreateString("vorlan> ");
    ALGEB before = prompt;
    EXPECT_EQ(set("prompt", p), before);
    EXPECT_EQ(prompt, p);
    // A name is accepted too and becomes the prompt object itself.
    EXPECT_EQ(set("prompt", mkname("$")), p);
    EXPECT_EQ(nameOf(prompt), "$");
}

TEST_F(OptionsTest, CountersAreQueriedAlone) {
    // TotalDPCells is kept as a double in SystemVariables[0].
    SystemVariables[0] = 0;
    EXPECT_EQ(set("TotalDPCells", IMM(12)), IMM(0));
    EXPECT_EQ(set("TotalDPCells"), IMM(12));  // a query
    EXPECT_EQ(SystemVariables[0], 12);
    // 1e20 is beyond any 64-bit integer yet accepted as a non-negative integral number; the
    // previous 12 is read back with DBL.
    EXPECT_EQ(DBL(set("TotalDPCells", NewNumber(1e20))), 12);
    EXPECT_EQ(SystemVariables[0], 1e20);
    EXPECT_EQ(DBL(set("TotalDPCells")), 1e20);

    // BytesAlloc reports totalmem times 8 on each query and cannot be set.
    EXPECT_EQ(DBL(set("BytesAlloc")), double(totalmem) * 8);
    EXPECT_GT(DBL(set("BytesAlloc")), 0);
}

}  // namespace
