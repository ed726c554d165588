// DefFun.h: the interfaces of the kernel's concerns, one header each.
// Included through All.h; a new concern adds its header here.
#pragma once

#include "core/storage.h"
#include "core/names.h"
#include "core/errors.h"
#include "core/gc.h"
#include "core/roots.h"
#include "core/asgiven.h"
#include "text/printer.h"
#include "eval/eval.h"
#include "eval/proc.h"
#include "eval/types.h"
#include "eval/values/sets.h"
#include "eval/select.h"
#include "numeric/numeric.h"
#include "reader/units.h"
#include "reader/lexer.h"
#include "host/lineedit.h"
#include "reader/parser.h"
#include "eval/dispatch.h"
#include "host/clocks.h"
#include "numeric/random.h"
#include "host/options.h"
#include "text/codes.h"
#include "text/compress.h"
#include "eval/methods.h"
#include "text/printf.h"
#include "builtins/valuebi.h"
#include "numeric/matrix.h"
#include "reader/loadio.h"
#include "host/links.h"
#include "builtins/filebi.h"

// Shared constants (object.cpp) and the bring-up of the store (init.cpp).
void InitObjects();
void VorlanBootstrap();
