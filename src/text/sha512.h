// sha512.h: the SHA-512 digest (FIPS 180-4) of a byte string.
#pragma once
#include <cstddef>

constexpr size_t SHA512_BYTES = 64;     // the digest
constexpr size_t SHA512_HEXLEN = 128;   // its lowercase hexadecimal form

// The digest of the n bytes at p (p may be null when n is 0).
void Sha512(const void *p, size_t n, unsigned char digest[SHA512_BYTES]);

// The digest as 128 lowercase hexadecimal digits, two per byte in order;
// hex receives them and a terminating NUL.
void Sha512Hex(const void *p, size_t n, char hex[SHA512_HEXLEN + 1]);
