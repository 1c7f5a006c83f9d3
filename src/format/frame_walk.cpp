// frame_walk.cpp - stepping through the blocks of a plain file or tar archive.
#include "format/frame_walk.h"

#include <cassert>

namespace vesk {

FrameWalk::FrameWalk(uint32_t blockSize, uint32_t length, bool tar)
    : blockSize(blockSize), tarKind(tar), plainLeft(tar ? 0 : length), archive(tar ? length : 0) {
    assert(!tar || length % TAR_BLOCK == 0);
    // For a tar archive the count stays 0 until advance() takes a member's header record.
    if (!tar) count = blockCount(length, blockSize);
}

// Changes nothing, so repeated calls name the same block until advance() is called.
FrameUnit FrameWalk::next() const {
    FrameUnit unit;
    if (tarKind && archive.expects() == TarWalk::Expect::Header) {
        unit.record = true;
        unit.length = TAR_BLOCK;
        return unit;
    }
    // A member's data is below 2^32 bytes (its length is a size field's).
    const uint64_t left = tarKind ? archive.dataLeft() : plainLeft;
    // With 2500 bytes left and a block size of 1000, successive blocks are 1000, 1000 and 500
    // bytes.
    unit.length = left < blockSize ? static_cast<uint32_t>(left) : blockSize;
    unit.number = number + 1;
    unit.count = count;
    return unit;
}

bool FrameWalk::advance(const uint8_t* record) {
    if (tarKind && archive.expects() == TarWalk::Expect::Header) {
        const TarWalk::Step step = archive.take(record, TAR_BLOCK);
        assert(step.kind == TarWalk::Step::Header);
        // Returns before the number, count and name change, so they still describe the previous
        // member.
        if (archive.expects() == TarWalk::Expect::Broken) return false;
        number = 0;
        // 1300 data bytes in blocks of 512 count as 3; an empty member counts as 1, where
        // blockCount() would give 0.
        count = step.dataLength == 0 ? 1 : blockCount(step.dataLength, blockSize);
        name = tarMemberName(record);
        return true;
    }
    // The step is the length next() reported, the smaller of block size and bytes left, so the
    // unsigned remainder cannot wrap below zero.
    if (tarKind)
        archive.skip(next().length);
    else
        plainLeft -= plainLeft < blockSize ? plainLeft : blockSize;
    ++number;
    return true;
}

}  // namespace vesk
