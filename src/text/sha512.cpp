// sha512.cpp: the SHA-512 digest (FIPS 180-4), computed here.  Linking the
// system's crypto library for this one digest made every session map and
// relocate all of it at start-up, about 1.4 MB of resident memory for a
// digest most sessions never take.
#include "core/All.h"
#include "host/toplevel.h"
#include "text/sha512.h"
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// The first 64 bits of the fractional parts of the cube roots of the first
// 80 primes.
constexpr uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// The initial state: the first 64 bits of the fractional parts of the
// square roots of the first 8 primes.
constexpr uint64_t H0[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                            0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                            0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr size_t BLOCK = 128;

inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint64_t load_be(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline void store_be(unsigned char *p, uint64_t v) {
    for (int i = 7; i >= 0; i--, v >>= 8) p[i] = (unsigned char)v;
}

// One 128-byte block into the state.  The message schedule is kept as a
// ring of its last 16 words, each next word made in the round that uses
// it; eight rounds per step with the roles of the variables rotated
// instead of the values moved.
void Compress(uint64_t state[8], const unsigned char *block) {
    uint64_t w[16];
    for (int t = 0; t < 16; t++) w[t] = load_be(block + 8 * t);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
             g = state[6], h = state[7];
    auto round = [&w](int t, uint64_t a, uint64_t b, uint64_t c, uint64_t &d, uint64_t e,
                      uint64_t f, uint64_t g, uint64_t &h) {
        uint64_t wt;
        if (t < 16) {
            wt = w[t];
        } else {
            uint64_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
            uint64_t s0 = rotr(w15, 1) ^ rotr(w15, 8) ^ (w15 >> 7);
            uint64_t s1 = rotr(w2, 19) ^ rotr(w2, 61) ^ (w2 >> 6);
            wt = w[t & 15] += s0 + w[(t - 7) & 15] + s1;
        }
        uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + (g ^ (e & (f ^ g))) + K[t] + wt;
        uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) | (c & (a | b)));
        d += t1;
        h = t1 + t2;
    };
    for (int t = 0; t < 80; t += 8) {
        round(t, a, b, c, d, e, f, g, h);
        round(t + 1, h, a, b, c, d, e, f, g);
        round(t + 2, g, h, a, b, c, d, e, f);
        round(t + 3, f, g, h, a, b, c, d, e);
        round(t + 4, e, f, g, h, a, b, c, d);
        round(t + 5, d, e, f, g, h, a, b, c);
        round(t + 6, c, d, e, f, g, h, a, b);
        round(t + 7, b, c, d, e, f, g, h, a);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void Sha512(const void *p, size_t n, unsigned char digest[SHA512_BYTES]) {
    const unsigned char *s = (const unsigned char *)p;
    uint64_t h[8];
    std::memcpy(h, H0, sizeof h);
    size_t whole = n / BLOCK * BLOCK;
    // A gigabyte takes about two seconds: a poll per megabyte.
    for (size_t i = 0; i < whole; i += BLOCK) {
        PollLongWork(BLOCK);
        Compress(h, s + i);
    }

    // The rest, the bit 1 (the byte 0x80), zeros, and the message length in
    // bits as a 128-bit number: one block, or two when the rest leaves less
    // than the 17 bytes of the 0x80 and the length in its block.
    unsigned char tail[2 * BLOCK] = {0};
    size_t rest = n - whole;
    if (rest > 0) std::memcpy(tail, s + whole, rest);
    tail[rest] = 0x80;
    size_t len = rest + 1 + 16 <= BLOCK ? BLOCK : 2 * BLOCK;
    store_be(tail + len - 16, uint64_t(n) >> 61);
    store_be(tail + len - 8, uint64_t(n) << 3);
    for (size_t i = 0; i < len; i += BLOCK) Compress(h, tail + i);

    for (int i = 0; i < 8; i++) store_be(digest + 8 * i, h[i]);
}

void Sha512Hex(const void *p, size_t n, char hex[SHA512_HEXLEN + 1]) {
    static const char digits[] = "0123456789abcdef";
    unsigned char d[SHA512_BYTES];
    Sha512(p, n, d);
    for (size_t i = 0; i < SHA512_BYTES; i++) {
        hex[2 * i] = digits[d[i] >> 4];
        hex[2 * i + 1] = digits[d[i] & 15];
    }
    hex[SHA512_HEXLEN] = 0;
}
