// tar_record.h - the two fields of a tar member header the tar-aware mode
// reads: the member name and the member size.
//
// The walk of an archive (tar_walk.h) reads every header through them.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

constexpr uint32_t TAR_BLOCK = 512;

// The member size from the 12-byte field at offset 124. Blanks and NULs are
// skipped; the other bytes are read as decimal digits (any byte b weighs
// b - '0') into a 32-bit value that wraps, whose decimal digits are then
// weighted as octal digits. For ordinary octal fields that is their value.
uint32_t tarMemberSize(const uint8_t record[TAR_BLOCK]);

// The member's data length in the archive: the size rounded up to a whole
// number of 512-byte records, modulo 2^32.
inline uint32_t tarDataLength(uint32_t size) { return (size + 511u) & ~511u; }

// The name field, for display: its first 100 bytes, up to the first NUL,
// with every byte outside printable ASCII shown as '?'.
std::string tarMemberName(const uint8_t record[TAR_BLOCK]);

}  // namespace vesk
