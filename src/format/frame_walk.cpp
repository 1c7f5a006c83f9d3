// frame_walk.cpp - stepping through the blocks of a plain file or tar archive.
#include "format/frame_walk.h"

namespace vesk {

// Cuts the input into blocks by counting down the bytes left. next() only describes the coming
// block and advance() steps past it, so callers alternate them until done(). In a tar walk,
// memberLeft at 0 means a header record is due.
FrameWalk::FrameWalk(uint32_t blockSize, uint32_t length, bool tar)
    : blockSize(blockSize), tarKind(tar), archiveLeft(length) {
    if (!tar) count = blockCount(length, blockSize);
}

FrameUnit FrameWalk::next() const {
    FrameUnit unit;
    if (tarKind && memberLeft == 0) {
        unit.record = true;
        unit.length = TAR_BLOCK;
        return unit;
    }
    uint32_t left = tarKind ? memberLeft : archiveLeft;
    unit.length = left < blockSize ? left : blockSize;
    unit.number = number + 1;
    unit.count = count;
    return unit;
}

bool FrameWalk::advance(const uint8_t* record) {
    if (tarKind && memberLeft == 0) {
        archiveLeft -= TAR_BLOCK;
        uint32_t dataLength = tarDataLength(tarMemberSize(record));
        if (dataLength > archiveLeft) return false;
        archiveLeft -= dataLength;
        // An empty member leaves this at 0, so the next unit is another header record.
        memberLeft = dataLength;
        number = 0;
        count = dataLength == 0 ? 1 : blockCount(dataLength, blockSize);
        name = tarMemberName(record);
        return true;
    }
    uint32_t& left = tarKind ? memberLeft : archiveLeft;
    left -= left < blockSize ? left : blockSize;
    ++number;
    return true;
}

}  // namespace vesk
