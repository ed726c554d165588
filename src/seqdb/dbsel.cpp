// dbsel.cpp: selection in sequence databases.  Databases cannot be loaded
// yet, so no object reaches this; it answers like an operation whose code
// is not there.
#include "core/All.h"

ALGEB DatabaseSel(ALGEB s, ALGEB t, INT i, ALGEB val) {
    (void)s;
    (void)t;
    (void)i;
    (void)val;
    userror("not a built-in function");
}
