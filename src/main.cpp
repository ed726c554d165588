// main.cpp: the process entry.
#include "All.h"
#include "toplevel.h"

int main(int argc, char **argv) { return VorlanMain(argc, argv); }
