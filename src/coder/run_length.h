// run_length.h - constants of the run-length section, shared by the run-length
// stage and its reversal.
//
// With FLAG_RLE every run of r >= 3 equal bytes is coded as 3 + (r - 3) / 2
// bytes plus one run bit (r - 3) mod 2; the runs are met from the end of the
// block towards its start. The run bits, each byte filled from its top bit
// down, travel as zero or more full groups (a 0 bit, then the group's bytes)
// and one tail (a 1 bit, a 32-bit byte count, then those bytes).
#pragma once

#include <cstdint>

namespace vesk {

constexpr uint32_t RUN_BIT_GROUP_BYTES = 65536;
constexpr uint32_t RUN_BITS_PER_GROUP = RUN_BIT_GROUP_BYTES * 8;

}  // namespace vesk
