// Fuzz target: the lexer and the parser reading a script file, as the top
// level reads the init file and the files users load: the bytes are written
// to a file that is opened as an input unit, and statements are parsed from
// it until its end, with the line buffers of a stream unit (long lines,
// comment lines, "?" help lines, "!" lines refused in server mode) and the
// syntax error recovery of a file.  Nothing is evaluated.
#include "fuzz_common.h"

#include "reader/lexer.h"
#include "reader/parser.h"
#include "reader/units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Start();
    const char *path = fuzz::WriteScript(data, size);
    try {
        if (!Ropen(path, UNIT_FILE)) std::abort();
        for (int k = 0; k < 100000; k++) {
            if (yyparse() != 0) continue;
            if (parsestat != nullptr && !IMMINT(parsestat) && ID2(parsestat) == CONTROL) {
                Rclose();
                break;
            }
        }
    } catch (const VorlanJump &) {
    }
    parsestat = null;
    fuzz::EndInput();
    return 0;
}
