// env.cpp: the environment records and the top-level frame.
#include "core/All.h"

INT TopLevelStack[VorlanStackSize];
Environment_t IniEnv = {0, 1, TopLevelStack};
Environment_t *Environment = &IniEnv;
FILE *w_unit = stdout;

char *StackBottom;
INT StackSign = -1, StackSafety = -940090, StackSize = 8 * 1024 * 1024;
