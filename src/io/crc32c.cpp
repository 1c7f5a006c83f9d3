// crc32c.cpp - CRC-32C by the processor's crc32 instruction, or by slicing
// by eight.
//
// One crc32 instruction takes eight bytes; its latency (three cycles) would
// bound a single chain at about 2.7 bytes a cycle, so long inputs run three
// chains side by side and join them. The table loop does one load and eight
// table lookups per eight bytes, with the lookups independent of each other.
#include "io/crc32c.h"

#include <cstring>

#include "io/crc32c_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define VESK_CRC32C_X86 1
#endif

namespace vesk {
namespace crc32c_internal {

namespace {

constexpr uint32_t REFLECTED_POLYNOMIAL = 0x82F63B78u;

struct SliceTables {
    // entry[k][b]: the CRC register after byte b followed by k zero bytes.
    uint32_t entry[8][256];
};

constexpr SliceTables makeSliceTables() {
    SliceTables tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (REFLECTED_POLYNOMIAL & (0u - (crc & 1)));
        tables.entry[0][b] = crc;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t previous = tables.entry[k - 1][b];
            tables.entry[k][b] = (previous >> 8) ^ tables.entry[0][previous & 0xFF];
        }
    return tables;
}

constexpr SliceTables SLICE = makeSliceTables();

inline uint64_t loadLittleEndian64(const uint8_t* p) {
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = word << 8 | p[i];  // one load on little-endian machines
    return word;
}

}  // namespace

uint32_t updateBySoftware(uint32_t crc, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
        const uint64_t word = loadLittleEndian64(p) ^ c;
        c = SLICE.entry[7][word & 0xFF] ^ SLICE.entry[6][(word >> 8) & 0xFF] ^
            SLICE.entry[5][(word >> 16) & 0xFF] ^ SLICE.entry[4][(word >> 24) & 0xFF] ^
            SLICE.entry[3][(word >> 32) & 0xFF] ^ SLICE.entry[2][(word >> 40) & 0xFF] ^
            SLICE.entry[1][(word >> 48) & 0xFF] ^ SLICE.entry[0][word >> 56];
    }
    for (; n != 0; --n) c = (c >> 8) ^ SLICE.entry[0][(c ^ *p++) & 0xFF];
    return ~c;
}

#if VESK_CRC32C_X86

bool hardwareAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
}

#if defined(__x86_64__)

namespace {

// Three chains over three neighbouring stretches of LONG_STRETCH (then
// SHORT_STRETCH) bytes keep the instruction busy every cycle. Their
// registers are joined as CRC arithmetic allows: the register after stretches
// a then b is the register after a, carried over as many zero bytes as b
// has, xor the register of b alone from 0. Carrying over zeros is linear in
// the register, so it is four table lookups.
constexpr size_t LONG_STRETCH = 8192;
constexpr size_t SHORT_STRETCH = 256;

struct ZeroCarry {
    uint32_t entry[4][256];
    uint32_t operator()(uint32_t crc) const {
        return entry[0][crc & 0xFF] ^ entry[1][(crc >> 8) & 0xFF] ^ entry[2][(crc >> 16) & 0xFF] ^
               entry[3][crc >> 24];
    }
};

__attribute__((target("sse4.2"))) ZeroCarry makeZeroCarry(size_t zeros) {
    uint32_t basis[32];
    for (int bit = 0; bit < 32; ++bit) {
        uint64_t c = 1u << bit;
        for (size_t i = 0; i < zeros; i += 8) c = _mm_crc32_u64(c, 0);
        basis[bit] = static_cast<uint32_t>(c);
    }
    ZeroCarry carry;
    for (int k = 0; k < 4; ++k)
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t image = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (b >> bit & 1) image ^= basis[8 * k + bit];
            carry.entry[k][b] = image;
        }
    return carry;
}

struct ZeroCarries {
    ZeroCarry overLong = makeZeroCarry(LONG_STRETCH);
    ZeroCarry overShort = makeZeroCarry(SHORT_STRETCH);
};

// Three stretches of `stretch` bytes at p, joined onto the register c.
template <size_t stretch>
__attribute__((target("sse4.2"))) inline uint64_t threeStretches(uint64_t c, const uint8_t* p,
                                                                 const ZeroCarry& carry) {
    uint64_t c1 = 0, c2 = 0;
    for (size_t i = 0; i < stretch; i += 8) {
        uint64_t w0, w1, w2;
        std::memcpy(&w0, p + i, 8);
        std::memcpy(&w1, p + stretch + i, 8);
        std::memcpy(&w2, p + 2 * stretch + i, 8);
        c = _mm_crc32_u64(c, w0);
        c1 = _mm_crc32_u64(c1, w1);
        c2 = _mm_crc32_u64(c2, w2);
    }
    c = carry(static_cast<uint32_t>(c)) ^ c1;
    return carry(static_cast<uint32_t>(c)) ^ c2;
}

}  // namespace

__attribute__((target("sse4.2"))) uint32_t updateByHardware(uint32_t crc, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t c = ~crc;
    if (n >= 3 * SHORT_STRETCH) {
        static const ZeroCarries carries;
        for (; n >= 3 * LONG_STRETCH; p += 3 * LONG_STRETCH, n -= 3 * LONG_STRETCH)
            c = threeStretches<LONG_STRETCH>(c, p, carries.overLong);
        for (; n >= 3 * SHORT_STRETCH; p += 3 * SHORT_STRETCH, n -= 3 * SHORT_STRETCH)
            c = threeStretches<SHORT_STRETCH>(c, p, carries.overShort);
    }
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        c = _mm_crc32_u64(c, word);
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    for (; n != 0; --n) c32 = _mm_crc32_u8(c32, *p++);
    return ~c32;
}

#else  // 32-bit x86: one chain, four bytes a step

__attribute__((target("sse4.2"))) uint32_t updateByHardware(uint32_t crc, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c32 = ~crc;
    for (; n >= 4; p += 4, n -= 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        c32 = _mm_crc32_u32(c32, word);
    }
    for (; n != 0; --n) c32 = _mm_crc32_u8(c32, *p++);
    return ~c32;
}

#endif

#else

bool hardwareAvailable() { return false; }
uint32_t updateByHardware(uint32_t crc, const void* data, size_t n) { return updateBySoftware(crc, data, n); }

#endif

}  // namespace crc32c_internal

uint32_t crc32cUpdate(uint32_t crc, const void* data, size_t n) {
    static const bool hardware = crc32c_internal::hardwareAvailable();
    return hardware ? crc32c_internal::updateByHardware(crc, data, n)
                    : crc32c_internal::updateBySoftware(crc, data, n);
}

}  // namespace vesk
