// crc32c.h - CRC-32C (Castagnoli): the checksum of uncompressed data.
//
// The polynomial 0x1EDC6F41 in reflected form (0x82F63B78), initial value and
// final xor 0xFFFFFFFF, as in iSCSI, ext4 and SSE 4.2: crc32c("123456789")
// is 0xE3069283. On x86 processors with SSE 4.2 the processor's crc32
// instruction does the work (chosen once, at the first call); elsewhere a
// table-driven loop taking eight bytes a step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// The CRC of the bytes already summed into `crc` followed by the n bytes at
// data. Start from 0 (the CRC of no bytes); pieces may be of any length and
// alignment: crc32cUpdate(crc32cUpdate(0, a, n), b, m) is the CRC of the
// n + m bytes of a then b. Thread-safe; data may be null when n is 0.
uint32_t crc32cUpdate(uint32_t crc, const void* data, size_t n);

// The CRC of n bytes at data.
inline uint32_t crc32c(const void* data, size_t n) { return crc32cUpdate(0, data, n); }

}  // namespace vesk
