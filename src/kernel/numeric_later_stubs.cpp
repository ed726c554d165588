// numeric_later_stubs.cpp: stand-ins for the operations of numeric_later.h
// until their concerns are built.
#include "All.h"
#include "numeric_later.h"

