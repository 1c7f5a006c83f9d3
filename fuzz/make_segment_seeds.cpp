// make_segment_seeds.cpp - the seeds of the segments target: small inputs
// compressed with tiny segments in several modes, joined files, and files
// whose index is damaged in each of the ways a decoder must refuse (with a
// right CRC, so that the fuzzer starts past that check).
//
//   vesk_fuzz_segment_seeds OUTPUT_DIR
#include <cstdio>
#include <string>
#include <vector>

#include "format/segment_index.h"
#include "vesk.h"

namespace {

// Writer callback for the compression context: opaque is the std::string given to
// vesk_cctx_set_writer, and returning 0 reports the piece as taken.
int append(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

// Returns the whole compressed file as one string, or an empty string when any of the compression
// calls fails.
std::string compress(const std::string& data, unsigned flags, uint32_t blockSize, uint32_t segmentSize) {
    std::string out;
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_cctx_set_writer(ctx, append, &out);
    vesk_cctx_set_segment_size(ctx, segmentSize);
    // The full length is announced before any data is written. Clearing on failure drops pieces
    // the writer may already have collected, so a partial file is never returned.
    if (vesk_compress_begin(ctx, data.size(), flags, blockSize) != VESK_OK ||
        vesk_compress_write(ctx, data.data(), data.size()) != VESK_OK || vesk_compress_finish(ctx) != VESK_OK)
        out.clear();
    vesk_cctx_free(ctx);
    return out;
}

// Repeatable filler: the same n and seed give the same bytes. The last word is cut to land on
// exactly n.
std::string text(size_t n, unsigned seed) {
    static const char* words[] = {"the ", "block ", "sort ", "pair ", "merge\n", "run "};
    std::string out;
    // The condition advances the seed before either index is worked out. When bits 16 and 17 are
    // both zero the word is "the ", otherwise bits 20 and up pick one of the six, so "the " comes
    // up more often.
    while (out.size() < n)
        out += words[(seed = seed * 1103515245u + 12345u) >> 16 & 3 ? (seed >> 20) % 6 : 0];
    out.resize(n);
    return out;
}

// Member i holds 100 + 300 * i bytes. Keep members at ten or fewer: a two-digit index makes the
// name seven characters, and replacing six with it would shift every later header field.
std::string tarOf(int members) {
    std::string archive;
    for (int i = 0; i < members; ++i) {
        std::string header(512, '\0');
        header.replace(0, 6, "file" + std::to_string(i) + "_");
        const unsigned size = 100 + 300 * i;
        // Eleven octal digits and a NUL fill the 12-byte size field; 100 becomes 00000000144.
        std::snprintf(&header[124], 12, "%011o", size);
        archive += header + text(size, i);
        // Pads to the next 512-byte record: after the first member, 612 bytes become 1024.
        archive.resize((archive.size() + 511) / 512 * 512, '\0');
    }
    return archive + std::string(1024, '\0');
}

// count is the number of entries in the index being cut off, not in the new one, so it stays 4
// even when entries holds fewer.
std::string withIndex(const std::string& file, uint64_t count,
                      const std::vector<vesk::SegmentEntry>& entries) {
    const std::vector<uint8_t> index = vesk::encodeSegmentIndex(entries);
    return file.substr(0, file.size() - vesk::segmentIndexSize(count)) +
           std::string(index.begin(), index.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vesk_fuzz_segment_seeds OUTPUT_DIR\n");
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> seeds;
    const std::string data = text(2000, 7);
    const unsigned modes[] = {0, VESK_FLAG_RANGE_CODER, VESK_FLAG_RLE, VESK_FLAGS_MAX_COMPRESSION,
                              VESK_FLAG_RANGE_CODER | VESK_CHECKSUM};
    for (unsigned flags : modes)
        for (uint32_t segment : {64u, 500u, 1000u})
            seeds.emplace_back("seg-" + std::to_string(flags) + "-" + std::to_string(segment),
                               compress(data, flags, 256, segment));
    seeds.emplace_back("tar", compress(tarOf(5), VESK_TAR | VESK_FLAG_RANGE_CODER, 1024, 1500));
    const std::string one = compress(text(300, 3), VESK_FLAG_RLE, 4096, 0);
    // 2000 bytes in segments of 500 give the four entries that the literal 4s below rely on;
    // change them together.
    const std::string segmented = compress(data, VESK_FLAG_RANGE_CODER, 256, 500);
    seeds.emplace_back("joined", one + compress(text(200, 4), VESK_CHECKSUM, 64, 0) + one);
    seeds.emplace_back("joined-segmented", one + segmented + segmented);
    seeds.emplace_back("empty-first", compress("", 0, 4096, 0) + one);

    // Damaged indexes of a four-segment file.
    std::vector<vesk::SegmentEntry> entries;
    const std::string file = segmented;
    vesk::decodeSegmentIndex(
        reinterpret_cast<const uint8_t*>(file.data()) + file.size() - vesk::segmentIndexSize(4), 4, &entries);
    if (entries.size() == 4) {
        std::vector<vesk::SegmentEntry> e = entries;
        // The two changes cancel out, so the total coded length still matches and only the
        // boundary between the first two segments moves.
        e[0].codedLength += 1;
        e[1].codedLength -= 1;
        seeds.emplace_back("overlapping", withIndex(file, 4, e));
        e = entries;
        // Adding 16 or more to this length wraps a 32-bit sum.
        e[2].codedLength = 0xFFFFFFF0u;
        seeds.emplace_back("overflowing", withIndex(file, 4, e));
        e = entries;
        e[3].codedLength += 1000;
        seeds.emplace_back("outside", withIndex(file, 4, e));
        e.assign(entries.begin(), entries.end() - 1);
        seeds.emplace_back("missing", withIndex(file, 4, e));
        e = entries;
        // Coded lengths stay right, so only the restored size disagrees.
        e[1].restoredLength += 1;
        seeds.emplace_back("restored", withIndex(file, 4, e));
        seeds.emplace_back("index-alone", file.substr(file.size() - vesk::segmentIndexSize(4)));
        seeds.emplace_back("no-entries", withIndex(file, 4, {}));
    }
    for (const auto& seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.first;
        // The output directory must already exist; fopen does not create it.
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr ||
            std::fwrite(seed.second.data(), 1, seed.second.size(), out) != seed.second.size())
            return 1;
        std::fclose(out);
    }
    return 0;
}
