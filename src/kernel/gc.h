// gc.h: the generational collector's interface.
#pragma once

ALGEB updategen(ALGEB s);
void gc();
void StatementEndStep(INT level);
