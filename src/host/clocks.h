// clocks.h: the clocks used for timing (clocks.cpp).
#pragma once

// Processor seconds used by the process (user plus system); -1 when the
// process times cannot be read.
double cptime();
// The same including the finished child processes.
double cptime_all();
// Wall-clock seconds since the epoch, with microseconds.
double rtime();
