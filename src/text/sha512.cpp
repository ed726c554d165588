// sha512.cpp: the SHA-512 digest through libcrypto's one-shot digest call.
#include "core/All.h"
#include "text/sha512.h"
#include <openssl/evp.h>

void Sha512(const void *p, size_t n, unsigned char digest[SHA512_BYTES]) {
    static const unsigned char none = 0;
    if (n == 0) p = &none;
    unsigned int len = 0;
    if (EVP_Digest(p, n, digest, &len, EVP_sha512(), nullptr) != 1 || len != SHA512_BYTES)
        notimpl("SHA-512 digest failed");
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
