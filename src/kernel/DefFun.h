// DefFun.h: the interfaces of the kernel's concerns, one header each.
// Included through All.h; a new concern adds its header here.
#pragma once

#include "storage.h"
#include "names.h"
#include "errors.h"
#include "gc.h"
#include "roots.h"
#include "printer.h"
#include "eval.h"
#include "proc.h"
#include "types.h"
#include "sets.h"
#include "select.h"
#include "numeric.h"
#include "units.h"
#include "lexer.h"
#include "lineedit.h"
#include "parser.h"
#include "dispatch.h"
#include "clocks.h"
#include "random.h"
#include "options.h"
#include "codes.h"
#include "compress.h"
#include "methods.h"
#include "printf.h"
#include "valuebi.h"
#include "matrix.h"
#include "loadio.h"
#include "links.h"
#include "filebi.h"

// Shared constants (object.cpp) and the bring-up of the store (init.cpp).
void InitObjects();
void VorlanBootstrap();
