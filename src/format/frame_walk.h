// frame_walk.h - the order of the blocks of a coded stream: a plain input cut
// into blocks of the effective block size, or a tar archive walked member by
// member (each 512-byte header record a block of its own, each member's data
// cut into blocks that never reach into the next member).
//
// The compressing and the decompressing side walk with the same object, so
// their walks cannot part: the compressor reads each header record from its
// input, the decompressor from the record it has just decoded. A tar archive
// is walked by the TarWalk that every reader of an archive uses; this walk
// only cuts its members' data into blocks.
#pragma once

#include <cstdint>
#include <string>

#include "format/container_header.h"
#include "format/tar_record.h"
#include "format/tar_walk.h"

namespace vesk {

// One block of the walk.
struct FrameUnit {
    bool record = false;  // a tar header record: 512 bytes, no transform, no primary index
    uint32_t length = 0;  // bytes of the block
    uint32_t number = 0;  // data blocks: i of count, counted per member in a tar archive
    uint32_t count = 0;
};

class FrameWalk {
public:
    FrameWalk() = default;
    // REQUIRES: blockSize > 0 unless length is 0; for a tar archive, length
    // a multiple of 512.
    FrameWalk(uint32_t blockSize, uint32_t length, bool tar);

    bool done() const { return tarKind ? archive.expects() == TarWalk::Expect::End : plainLeft == 0; }
    // The next block. REQUIRES: !done().
    FrameUnit next() const;

    // Steps past the block next() named. After a record, `record` is its 512
    // bytes: its size field gives the member's data. Returns false when that
    // data would run past the end of the archive (the walk is then broken).
    bool advance(const uint8_t* record = nullptr);

    // The current member's name for display (printable ASCII; "" in a plain
    // file).
    const std::string& memberName() const { return name; }
    bool tar() const { return tarKind; }

private:
    uint32_t blockSize = 0;
    bool tarKind = false;
    uint32_t plainLeft = 0;  // plain: bytes still to cut
    TarWalk archive;         // tar: the header records and the data still to cut
    uint32_t number = 0;     // data blocks done in the member or file
    uint32_t count = 0;
    std::string name;
};

}  // namespace vesk
