// driver.h: what the command drivers of the oracles share: the interpreter
// brought up with the top-level trap armed, so that a user error unwinds
// as VorlanJump, the message of the last one, and the tokens of standard
// input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/All.h"

namespace driver {

inline void Start() {
    VorlanBootstrap();
    InitializeAP();
    Environment = &IniEnv;
    IniEnv.trap = 1;
    IniEnv.evlstlev = 1;
    IniEnv.frame = TopLevelStack;
}

// The message of the last user error ("?" when there is none).
inline std::string LastMessage() {
    ALGEB v = A(ininame[ININlasterror][1]);
    if (v == nullptr || IMMINT(v)) return "?";
    if (ID2(v) == EXPSEQ) v = A(v[LENGTH2(v) - 1]);
    return ID2(v) == NAME ? std::string((const char *)(v + 2)) : "?";
}

// The current token of standard input (tokens are blank-separated, at most
// 4 MB long).
inline std::vector<char> &Token() {
    static std::vector<char> tok(1 << 22);
    return tok;
}
// Reads the next token; false at the end of the input.
inline bool Next() { return std::scanf("%4194303s", Token().data()) == 1; }
// The next token as a number; the end of the input ends the driver.
inline double Num() {
    if (!Next()) std::exit(3);
    return std::strtod(Token().data(), nullptr);
}

}  // namespace driver
