// crc32c_internal.h - the two ways crc32cUpdate computes the CRC, shared
// between its implementation and its tests (each must agree with the other
// on every length and alignment).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {
namespace crc32c_internal {

// Slicing by eight: eight 256-entry tables, one 64-bit load per step.
uint32_t updateBySoftware(uint32_t crc, const void* data, size_t n);

// True when the processor has the SSE 4.2 crc32 instruction.
bool hardwareAvailable();
// The crc32 instruction, eight bytes a step. Only when hardwareAvailable().
uint32_t updateByHardware(uint32_t crc, const void* data, size_t n);

}  // namespace crc32c_internal
}  // namespace vesk
