// testutil.h: small builders shared by the unit tests.
#pragma once

// Library headers come first: All.h defines the one-letter cast macros A, I
// and U, which would otherwise rewrite names inside them.
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>

#include "All.h"

namespace testutil {

inline ALGEB mkname(const char *s) { return naminstall(s); }

// An EXPSEQ of the given elements (an empty list gives a new empty one).
inline ALGEB mkseq(std::initializer_list<ALGEB> elems) {
    ALGEB r = Newl1(INT(elems.size()) + 1, EXPSEQ);
    INT k = 1;
    for (ALGEB e : elems) r[k++] = I(e);
    return r;
}

inline ALGEB mklist(std::initializer_list<ALGEB> elems) { return New2(LIST, mkseq(elems)); }
inline ALGEB mkset(std::initializer_list<ALGEB> elems) { return New2(SET, mkseq(elems)); }

// The call head(args...), unevaluated.
inline ALGEB mkfun(ALGEB head, std::initializer_list<ALGEB> args) {
    ALGEB r = Newl1(INT(args.size()) + 2, FUNCTION);
    r[1] = I(head);
    INT k = 2;
    for (ALGEB e : args) r[k++] = I(e);
    return r;
}

// Runs f; returns the message of the user error it raised, or "" when it
// returned normally.  User errors only unwind when a trap is armed, so the
// caller's fixture must set IniEnv.trap.
template <class F> std::string userErrorOf(F &&f) {
    try {
        f();
    } catch (const VorlanJump &j) {
        ALGEB v = A(ininame[ININlasterror][1]);
        if (v == nullptr || IMMINT(v)) return "<no message>";
        if (ID2(v) == EXPSEQ) v = A(v[LENGTH2(v) - 1]);
        return ID2(v) == NAME ? std::string((const char *)(v + 2)) : "<not a name>";
    }
    return "";
}

// The offending object of the last userror2, or nullptr after a plain userror.
inline ALGEB lastErrorObject() {
    ALGEB v = A(ininame[ININlasterror][1]);
    if (v == nullptr || IMMINT(v) || ID2(v) != EXPSEQ) return nullptr;
    return A(v[1]);
}

}  // namespace testutil
