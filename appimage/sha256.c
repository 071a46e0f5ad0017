// SHA-256 as FIPS 180-4 defines it. Written here rather than linked: a
// crypto library brings hundreds of kilobytes into every AppImage for
// this one hash.
#include <string.h>

#include "runtime.h"

// One constant per round, added at round t in compress; the rounds read it by index, so its order
// must stay as it is.
static const uint32_t k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static uint32_t rotate(uint32_t x, int n) {
    // Rotates right by n. Callers pass only n from 2 to 25, so the shift by 32 - n never reaches
    // 32, which would be undefined for a uint32_t.
    return x >> n | x << (32 - n);
}

// Mixes one 64-byte block into the eight-word state. Each group of four bytes is read big-endian,
// so block[0] becomes the top byte of w[0].
static void compress(uint32_t state[8], const unsigned char block[64]) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = (uint32_t)block[4 * t] << 24 | (uint32_t)block[4 * t + 1] << 16 |
               (uint32_t)block[4 * t + 2] << 8 | block[4 * t + 3];
    // Expands the 16 words to 64, each from the words 2, 7, 15 and 16 places back; all sums wrap
    // modulo 2^32.
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = rotate(w[t - 15], 7) ^ rotate(w[t - 15], 18) ^ w[t - 15] >> 3;
        const uint32_t s1 = rotate(w[t - 2], 17) ^ rotate(w[t - 2], 19) ^ w[t - 2] >> 10;
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 =
            h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) + k_round[t] + w[t];
        const uint32_t t2 = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g, g = f, f = e, e = d + t1;
        d = c, c = b, b = a, a = t1 + t2;
    }
    // Adding rather than assigning chains the blocks: the next block starts from this result.
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
}

void sha256_init(struct sha256* hash) {
    static const uint32_t k_initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(hash->state, k_initial, sizeof k_initial);
    hash->length = 0;
    hash->used = 0;
}

// Collects bytes in block and compresses each time 64 are held. length counts every byte across
// calls for the padding; a size of 0 changes nothing.
void sha256_update(struct sha256* hash, const void* data, size_t size) {
    const unsigned char* bytes = data;
    hash->length += size;
    while (size > 0) {
        size_t take = sizeof hash->block - hash->used;
        if (take > size) take = size;
        memcpy(hash->block + hash->used, bytes, take);
        hash->used += take, bytes += take, size -= take;
        if (hash->used == sizeof hash->block) {
            compress(hash->state, hash->block);
            hash->used = 0;
        }
    }
}

void sha256_final(struct sha256* hash, unsigned char digest[32]) {
    // Taken before padding, because the padding's own updates also raise length.
    const uint64_t bits = hash->length * 8;
    static const unsigned char k_end = 0x80, k_zero = 0;
    // With 55 bytes of data, 0x80 makes 56, no zero is added, and the 8 length bytes fill the
    // block. With 56 bytes, 0x80 makes 57, and the zeros run past a compress to 56 in a fresh
    // block.
    sha256_update(hash, &k_end, 1);
    while (hash->used != 56) sha256_update(hash, &k_zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = (unsigned char)(bits >> (56 - 8 * i));
    sha256_update(hash, length, sizeof length);
    // Writes each state word big-endian, word i / 4, byte i % 4 from the top. The hash needs
    // sha256_init before it can be used again.
    for (int i = 0; i < 32; ++i) digest[i] = (unsigned char)(hash->state[i / 4] >> (24 - 8 * (i % 4)));
}
