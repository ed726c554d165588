// clocks.h: the clocks used for timing (clocks.cpp).
#pragma once

// Processor seconds used by the process (user plus system); -1 when the
// process times cannot be read.
double cptime();
// The same including the finished child processes.
double cptime_all();
// Wall-clock seconds since the epoch, with microseconds.
double rtime();
// Processor seconds used by the calling thread, to the nanosecond where
// the system keeps them (-1 when it cannot be read): for timing a step
// of a search, which other processes on the machine do not lengthen.
double threadcptime();
