// Fuzz target: the lexer and the parser on arbitrary bytes.  The bytes are
// parsed as a text of statements through VorlanParse, with its syntax error
// recovery; lexical and syntax errors unwind as user errors.  Each tree
// that comes back is printed, as a quoted statement would be.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Start();
    try {
        ALGEB s = VorlanParse((const char *)data, INT(size));
        if (s != nullptr) {
            parsestat = s;  // a root, like the top level's last statement
            lineprint(s);
            mendline();
        }
    } catch (const VorlanJump &) {
    }
    parsestat = null;
    fuzz::EndInput();
    return 0;
}
