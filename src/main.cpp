// main.cpp: the process entry.
#include "All.h"
#include <cstdio>

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    char here;
    StackBottom = &here;
    VorlanBootstrap();
    return 0;
}
