// The lexer: numerals and their conversion, tokens, escapes, strings and
// names, and the reading of lines from files (comments, help lines, shell
// escapes, long lines, the end of a file, unreadable bytes, echo).
// Library headers come before All.h (its one-letter cast macros).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "reader/tokens.h"

namespace fs = std::filesystem;
using testutil::userErrorOf;

namespace {

std::string numstr(ALGEB x) {
    char buf[64];
    if (IMMINT(x))
        std::snprintf(buf, sizeof buf, "%lld", (long long)IMMVAL(x));
    else
        std::snprintf(buf, sizeof buf, "%.17g", NUM(x));
    return buf;
}

// One token as text: its kind, and its value where it has one.
std::string tokstr(int t) {
    switch (t) {
    case NATURAL: return "NUM " + numstr(yylval);
    case SYMBOL: return "SYM " + std::string((const char *)(yylval + 2));
    case TEXTSY: return "TEXT " + std::string(STR(yylval)->t, STR(yylval)->length);
    case SUMSY: return "SUMSY " + std::string((const char *)(yylval + 2));
    case PRODUCTSY: return "PRODUCTSY";
    case RELOP:
        return I(yylval) == RELOP_GE ? "RELOP >=" : U(yylval) == LESSEQ ? "RELOP <=" : "RELOP <>";
    case ELLIPSIS: return "..";
    case ASSIGNSY: return ":=";
    case OPERSY: return "->";
    case POWSY: return "^";
    case PRODSY: return "*";
    case EOFSY: return "EOF";
    case QUIT: return "QUIT";
    case OPTIONSY: return "OPTIONSY";
    case DOTSY: return ".";
    case COLONSY: return ":";
    case SEMICSY: return ";";
    case COMMASY: return ",";
    case LESSTSY: return "<";
    case GREATSY: return ">";
    case MINUSSY: return "-";
    case PLUSSY: return "+";
    case EQSY: return "=";
    case LPARSY: return "(";
    case RPARSY: return ")";
    default: break;
    }
    if (t > 256) return "TOKEN " + std::to_string(t);
    return "CHAR " + std::to_string(t);
}

class Lexer : public ::testing::Test {
protected:
    fs::path dir;
    long savedEcho = 0;
    int savedQuiet = 0, savedServer = 0;

    void SetUp() override {
        VorlanBootstrap();
        IniEnv.trap = 1;
        InitReadUnits();
        savedEcho = echo;
        savedQuiet = optquiet;
        savedServer = optserver;
        optquiet = 1;
        optserver = 0;
        currch = '\n';
        nextch = NOREADAHEAD;
        const char *base = std::getenv("VORLAN_TEST_TMP");
        fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string tmpl = (root / "lexer-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }

    void TearDown() override {
        CloseUnitsAbove0();
        echo = savedEcho;
        optquiet = savedQuiet;
        optserver = savedServer;
        w_unit = stdout;
        currch = '\n';
        nextch = NOREADAHEAD;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    // A file unit on a new file holding `content`.
    void openFile(const std::string &content, const std::string &name = "in.vl") {
        std::ofstream(path(name), std::ios::binary) << content;
        ASSERT_EQ(Ropen(path(name).c_str(), UNIT_FILE), 1);
    }

    // A string unit on `text` (kept alive by the caller).
    void openString(std::string &text) {
        read_unit *u = PushUnit(UNIT_STRING, nullptr);
        u->ibuff = text.data();
        u->ibuffl = long(text.size());
        u->icharno = -1;
        u->nextch2 = text.empty() ? NOREADAHEAD : (unsigned char)text[0];
    }

    // The tokens of the top unit up to its end.
    static std::vector<std::string> tokensToEnd() {
        std::vector<std::string> r;
        for (int k = 0; k < 10000; k++) {
            int t = yylex();
            r.push_back(tokstr(t));
            if (t == EOFSY) break;
        }
        return r;
    }

    std::vector<std::string> lexString(std::string text) {
        openString(text);
        std::vector<std::string> r = tokensToEnd();
        Rclose();
        return r;
    }
};

// ---------------------------------------------------------------------------
// Numerals

TEST_F(Lexer, NumeralsConvertLikeTheCLibraryExceptWhereTheOwnRoundingDiffers) {
    struct Case {
        const char *text;
        UINT bits;  // 0: the C library's strtod value
    };
    const Case cases[] = {
        {"0", 0}, {"7", 0}, {"123456789012345", 0}, {"99999999999999", 0}, {"100000000000000", 0},
        {"9007199254740993", 0}, {"0.1", 0}, {"0.3", 0}, {"3.14159", 0}, {"2.5e-10", 0},
        {"6.02214076e23", 0}, {"1.7976931348623157e308", 0}, {"4.9e-300", 0}, {"1e22", 0},
        {"1e23", 0}, {"0.000001", 0}, {"2.2250738585072014e-307", 0}, {"1.0e-306", 0},
        {"12345678901234567890", 0}, {"123456789012345678e-3", 0}, {"0.30000000000000004", 0},
        // More than 30 significant digits: the rest only count for the exponent.
        {"3.141592653589793238462643383279502884197", 0},
        {"314159265358979323846264338327950288419716939937", 0},
        // Here the scaling by eighths rounds differently from strtod, one
        // unit in the last place up; the system's own conversion is the
        // reference.  An exact tie between two doubles rounds up, not to
        // even:
        {"36810089448834916", 0x436058d29a37f0edULL},
        {"4941708643892956.5", 0x43318e75344d7eddULL},
        // and a few values off a tie:
        {"304943911441916064", 0x4390ed837cb7a783ULL},
        {"1097287072639838.9869e-260", 0x0d132e2bf636bc00ULL},
    };
    for (const Case &c : cases) {
        std::vector<std::string> toks = lexString(c.text);
        ASSERT_EQ(toks.size(), 2u) << c.text;
        ASSERT_EQ(toks[0].rfind("NUM ", 0), 0u) << c.text;
        std::string src = std::string("x := ") + c.text + ";";
        ALGEB a = VorlanParse(src.c_str(), INT(src.size()));
        double v = DBL(A(a[2]));
        UINT want = c.bits ? c.bits : dbits(std::strtod(c.text, nullptr));
        if (c.bits) {
            EXPECT_NE(c.bits, dbits(std::strtod(c.text, nullptr))) << c.text;
        }
        EXPECT_EQ(dbits(v), want) << c.text << " read as " << v;
    }
}

TEST_F(Lexer, NumeralFormsAndRanges) {
    struct Case {
        const char *text;
        std::vector<std::string> toks;
    };
    const Case cases[] = {
        {"1..5", {"NUM 1", "..", "NUM 5", "EOF"}},
        {"1...5", {"NUM 1", "..", "NUM 5", "EOF"}},
        {"1..n", {"NUM 1", "..", "SYM n", "EOF"}},
        {"x..y", {"SYM x", "..", "SYM y", "EOF"}},
        {"1.e3", {"NUM 1000", "EOF"}},
        {"1.5e", {"NUM 1.5", "EOF"}},
        {"2E+2", {"NUM 200", "EOF"}},
        {"25e-1", {"NUM 2.5", "EOF"}},
        {".5", {"NUM 0.5", "EOF"}},
        {"0.000", {"NUM 0", "EOF"}},
        {"0e999", {"NUM 0", "EOF"}},
        {"007", {"NUM 7", "EOF"}},
        {"1.", {"NUM 1", "EOF"}},
        {"1. 2", {"NUM 1", "NUM 2", "EOF"}},
        {"2else", {"NUM 2", "SYM lse", "EOF"}},
        {"3 .x", {"NUM 3", ".", "SYM x", "EOF"}},
        {"1e-307", {"NUM 9.9999999999999991e-308", "EOF"}},
        {"1e308", {"NUM 1e+308", "EOF"}},
    };
    for (const Case &c : cases) EXPECT_EQ(lexString(c.text), c.toks) << c.text;

    // Out of range: above 10^309, and below 10^-307 where doubles lose
    // precision; zero never is.
    for (const char *t : {"1e310", "1e309", "1e-308", "5e-308", "1e99999999999999"}) {
        std::string text = t;
        openString(text);
        EXPECT_EQ(userErrorOf([] { yylex(); }), "numeric too large/small") << t;
        CloseUnitsAbove0();
    }
    {
        std::string text = "1.2.3";
        openString(text);
        EXPECT_EQ(userErrorOf([] { yylex(); }), "multiple dots in decimal number");
    }
}

TEST_F(Lexer, Pow10) {
    // Exact where 10^e is a double; reciprocals below; overflow to
    // infinity and underflow to zero at the ends of the range.
    for (int e = 0; e <= 22; e++) EXPECT_EQ(Pow10(e), POW10[e]) << e;
    double p = 1;
    for (int e = 0; e <= 22; e++, p *= 10) EXPECT_EQ(POW10[e], p) << e;
    for (int e = -330; e <= 330; e++) {
        double v = Pow10(e);
        if (e < 0) {
            EXPECT_EQ(v, 1.0 / Pow10(-e)) << e;
        }
        if (e >= 309) {
            EXPECT_TRUE(std::isinf(v)) << e;
        } else if (e <= -309) {
            EXPECT_EQ(v, 0.0) << e;
        } else {
            double ref = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
            EXPECT_LE(std::fabs(v - ref), 8 * std::ldexp(1.0, std::ilogb(ref) - 52)) << e;
        }
    }
    InitPow10();
    EXPECT_EQ(POW10[22], 1e22);
}

// ---------------------------------------------------------------------------
// Tokens

TEST_F(Lexer, TokensOperatorsAndKeywords) {
    struct Case {
        const char *text;
        std::vector<std::string> toks;
    };
    const Case cases[] = {
        {"a**b^c", {"SYM a", "^", "SYM b", "^", "SYM c", "EOF"}},
        {"x->y :=z:w", {"SYM x", "->", "SYM y", ":=", "SYM z", ":", "SYM w", "EOF"}},
        {"a<=b<>c>=d<e>f", {"SYM a", "RELOP <=", "SYM b", "RELOP <>", "SYM c", "RELOP >=", "SYM d", "<",
                            "SYM e", ">", "SYM f", "EOF"}},
        {"a....b", {"SYM a", "..", "SYM b", "EOF"}},
        {"- -> --", {"-", "->", "-", "-", "EOF"}},
        {"union minus intersect quit done stop options option",
         {"SUMSY union", "SUMSY minus", "PRODUCTSY", "QUIT", "QUIT", "QUIT", "OPTIONSY", "OPTIONSY",
          "EOF"}},
        // Keywords are case sensitive, and one-letter names are never
        // keywords; the table is searched by prefix order.
        {"Quit in into i elif else_", {"SYM Quit", "TOKEN 271", "SYM into", "SYM i", "TOKEN 262",
                                       "SYM else_", "EOF"}},
        {"\" \"\" \"\"\" \"\"\"\"", {"SYM \"", "SYM \"\"", "SYM \"\"\"", "SYM \"\"\"", "SYM \"", "EOF"}},
        // Characters of no token: their own code.
        {"a?b & \xc3\xa9", {"SYM a", "CHAR 63", "SYM b", "CHAR 38", "CHAR 195", "CHAR 169", "EOF"}},
        {"x # all of this\ny", {"SYM x", "SYM y", "EOF"}},
    };
    for (const Case &c : cases) EXPECT_EQ(lexString(c.text), c.toks) << c.text;
}

TEST_F(Lexer, StringsNamesAndEscapes) {
    struct Case {
        const char *text;
        std::vector<std::string> toks;
    };
    const Case cases[] = {
        {"'it''s'", {"TEXT it's", "EOF"}},
        {"'a\\'b'", {"TEXT a'b", "EOF"}},
        {"'\\a\\b\\f\\n\\r\\t\\v\\\\'", {"TEXT \a\b\f\n\r\t\v\\", "EOF"}},
        {"'\\101\\60\\1010\\400'", {"TEXT A0A0 0", "EOF"}},
        {"'\\q'", {"TEXT q", "EOF"}},
        {"'two\nlines'", {"TEXT two\nlines", "EOF"}},
        // Escapes work outside strings too: "\n" is white space there.
        {"a\\nb", {"SYM a", "SYM b", "EOF"}},
        // A backslash before the end of a line joins the lines.
        {"ab\\\ncd 1\\\n2", {"SYM abcd", "NUM 12", "EOF"}},
        {"x_1 _y", {"SYM x_1", "SYM _y", "EOF"}},
    };
    for (const Case &c : cases) EXPECT_EQ(lexString(c.text), c.toks) << c.text;

    // The empty string and one-character strings are the shared ones.
    std::string text = "'' 'x' '\\0'";
    openString(text);
    ASSERT_EQ(yylex(), TEXTSY);
    EXPECT_EQ(yylval, OneChar[0]);
    ASSERT_EQ(yylex(), TEXTSY);
    EXPECT_EQ(yylval, OneChar[(unsigned char)'x']);
    ASSERT_EQ(yylex(), TEXTSY);
    EXPECT_EQ(yylval, OneChar[0]);
    Rclose();

    // Names are unique objects, up to 498 characters.
    std::string ok(498, 'n');
    EXPECT_EQ(lexString(ok), (std::vector<std::string>{"SYM " + ok, "EOF"}));
    std::string text2 = "x" + ok;
    openString(text2);
    EXPECT_EQ(userErrorOf([] { yylex(); }),
              "symbol too long, if it is a string, enclose it in quotes (')");
}

// ---------------------------------------------------------------------------
// Lines of files

TEST_F(Lexer, CommentLinesAndStringsSpanningLines) {
    openFile("# a comment line ending in a backslash \\\n"
             "continues here ; and is dropped\n"
             "a # a comment after a token\n"
             "'first\n"
             "# kept inside the string\n"
             "last'\n"
             "#final comment without newline");
    EXPECT_EQ(tokensToEnd(), (std::vector<std::string>{
                                 "SYM a", "TEXT first\n# kept inside the string\nlast", "EOF"}));
    EXPECT_EQ(read_units[r_unit0].yyline, 6);
}

TEST_F(Lexer, UnterminatedLastLineStillEndsItsStatementThenEOF) {
    openFile("a;\nb");
    EXPECT_EQ(tokensToEnd(), (std::vector<std::string>{"SYM a", ";", "SYM b", "EOF"}));
    // The end of the input repeats until the unit is closed.
    EXPECT_EQ(yylex(), EOFSY);
    EXPECT_EQ(yyeof, 1);
}

TEST_F(Lexer, HelpLinesBecomeCallsOfHelp) {
    struct Case {
        const char *line;
        const char *call;
    };
    const Case cases[] = {
        {"?  DynProgScore  ;\n", "help('DynProgScore');\n"},
        {"   ?\n", "help();\n"},
        {"??\n", "help();\n"},
        {"?;\n", "help(';');\n"},
        {"?:\n", "help(';');\n"},
        {"?';\n", "help(quote);\n"},
        {"?,\n", "help(',');\n"},
        {"?\"\n", "help(ditto);\n"},
        {"? 'quoted'\n", "help('quoted');\n"},
        {"?a,b/c[d]\n", "help('a','b','c','d');\n"},
        {"?.x.y,.z..w\n", "help('.xy','.zw');\n"},
    };
    for (const Case &c : cases) {
        char line[IBUFFLEN];
        std::strcpy(line, c.line);
        converthelp(line);
        EXPECT_STREQ(line, c.call) << c.line;
    }
    // A help line too long for the buffer is cut, not written past it.
    char line[IBUFFLEN];
    std::string many = "?" + std::string(999, ',') + "\n";
    std::memcpy(line, many.c_str(), many.size() + 1);
    converthelp(line);
    EXPECT_EQ(std::strlen(line), size_t(IBUFFLEN - 1));
    EXPECT_EQ(line[IBUFFLEN - 2], '\n');

    // Read from a file the line is lexed as the call.
    openFile("  ? sum[x]\n");
    EXPECT_EQ(tokensToEnd(), (std::vector<std::string>{"SYM help", "(", "TEXT sum", ",",
                                                       "TEXT x", ")", ";", "EOF"}));
}

TEST_F(Lexer, ShellEscapeRunsTheLineExceptAsAServer) {
    std::string made = path("made");
    std::string quoted = path("made") + "2";
    openFile("  !touch '" + made + "'\nx\n", "a.vl");
    testing::internal::CaptureStdout();
    EXPECT_EQ(tokensToEnd(), (std::vector<std::string>{"SYM x", "EOF"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "!\n");
    EXPECT_TRUE(fs::exists(made));
    Rclose();

    optserver = 1;
    openFile("!touch '" + quoted + "'\ny\n", "b.vl");
    testing::internal::CaptureStdout();
    EXPECT_EQ(tokensToEnd(), (std::vector<std::string>{"SYM y", "EOF"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot escape as a server\n");
    EXPECT_FALSE(fs::exists(quoted));
    Rclose();

    // Inside a quoted string such lines are text, never commands.
    optserver = 0;
    openFile("'a\n!touch '" + quoted + "'\n?x\n'\n", "c.vl");
    std::vector<std::string> toks = tokensToEnd();
    EXPECT_FALSE(fs::exists(quoted));
    ASSERT_GE(toks.size(), 1u);
    EXPECT_EQ(toks[0], "TEXT a\n!touch ");
}

TEST_F(Lexer, LongLinesGoOnInFurtherReads) {
    // Lines longer than the buffer: tokens across the cut are whole, and
    // the line counts once.
    std::string name(300, 'q');
    std::string line = std::string(850, ' ') + name + " 12" + std::string(900, ' ') + "345;\n";
    openFile(line + "z\n");
    EXPECT_EQ(tokensToEnd(),
              (std::vector<std::string>{"SYM " + name, "NUM 12", "NUM 345", ";", "SYM z", "EOF"}));
    EXPECT_EQ(read_units[r_unit0].yyline, 2);
}

TEST_F(Lexer, NulBytesAreInvalidAndCloseTheUnit) {
    int below = r_unit0;
    openFile(std::string("a\n\0b\n", 5));
    EXPECT_EQ(yylex(), SYMBOL);
    EXPECT_EQ(userErrorOf([] { yylex(); }), "invalid characters in input");
    EXPECT_EQ(r_unit0, below);

    // Also when the byte is in the middle of a line: nothing after it is
    // silently lost.
    openFile(std::string("a := 1; b\0c := 2;\n", 19), "mid.vl");
    EXPECT_EQ(userErrorOf([] { yylex(); }), "invalid characters in input");
    EXPECT_EQ(r_unit0, below);
}

TEST_F(Lexer, EchoOfLinesByTheEchoLevel) {
    // A unit above 0 that is not a terminal echoes at level 2 and above
    // (prompt and line), never when quiet; comment lines echo as they stand.
    optquiet = 0;
    prompt = CreateString("> ");
    struct Case {
        long level;
        const char *out;
    };
    const Case cases[] = {{0, ""}, {1, ""}, {2, "# note\n> a;\n> b\n"}, {3, "# note\n> a;\n> b\n"},
                          {4, "# note\n> a;\n> b\n"}, {5, "# note\n> a;\n> b\n"}};
    for (const Case &c : cases) {
        echo = c.level;
        openFile("# note\na;\nb");
        testing::internal::CaptureStdout();
        tokensToEnd();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << "echo " << c.level;
        Rclose();
    }
    // Above 4: the units up to level - 4 echo.
    echo = 5;
    openFile("a;\n", "outer.vl");
    openFile("b;\n", "inner.vl");
    testing::internal::CaptureStdout();
    tokensToEnd();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    CloseUnitsAbove0();
    optquiet = 1;
    echo = 4;
    openFile("a;\n");
    testing::internal::CaptureStdout();
    tokensToEnd();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
