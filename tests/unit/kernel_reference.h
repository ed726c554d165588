// kernel_reference.h: a scalar reference of the 8- and 16-bit local score
// kernels (src/align/kernels/kernel_reduced.cpp), for the unit tests.  It scales
// the matrix and the gap costs exactly as the kernels do and runs a plain
// Smith-Waterman recurrence (affine gaps) on the integers in 64 bits, so a
// kernel's result must equal its prediction bit for bit: the same scaled
// score divided by the same factor, or DBL_MAX where the kernel's range
// saturates.  The Python oracle (tests/oracle/test_align.py) predicts the
// same results through an independent aligner; this one runs in the unit
// tests, without Python packages.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace kernelref {

// ceil as the kernels compute it: truncation toward zero, plus 1 when the
// product is larger; 0 for a NaN product.  Clamped to lo .. hi.
inline double TruncCeil(double p) {
    if (p != p) return 0;
    double t = std::isfinite(p) ? std::trunc(p) : p;
    return p > t ? t + 1 : t;
}
inline int64_t Clamp(double x, double lo, double hi) { return int64_t(x < lo ? lo : x > hi ? hi : x); }

// The best local score of codes a against codes b, with score(x, y) =
// sim[x * dim + y], a gap of length k costing open + (k - 1) * ext
// (penalties, >= 0).
inline int64_t SmithWaterman(const std::vector<int> &a, const std::vector<int> &b,
                             const std::vector<int64_t> &sim, int dim, int64_t open, int64_t ext) {
    const int64_t NEG = INT64_MIN / 4;
    const size_t m = b.size();
    std::vector<int64_t> H(m + 1, 0), F(m + 1, NEG);
    int64_t best = 0;
    for (int x : a) {
        int64_t diag = 0, E = NEG, left = 0;
        for (size_t j = 1; j <= m; j++) {
            F[j] = std::max(F[j] - ext, H[j] - open);
            E = std::max(E - ext, left - open);
            int64_t h = std::max<int64_t>({0, diag + sim[size_t(x) * size_t(dim) + size_t(b[j - 1])], E, F[j]});
            diag = H[j];
            H[j] = h;
            left = h;
            best = std::max(best, h);
        }
    }
    return best;
}

// What the 16-bit kernel returns for a and b under the matrix sim (dim x
// dim), the gap scores F and I (<= 0) and the bound (< 0: none).  No value
// when an entry or a gap score lies above the 16-bit range: the kernel
// hands such a matrix to the exact kernel.
inline std::optional<double> Short(const std::vector<int> &a, const std::vector<int> &b,
                                   const double *sim, int dim, double F, double I, double bound) {
    const double factor = bound >= 0 ? 65535.0 / bound : 771.0;
    std::vector<int64_t> s(size_t(dim) * size_t(dim));
    for (size_t k = 0; k < s.size(); k++) {
        double c = TruncCeil(factor * sim[k]);
        if (c > 32767) return std::nullopt;
        s[k] = Clamp(c, -32768, 32767);
    }
    double fx = TruncCeil(factor * F), ix = TruncCeil(factor * I);
    if (fx > 32767 || ix > 32767) return std::nullopt;
    int64_t h = SmithWaterman(a, b, s, dim, -Clamp(fx, -32768, 32767), -Clamp(ix, -32768, 32767));
    // Scores start at -32768: 65535 is the top of the range.
    return h >= 65535 ? DBL_MAX : double(h) / factor;
}

// What the 8-bit kernel returns: the matrix scaled by 255 / (|smallest
// entry| + bound) (bound 85 when none), lifted by a bias so that no entry
// is negative and cut to a byte; the scaled score saturates at 255 - bias.
inline double Byte(const std::vector<int> &a, const std::vector<int> &b, const double *sim,
                   int dim, double F, double I, double bound) {
    if (bound < 0) bound = 85;
    const size_t dd = size_t(dim) * size_t(dim);
    double minsim = 1e38;
    for (size_t k = 0; k < dd; k++) minsim = std::min(minsim, sim[k]);
    const double factor = 255.0 / (std::fabs(minsim) + bound);
    std::vector<int64_t> c(dd);
    int64_t minc = 0;
    for (size_t k = 0; k < dd; k++) {
        c[k] = Clamp(TruncCeil(factor * sim[k]), -32768, 32767);
        minc = std::min(minc, c[k]);
    }
    const int64_t bias = std::min<int64_t>(-minc, 255);
    std::vector<int64_t> s(dd);
    for (size_t k = 0; k < dd; k++) s[k] = Clamp(double(c[k] + bias), 0, 255) - bias;
    int64_t open = Clamp(std::trunc(-factor * F), 0, 255), ext = Clamp(std::trunc(-factor * I), 0, 255);
    int64_t h = SmithWaterman(a, b, s, dim, open, ext);
    return h >= 255 - bias ? DBL_MAX : double(h) / factor;
}

}  // namespace kernelref
