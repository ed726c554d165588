// init.cpp: bring up the object store in its order: the heap, the two hash
// tables with the reserved names, then the shared constant objects.
#include "core/All.h"

void InitObjects();  // object.cpp

void VorlanBootstrap() {
    static bool done = false;
    if (done) return;
    done = true;
    InitStorage();
    InitNames();
    InitObjects();
}
