// clocks.cpp: processor time and wall-clock time, in seconds.
#include "core/All.h"
#include "host/clocks.h"

#include <ctime>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

// Clock ticks per second of the process times.
static double ticks() {
    // Ticks per second, asked of sysconf once and cached; a failed or nonpositive answer falls
    // back to 100.
    static double hz = 0;
    if (hz == 0) {
        long t = sysconf(_SC_CLK_TCK);
        hz = t > 0 ? double(t) : 100.0;
    }
    return hz;
}

double cptime() {
    struct tms t;
    // Returns -1 when times fails; otherwise user plus system time of this process only.
    if (times(&t) == (clock_t)-1) return -1;
    return double(t.tms_utime + t.tms_stime) / ticks();
}

double cptime_all() {
    struct tms t;
    if (times(&t) == (clock_t)-1) return -1;
    // Also counts the user and system time of children already waited for, such as those reaped by
    // waitpid.
    return double(t.tms_utime + t.tms_stime + t.tms_cutime + t.tms_cstime) / ticks();
}

double threadcptime() {
    struct timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double rtime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Seconds since the epoch, to microseconds.
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}
