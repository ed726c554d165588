// random_dump: prints draws of the random generators as hexadecimal
// floats, one a line, for the checks against an exact transcription.
//   random_dump SEED N           N uniform numbers after msrand(SEED)
//   random_dump SEED N normal    N normal deviates after msrand(SEED)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/All.h"

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "normal") != 0)) {
        std::fprintf(stderr, "usage: random_dump SEED N [normal]\n");
        return 2;
    }
    long long seed = std::strtoll(argv[1], nullptr, 10);
    long n = std::strtol(argv[2], nullptr, 10);
    bool normal = argc == 4;
    msrand(INT(seed));
    for (long i = 0; i < n; i++) std::printf("%a\n", normal ? Normal_Rand() : mrand());
    return 0;
}
