// builtins_dump: the numbers of the plain built-ins whose operation is
// built, one a line, for the check of lib/README.md in
// oracle/test_libdocs.py.
#include <cstdio>

#include "core/All.h"
#include "eval/dispatch.h"

int main() {
    for (INT bi = 50; bi <= 317; bi++)
        if (BuiltinEntry(bi) != nullptr) std::printf("%d\n", int(bi));
    return 0;
}
