// inverse_transform.h - restoring a block from its transformed form and
// primary index, as the decompressing side runs it.
//
// InverseTransform holds only the successor table and the walk's scratch,
// grown to the largest block it has restored and reused for later ones; it
// needs none of ForwardTransform's tables. One object serves one thread at a
// time; separate objects may run concurrently.
#pragma once

#include <cstdint>
#include <vector>

#include "transform/large_table.h"
#include "transform/transform_limits.h"

namespace vesk {

class InverseTransform {
public:
    InverseTransform() = default;
    InverseTransform(const InverseTransform&) = delete;
    InverseTransform& operator=(const InverseTransform&) = delete;

    // Restores in place the block of n bytes from its transformed form. Returns
    // false, touching nothing, when n is 0 or primaryIndex lies outside 1..n
    // (it comes from a file and may be damaged). Any bytes with an index in
    // range are accepted: damaged input yields wrong bytes, never a read or
    // write outside the buffer's n bytes and the object's tables. Keeps its
    // tables for reuse by later calls: 4n + 4 bytes of successor table and,
    // from 256 KiB on, about 1.13n bytes of scratch.
    bool inverseTransform(uint8_t* buffer, uint32_t n, uint32_t primaryIndex);

private:
    LargeTable<uint32_t> successor;    // row -> row of the next suffix
    LargeVector<uint8_t> restored;     // walked segments, in chunks
    LargeVector<uint32_t> walkLinks;   // chunk links and segment records
};

}  // namespace vesk
