// tar_archives.h - a table of tar archives for the tests of every walk of an
// archive (normal ones, the extended headers of GNU tar and pax, odd sizes,
// truncated ones, garbage), and the walk of the tar-aware mode written out
// plainly over offsets, to check the walks against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace test {

using TarBytes = std::vector<uint8_t>;

// A header record: name, type flag and a size field of 11 octal digits (or
// the given field text).
inline TarBytes tarHeader(const std::string& name, uint32_t size, char type = '0',
                          const char* field = nullptr) {
    TarBytes record(512, 0);
    std::memcpy(record.data(), name.data(), name.size() < 100 ? name.size() : 100);
    char digits[13];
    std::snprintf(digits, sizeof digits, "%011o", size);
    std::memcpy(&record[124], field != nullptr ? field : digits, 12);
    record[156] = static_cast<uint8_t>(type);
    return record;
}

// A member: its header and `size` bytes of data, padded to whole records.
inline void addMember(TarBytes* archive, const std::string& name, uint32_t size, char type = '0') {
    const TarBytes header = tarHeader(name, size, type);
    archive->insert(archive->end(), header.begin(), header.end());
    for (uint32_t i = 0; i < size; ++i) archive->push_back(static_cast<uint8_t>('a' + (i * 7 + size) % 26));
    archive->resize((archive->size() + 511) / 512 * 512, 0);
}

inline void addEndRecords(TarBytes* archive) { archive->resize(archive->size() + 1024, 0); }

struct TarCase {
    const char* name;
    TarBytes bytes;
};

inline std::vector<TarCase> tarCases() {
    std::vector<TarCase> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"zero_records", TarBytes(10 * 512, 0)});
    TarBytes normal;
    addMember(&normal, "a.txt", 1000);
    addMember(&normal, "dir/", 0, '5');
    addMember(&normal, "b", 1);
    addEndRecords(&normal);
    cases.push_back({"normal", normal});
    TarBytes atRecord;
    addMember(&atRecord, "one", 512);
    addMember(&atRecord, "two", 1024);
    addEndRecords(&atRecord);
    cases.push_back({"members_ending_at_a_record", atRecord});
    TarBytes odd;
    for (uint32_t size : {511u, 513u, 1u, 1535u, 2049u}) addMember(&odd, "odd" + std::to_string(size), size);
    cases.push_back({"odd_sizes_no_end_records", odd});
    TarBytes gnu;
    addMember(&gnu, "././@LongLink", 150, 'L');
    addMember(&gnu, std::string(100, 'n'), 700);
    addMember(&gnu, "sparse", 600, 'S');
    addEndRecords(&gnu);
    cases.push_back({"gnu_long_name_and_sparse", gnu});
    TarBytes pax;
    addMember(&pax, "PaxHeaders/x", 60, 'x');
    addMember(&pax, "x", 3000);
    addMember(&pax, "GlobalHead", 30, 'g');
    addEndRecords(&pax);
    cases.push_back({"pax_headers", pax});
    // Digits 8 and 9 weigh as octal digits: "19" is 17 bytes.
    TarBytes nines = tarHeader("nines", 0, '0', "00000000019");
    nines.resize(1024, 'd');
    addEndRecords(&nines);
    cases.push_back({"digits_8_and_9", nines});
    // Eleven sevens read as decimal wrap modulo 2^32 to a size of some
    // hundred MiB, past the end.
    TarBytes wraps = tarHeader("wraps", 0, '0', "77777777777");
    addEndRecords(&wraps);
    cases.push_back({"size_field_that_wraps", wraps});
    TarBytes past;
    addMember(&past, "past", 4000);
    past.resize(512 + 2048);
    cases.push_back({"data_cut_short", past});
    TarBytes oneShort;
    addMember(&oneShort, "one_short", 1000);
    oneShort.resize(1024 + 512);
    addMember(&oneShort, "next", 10);
    oneShort.resize(oneShort.size() - 512);
    cases.push_back({"data_one_record_past_the_end", oneShort});
    TarBytes midRecord = normal;
    midRecord.resize(normal.size() - 100);
    cases.push_back({"cut_inside_a_record", midRecord});
    TarBytes header = normal;
    header.resize(512 + 1024 + 300);
    cases.push_back({"cut_inside_a_header", header});
    std::mt19937 random(34);
    TarBytes garbage(3072);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
    cases.push_back({"garbage", garbage});
    TarBytes text(2048, ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = "0 1 2\n"[i % 6];
    cases.push_back({"text_of_digits", text});
    return cases;
}

// What a walk found: each header record's offset and data length, each
// member's data as (offset, length), how far it went and its verdict.
struct TarWalked {
    std::vector<std::pair<uint64_t, uint32_t>> headers;
    std::vector<std::pair<uint64_t, uint64_t>> data;
    uint64_t walked = 0;  // bytes taken
    bool broken = false;  // a member's data would pass the known length, or the length is no whole record
    bool walks = false;   // the input may end where it ends

    bool operator==(const TarWalked& other) const {
        return headers == other.headers && data == other.data && walked == other.walked &&
               broken == other.broken && walks == other.walks;
    }
};

// The reading of a size field, as the tar-aware mode reads it.
inline uint32_t referenceDataLength(const uint8_t* record) {
    uint32_t v = 0;
    for (int i = 124; i < 136; ++i)
        if (record[i] != ' ' && record[i] != 0) v = v * 10 + (record[i] - 48u);
    uint32_t n = 0;
    for (uint32_t w = 1; v != 0; v /= 10, w *= 8) n += (v % 10) * w;
    return (n + 511u) & ~511u;
}

// The walk over offsets. lengthKnown: bytes.size() is the archive's length;
// else the archive is as long as the bytes that come.
inline TarWalked referenceWalk(const TarBytes& bytes, bool lengthKnown) {
    TarWalked walked;
    const uint64_t size = bytes.size();
    if (lengthKnown && size % 512 != 0) {
        walked.broken = true;
        return walked;
    }
    uint64_t at = 0;
    while (size - at >= 512) {
        const uint32_t dataLength = referenceDataLength(&bytes[at]);
        walked.headers.push_back({at, dataLength});
        at += 512;
        if (lengthKnown && dataLength > size - at) {
            walked.broken = true;
            walked.walked = at;
            return walked;
        }
        const uint64_t take = dataLength < size - at ? dataLength : size - at;
        if (take != 0) walked.data.push_back({at, take});
        at += take;
        if (take < dataLength) break;
    }
    walked.walked = size;
    // The input may end between two members only.
    uint64_t boundary = 0;
    for (const auto& h : walked.headers) boundary = h.first + 512 + h.second;
    walked.walks = walked.headers.empty() ? size == 0 : boundary == size;
    return walked;
}

}  // namespace test
}  // namespace vesk
