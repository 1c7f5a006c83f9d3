// crc32c.cpp - CRC-32C by the processor's crc32 instruction, or by slicing
// by eight.
//
// One crc32 instruction takes eight bytes; its latency (three cycles) bounds
// a single chain at about 2.7 bytes a cycle, which is far beyond what the
// compressor needs. The table loop does one load and eight table lookups per
// eight bytes, with the lookups independent of each other.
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
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (REFLECTED_POLYNOMIAL & (0u - (crc & 1)));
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

__attribute__((target("sse4.2"))) uint32_t updateByHardware(uint32_t crc, const void* data,
                                                            size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    uint64_t c = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        c = _mm_crc32_u64(c, word);
    }
    uint32_t c32 = static_cast<uint32_t>(c);
#else
    uint32_t c32 = ~crc;
    for (; n >= 4; p += 4, n -= 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        c32 = _mm_crc32_u32(c32, word);
    }
#endif
    for (; n != 0; --n) c32 = _mm_crc32_u8(c32, *p++);
    return ~c32;
}

#else

bool hardwareAvailable() { return false; }
uint32_t updateByHardware(uint32_t crc, const void* data, size_t n) {
    return updateBySoftware(crc, data, n);
}

#endif

}  // namespace crc32c_internal

uint32_t crc32cUpdate(uint32_t crc, const void* data, size_t n) {
    static const bool hardware = crc32c_internal::hardwareAvailable();
    return hardware ? crc32c_internal::updateByHardware(crc, data, n)
                    : crc32c_internal::updateBySoftware(crc, data, n);
}

}  // namespace vesk
