// transform_limits.h - the block sizes both transforms support and the work
// buffer the forward transform needs: what a driver sizes its buffers by.
#pragma once

#include <cstdint>

namespace vesk {

// Largest block the transforms support. Every rank value of the forward
// transform must stay below 0xC0000000, i.e. 0x300 + n + 1024 x 65536 (the
// bucket gaps of all pair codes) below 0x40000000, so n < 0x3C000000 - 0x300 =
// 1006631424; positions must stay below 2^30 = 1073741824. The smaller bound,
// rounded down to whole MiB, is 959 MiB.
constexpr uint32_t MAX_BLOCK_SIZE = 959u << 20;

// Bytes of work buffer ForwardTransform::forwardTransform needs for a block
// of n bytes: 6n + 18, room for n / 2 star suffixes (the most a block has).
// A block writes only the first max(4n + 8 + 4 x its star suffixes, 5n + 7)
// of them (about 5.1n to 5.3n on real data), so the rest of a buffer left
// uninitialised costs no memory.
constexpr uint64_t forwardWorkSize(uint32_t n) { return 6ull * n + 18; }

}  // namespace vesk
