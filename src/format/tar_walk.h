// tar_walk.h - the one walk of a tar archive, fed its bytes in pieces of any
// size: it says which bytes are a member's header record and which its data,
// and whether the archive still walks. The frame walk (both coding sides),
// the test of an archive in memory or at offsets, and the segment cutter all
// step with it, so their walks of an archive never part.
//
// The rules are those of the tar-aware mode: every 512-byte record the walk
// lands on is a member header (the all-zero records at an archive's end, and
// the extended headers of pax or GNU tar, are members like any other), and
// its size field (tar_record.h) gives the member's data, rounded up to whole
// records (its padding counts as data). Of an archive of known length the
// walk must end exactly at that length, and a member whose data would run
// past it breaks the walk; of one whose length is not known, the walk ends
// wherever the input ends between two members.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/tar_record.h"

namespace vesk {

class TarWalk {
public:
    static constexpr uint64_t LENGTH_UNKNOWN = UINT64_MAX;

    // What the walk takes next.
    enum class Expect : uint8_t {
        Header,  // (the rest of) a member's header record
        Data,    // dataLeft() bytes of the current member's data
        End,     // nothing: the archive of known length has been walked exactly
        Broken,  // nothing: the input is not a tar archive
    };

    // What one take() did with the bytes at the front of its piece.
    struct Step {
        enum Kind : uint8_t {
            Gathered,  // `taken` bytes of a header record, which is not yet whole
            Header,    // a header record is whole (its last `taken` bytes were these);
                       // the walk is Broken after it if its data would pass the end
            Data,      // `taken` bytes of the current member's data
            Stopped,   // nothing taken: the walk is at End or Broken
        };
        Kind kind = Stopped;
        size_t taken = 0;
        // Header: the whole record (in the piece when it came in one, else
        // the walk's own copy, valid until the next take()), and the data
        // length its size field gives.
        const uint8_t* record = nullptr;
        uint32_t dataLength = 0;
    };

    // An archive of `length` bytes (LENGTH_UNKNOWN: as long as its input). A
    // known length that is not a whole number of records does not walk.
    explicit TarWalk(uint64_t length = LENGTH_UNKNOWN);

    Expect expects() const { return state; }
    // Data bytes of the current member still to come (0 unless Data).
    uint64_t dataLeft() const { return memberLeft; }
    // Whether the input may end here: between two members, and at the
    // known length if there is one.
    bool mayEnd() const;

    // Takes bytes from the front of data[0..size), at most up to the end of
    // the header record or member data being walked. REQUIRES: size > 0.
    // Takes nothing only when the walk is at End or Broken.
    Step take(const uint8_t* data, size_t size);

    // Steps over up to `size` bytes of the current member's data without
    // seeing them; returns how many (0 unless Data).
    uint64_t skip(uint64_t size);

private:
    void afterMember();

    Expect state = Expect::Header;
    bool lengthKnown = false;
    uint64_t archiveLeft = 0;  // known length: bytes after the current member
    uint64_t memberLeft = 0;   // data of the current member still to come
    uint32_t filled = 0;       // bytes of the header record gathered into `record`
    uint8_t record[TAR_BLOCK];
};

// Whether data[0..size) walks as a tar archive: a whole number of records,
// each member header followed by its data, ending exactly at size (an empty
// archive walks).
bool walksAsTarArchive(const uint8_t* data, uint64_t size);

}  // namespace vesk
