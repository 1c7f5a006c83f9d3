// tar_walk.cpp - stepping through a tar archive's header records and member
// data, piece by piece.
#include "format/tar_walk.h"

#include <cassert>
#include <cstring>

namespace vesk {

// Splits an archive into header records and member data. The constructor settles whether a known
// length can be walked at all; after that take() and skip() advance one shared state, and both
// close a member through afterMember(). With a known length, archiveLeft is reduced by a member's
// data as soon as its header is whole, before that data arrives.
TarWalk::TarWalk(uint64_t length) : lengthKnown(length != LENGTH_UNKNOWN), archiveLeft(length) {
    if (!lengthKnown) return;
    if (length % TAR_BLOCK != 0)
        state = Expect::Broken;
    else if (length == 0)
        state = Expect::End;
}

bool TarWalk::mayEnd() const {
    return lengthKnown ? state == Expect::End : state == Expect::Header && filled == 0;
}

void TarWalk::afterMember() { state = lengthKnown && archiveLeft == 0 ? Expect::End : Expect::Header; }

TarWalk::Step TarWalk::take(const uint8_t* data, size_t size) {
    assert(size > 0);
    Step step;
    if (state == Expect::Data) {
        step.kind = Step::Data;
        step.taken = size < memberLeft ? size : static_cast<size_t>(memberLeft);
        memberLeft -= step.taken;
        if (memberLeft == 0) afterMember();
        return step;
    }
    if (state != Expect::Header) return step;
    // A record begun in an earlier piece must be completed in the copy, however large this piece
    // is.
    if (filled == 0 && size >= TAR_BLOCK) {
        step.record = data;  // whole in the piece: read in place
        step.taken = TAR_BLOCK;
    } else {
        const size_t want = TAR_BLOCK - filled;
        step.taken = size < want ? size : want;
        std::memcpy(record + filled, data, step.taken);
        filled += static_cast<uint32_t>(step.taken);
        if (filled < TAR_BLOCK) {
            step.kind = Step::Gathered;
            return step;
        }
        // Cleared so that the next record gathers from offset 0 and mayEnd() sees a boundary after
        // an empty member.
        filled = 0;
        step.record = record;
    }
    step.kind = Step::Header;
    step.dataLength = tarDataLength(tarMemberSize(step.record));
    if (lengthKnown) {
        // Holds because archiveLeft stays a multiple of 512 and afterMember() ends the walk at
        // zero.
        assert(archiveLeft >= TAR_BLOCK);
        archiveLeft -= TAR_BLOCK;
        // Of 1536 bytes, 1024 remain after the first header: size 600 rounds to 1024 and fits,
        // size 1025 rounds to 1536 and breaks the walk.
        if (step.dataLength > archiveLeft) {
            // The member's data would run past the archive's end.
            state = Expect::Broken;
            return step;
        }
        archiveLeft -= step.dataLength;
    }
    memberLeft = step.dataLength;
    if (memberLeft == 0)
        afterMember();
    else
        state = Expect::Data;
    return step;
}

uint64_t TarWalk::skip(uint64_t size) {
    if (state != Expect::Data) return 0;
    const uint64_t stepped = size < memberLeft ? size : memberLeft;
    memberLeft -= stepped;
    if (memberLeft == 0) afterMember();
    return stepped;
}

bool walksAsTarArchive(const uint8_t* data, uint64_t size) {
    TarWalk walk(size);
    for (uint64_t at = 0; at != size;) {
        const TarWalk::Step step = walk.take(data + at, static_cast<size_t>(size - at));
        if (step.kind == TarWalk::Step::Stopped) break;
        at += step.taken;
    }
    // Reaching size is not enough: the last header may have broken the walk there.
    return walk.mayEnd();
}

}  // namespace vesk
