// main.cpp: the process entry.
#include "core/All.h"
#include "host/toplevel.h"

int main(int argc, char **argv) { return VorlanMain(argc, argv); }
