// bitset.h: fixed-size sets of small integers as 64-bit words, for the
// clique searches.  A set is its size in bits followed by ceil(size/64)
// words; bit i lives in bit i % 64 of word i / 64.  Bits of the last word
// beyond `size` may hold anything: every reader masks them off.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "core/All.h"

struct bitset_t {
    uint64_t size;    // number of bits
    uint64_t arr[1];  // ceil(size / 64) words follow
};

inline uint64_t bitset_words(uint64_t size) { return (size + 63) / 64; }

// Bytes of a set of `size` bits, header included.
inline UINT bitset_bytes(uint64_t size) {
    return UINT(sizeof(uint64_t) * (1 + (bitset_words(size) > 0 ? bitset_words(size) : 1)));
}

// The mask of the meaningful bits of word w.
inline uint64_t bitset_mask(const bitset_t *a, uint64_t w) {
    uint64_t rest = a->size - w * 64;
    return rest >= 64 ? ~uint64_t(0) : (uint64_t(1) << rest) - 1;
}

// A new set in working storage; its bits are undefined until cleared.
inline bitset_t *bitset_new(uint64_t size) {
    bitset_t *b = (bitset_t *)WSAlloc(bitset_bytes(size), __FILE__, __LINE__);
    b->size = size;
    return b;
}

inline void bitset_clear(bitset_t *res) {
    std::memset(res->arr, 0, bitset_words(res->size) * sizeof(uint64_t));
}

inline void bitset_copy(bitset_t *res, const bitset_t *a) {
    assert(res->size == a->size);
    std::memcpy(res->arr, a->arr, bitset_words(a->size) * sizeof(uint64_t));
}

inline void bitset_and(bitset_t *res, const bitset_t *a, const bitset_t *b) {
    assert(res->size == a->size && a->size == b->size);
    for (uint64_t w = 0, nw = bitset_words(a->size); w < nw; w++) res->arr[w] = a->arr[w] & b->arr[w];
}

inline void bitset_set(bitset_t *res, uint64_t pos) {
    assert(pos < res->size);
    res->arr[pos / 64] |= uint64_t(1) << (pos % 64);
}

inline void bitset_unset(bitset_t *res, uint64_t pos) {
    assert(pos < res->size);
    res->arr[pos / 64] &= ~(uint64_t(1) << (pos % 64));
}

inline bool bitset_test(const bitset_t *a, uint64_t pos) {
    assert(pos < a->size);
    return (a->arr[pos / 64] >> (pos % 64)) & 1;
}

inline uint64_t bitset_count(const bitset_t *res) {
    uint64_t c = 0;
    for (uint64_t w = 0, nw = bitset_words(res->size); w < nw; w++)
        c += uint64_t(__builtin_popcountll(res->arr[w] & bitset_mask(res, w)));
    return c;
}

// The number of members of a & b, without building the intersection.
inline uint64_t bitset_and_count(const bitset_t *a, const bitset_t *b) {
    assert(a->size == b->size);
    uint64_t c = 0;
    for (uint64_t w = 0, nw = bitset_words(a->size); w < nw; w++)
        c += uint64_t(__builtin_popcountll(a->arr[w] & b->arr[w] & bitset_mask(a, w)));
    return c;
}

inline bool bitset_is_zero(const bitset_t *res) {
    for (uint64_t w = 0, nw = bitset_words(res->size); w < nw; w++)
        if (res->arr[w] & bitset_mask(res, w)) return false;
    return true;
}

// The lowest member above pos (pos = -1 starts from the beginning), or
// `size` when there is none.
inline uint64_t bitset_next(const bitset_t *res, int64_t pos) {
    uint64_t start = uint64_t(pos + 1);
    if (start >= res->size) return res->size;
    uint64_t w = start / 64;
    uint64_t bits = res->arr[w] & bitset_mask(res, w) & (~uint64_t(0) << (start % 64));
    uint64_t nw = bitset_words(res->size);
    while (bits == 0) {
        if (++w >= nw) return res->size;
        bits = res->arr[w] & bitset_mask(res, w);
    }
    return w * 64 + uint64_t(__builtin_ctzll(bits));
}

inline uint64_t bitset_first(const bitset_t *res) { return bitset_next(res, -1); }

// Every member i of res in ascending order.
#define bitset_foreach(res, i) \
    for (uint64_t i = bitset_first(res); i < (res)->size; i = bitset_next((res), int64_t(i)))
