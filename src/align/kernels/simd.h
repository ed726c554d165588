// simd.h: the vector operations of the alignment kernels, one record per
// lane type and width.  Each record gives the same operations, so that a
// kernel body written against them compiles unchanged for SSE2 (128 bits)
// and for AVX2 (256 bits):
//
//   vec, elem, lanes        the vector, its lane type and the lane count
//   zero(), set1(x)         constant vectors
//   load(p), store(p, v)    aligned loads and stores
//   add(a, b)               lane sums (saturating for the integer types)
//   sub(a, b)               lane differences (saturating; unsigned bytes)
//   max(a, b)               lane maxima
//   shl1(v, x)              every lane moved up by one, x entering lane 0
//   top(v)                  the highest lane
//   hmax(v)                 the largest lane
//   anygt(a, b)             some lane of a is greater than the same of b
//
// The AVX2 records are compiled for that instruction set only; their
// callers must be too (see the kernel sources) and may run only where the
// processor has it.
#pragma once

// Code between VORLAN_AVX2_BEGIN and VORLAN_AVX2_END is compiled for AVX2
// (the rest of a file stays SSE2); callers choose it at run time.
#if defined(__clang__)
#define VORLAN_AVX2_BEGIN \
    _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define VORLAN_AVX2_END _Pragma("clang attribute pop")
#else
#define VORLAN_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VORLAN_AVX2_END _Pragma("GCC pop_options")
#endif


#include <cstdint>
#include <emmintrin.h>
#include <immintrin.h>

namespace simd {

// ---------------------------------------------------------------------------
// SSE2, 16 unsigned bytes.
struct SseU8 {
    using vec = __m128i;
    using elem = uint8_t;
    static constexpr int lanes = 16;
    static vec zero() { return _mm_setzero_si128(); }
    static vec set1(int x) { return _mm_set1_epi8(char(x)); }
    static vec load(const void *p) { return _mm_load_si128((const __m128i *)p); }
    static void store(void *p, vec v) { _mm_store_si128((__m128i *)p, v); }
    static vec add(vec a, vec b) { return _mm_adds_epu8(a, b); }
    static vec sub(vec a, vec b) { return _mm_subs_epu8(a, b); }
    static vec max(vec a, vec b) { return _mm_max_epu8(a, b); }
    static vec shl1(vec v, int x) {
        return _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(x & 0xff));
    }
    static int top(vec v) { return _mm_extract_epi16(v, 7) >> 8; }
    static int hmax(vec v) {
        v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
        v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
        v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
        v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
        return _mm_cvtsi128_si32(v) & 0xff;
    }
    static bool anygt(vec a, vec b) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(a, b), _mm_setzero_si128())) !=
               0xffff;
    }
};

// SSE2, 8 signed 16-bit integers.
struct SseI16 {
    using vec = __m128i;
    using elem = int16_t;
    static constexpr int lanes = 8;
    static vec zero() { return _mm_setzero_si128(); }
    static vec set1(int x) { return _mm_set1_epi16(short(x)); }
    static vec load(const void *p) { return _mm_load_si128((const __m128i *)p); }
    static void store(void *p, vec v) { _mm_store_si128((__m128i *)p, v); }
    static vec add(vec a, vec b) { return _mm_adds_epi16(a, b); }
    static vec max(vec a, vec b) { return _mm_max_epi16(a, b); }
    static vec shl1(vec v, int x) { return _mm_insert_epi16(_mm_slli_si128(v, 2), x, 0); }
    static int top(vec v) { return int16_t(_mm_extract_epi16(v, 7)); }
    static int hmax(vec v) {
        v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
        v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
        v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
        return int16_t(_mm_extract_epi16(v, 0));
    }
    static bool anygt(vec a, vec b) { return _mm_movemask_epi8(_mm_cmpgt_epi16(a, b)) != 0; }
};

// SSE2, 4 single-precision floats.
struct SseF32 {
    using vec = __m128;
    using elem = float;
    static constexpr int lanes = 4;
    static vec zero() { return _mm_setzero_ps(); }
    static vec set1(float x) { return _mm_set1_ps(x); }
    static vec load(const void *p) { return _mm_load_ps((const float *)p); }
    static void store(void *p, vec v) { _mm_store_ps((float *)p, v); }
    static vec add(vec a, vec b) { return _mm_add_ps(a, b); }
    static vec max(vec a, vec b) { return _mm_max_ps(a, b); }
    static vec shl1(vec v, float x) {
        return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(x));
    }
    static float top(vec v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 0xff)); }
    static float hmax(vec v) {
        v = _mm_max_ps(v, _mm_movehl_ps(v, v));
        v = _mm_max_ps(v, _mm_shuffle_ps(v, v, 0x55));
        return _mm_cvtss_f32(v);
    }
    static bool anygt(vec a, vec b) { return _mm_movemask_ps(_mm_cmpgt_ps(a, b)) != 0; }
};

// SSE2, 2 doubles.
struct SseF64 {
    using vec = __m128d;
    using elem = double;
    static constexpr int lanes = 2;
    static vec zero() { return _mm_setzero_pd(); }
    static vec set1(double x) { return _mm_set1_pd(x); }
    static vec load(const void *p) { return _mm_load_pd((const double *)p); }
    static void store(void *p, vec v) { _mm_store_pd((double *)p, v); }
    static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
    static vec max(vec a, vec b) { return _mm_max_pd(a, b); }
    static vec shl1(vec v, double x) { return _mm_unpacklo_pd(_mm_set_sd(x), v); }
    static double top(vec v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
    static double hmax(vec v) { return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v))); }
    static bool anygt(vec a, vec b) { return _mm_movemask_pd(_mm_cmpgt_pd(a, b)) != 0; }
};

}  // namespace simd

// ---------------------------------------------------------------------------
// AVX2 forms.  Everything from here to the pop is compiled for AVX2.
VORLAN_AVX2_BEGIN

namespace simd {

// The 256-bit vector moved up by `bytes` (1 to 15) bytes across the two
// halves, zeros entering at the bottom.
template <int bytes>
static inline __m256i Up(__m256i v) {
    // Low half zero, high half = the low half of v: the bytes that cross.
    __m256i cross = _mm256_permute2x128_si256(v, v, 0x08);
    return _mm256_alignr_epi8(v, cross, 16 - bytes);
}

struct AvxU8 {
    using vec = __m256i;
    using elem = uint8_t;
    static constexpr int lanes = 32;
    static vec zero() { return _mm256_setzero_si256(); }
    static vec set1(int x) { return _mm256_set1_epi8(char(x)); }
    static vec load(const void *p) { return _mm256_load_si256((const __m256i *)p); }
    static void store(void *p, vec v) { _mm256_store_si256((__m256i *)p, v); }
    static vec add(vec a, vec b) { return _mm256_adds_epu8(a, b); }
    static vec sub(vec a, vec b) { return _mm256_subs_epu8(a, b); }
    static vec max(vec a, vec b) { return _mm256_max_epu8(a, b); }
    static vec shl1(vec v, int x) {
        return _mm256_or_si256(Up<1>(v), _mm256_set_epi64x(0, 0, 0, x & 0xff));
    }
    static int top(vec v) { return _mm256_extract_epi8(v, 31) & 0xff; }
    static int hmax(vec v) {
        return SseU8::hmax(_mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    static bool anygt(vec a, vec b) {
        return _mm256_movemask_epi8(
                   _mm256_cmpeq_epi8(_mm256_subs_epu8(a, b), _mm256_setzero_si256())) != -1;
    }
};

struct AvxI16 {
    using vec = __m256i;
    using elem = int16_t;
    static constexpr int lanes = 16;
    static vec zero() { return _mm256_setzero_si256(); }
    static vec set1(int x) { return _mm256_set1_epi16(short(x)); }
    static vec load(const void *p) { return _mm256_load_si256((const __m256i *)p); }
    static void store(void *p, vec v) { _mm256_store_si256((__m256i *)p, v); }
    static vec add(vec a, vec b) { return _mm256_adds_epi16(a, b); }
    static vec max(vec a, vec b) { return _mm256_max_epi16(a, b); }
    static vec shl1(vec v, int x) {
        return _mm256_or_si256(Up<2>(v), _mm256_set_epi64x(0, 0, 0, x & 0xffff));
    }
    static int top(vec v) { return int16_t(_mm256_extract_epi16(v, 15)); }
    static int hmax(vec v) {
        return SseI16::hmax(
            _mm_max_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    static bool anygt(vec a, vec b) { return _mm256_movemask_epi8(_mm256_cmpgt_epi16(a, b)) != 0; }
};

struct AvxF32 {
    using vec = __m256;
    using elem = float;
    static constexpr int lanes = 8;
    static vec zero() { return _mm256_setzero_ps(); }
    static vec set1(float x) { return _mm256_set1_ps(x); }
    static vec load(const void *p) { return _mm256_load_ps((const float *)p); }
    static void store(void *p, vec v) { _mm256_store_ps((float *)p, v); }
    static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
    static vec max(vec a, vec b) { return _mm256_max_ps(a, b); }
    static vec shl1(vec v, float x) {
        __m256 up = _mm256_castsi256_ps(Up<4>(_mm256_castps_si256(v)));
        return _mm256_blend_ps(up, _mm256_set1_ps(x), 1);
    }
    static float top(vec v) { return SseF32::top(_mm256_extractf128_ps(v, 1)); }
    static float hmax(vec v) {
        return SseF32::hmax(_mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
    }
    static bool anygt(vec a, vec b) {
        return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_GT_OQ)) != 0;
    }
};

struct AvxF64 {
    using vec = __m256d;
    using elem = double;
    static constexpr int lanes = 4;
    static vec zero() { return _mm256_setzero_pd(); }
    static vec set1(double x) { return _mm256_set1_pd(x); }
    static vec load(const void *p) { return _mm256_load_pd((const double *)p); }
    static void store(void *p, vec v) { _mm256_store_pd((double *)p, v); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
    static vec max(vec a, vec b) { return _mm256_max_pd(a, b); }
    static vec shl1(vec v, double x) {
        __m256d up = _mm256_castsi256_pd(Up<8>(_mm256_castpd_si256(v)));
        return _mm256_blend_pd(up, _mm256_set1_pd(x), 1);
    }
    static double top(vec v) { return SseF64::top(_mm256_extractf128_pd(v, 1)); }
    static double hmax(vec v) {
        return SseF64::hmax(_mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1)));
    }
    static bool anygt(vec a, vec b) {
        return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GT_OQ)) != 0;
    }
};

}  // namespace simd

VORLAN_AVX2_END
