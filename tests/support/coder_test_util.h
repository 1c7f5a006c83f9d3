// coder_test_util.h - coded streams in memory for the coder tests: encode
// blocks into bytes, decode bytes block by block, generate test blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file_streams.h"
#include "coder/block_decoder.h"
#include "coder/block_encoder.h"
#include "coder/flags.h"
#include "io/bit_channel.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {
namespace test {

using Bytes = std::vector<uint8_t>;

// Every flags word the format allows: the switches give 0, 1, 2, 3 and 11;
// FLAG_MAX also stands without the range coder.
inline const std::vector<uint32_t>& allFlagWords() {
    static const std::vector<uint32_t> words = {0, 1, 2, 3, 8, 9, 10, 11};
    return words;
}

// A coded stream being written: the stream, range encoder and a coder of
// type Encoder (BlockEncoder or a test reference), like a compression driver.
template <typename Encoder>
class EncodingSession {
public:
    explicit EncodingSession(uint32_t flags)
        : file(std::tmpfile()), stream(new test::FileOutputStream(file)), range(stream.get()) {
        if (flags & FLAG_RANGE_CODER) range.start();
        encoder.reset(new Encoder(flags, &range, stream.get()));
    }
    ~EncodingSession() {
        encoder.reset();
        stream.reset();
        if (file) std::fclose(file);
    }
    Encoder& coder() { return *encoder; }
    BitWriter& channel() { return encoder->channel(); }
    // Codes a copy of block (the run-length stage rewrites its input).
    void encode(const Bytes& block) {
        Bytes copy = block;
        encoder->encodeBlock(copy.data(), static_cast<uint32_t>(copy.size()));
    }
    // The same, with parts of the block coded through pieces.
    void encode(const Bytes& block, const PieceRunner& pieces) {
        Bytes copy = block;
        encoder->encodeBlock(copy.data(), static_cast<uint32_t>(copy.size()), &pieces);
    }
    // The same, with the run-length stage done ahead (BlockEncoder only).
    void encodeWithRunsAhead(const Bytes& block, const PieceRunner* pieces) {
        Bytes copy = block;
        PreparedRuns runs;
        Encoder::prepareRuns(copy.data(), static_cast<uint32_t>(copy.size()), &runs);
        encoder->encodeBlock(copy.data(), static_cast<uint32_t>(copy.size()), pieces, &runs);
    }
    // The same, recorded onto a tape by recorder (an encoder of the same
    // flags that codes nothing) and coded from it (BlockEncoder only).
    void encodeTaped(const Bytes& block, Encoder& recorder, uint32_t flags) {
        Bytes copy = block;
        PreparedRuns runs;
        runs.length = static_cast<uint32_t>(copy.size());
        if (flags & FLAG_RLE) Encoder::prepareRuns(copy.data(), static_cast<uint32_t>(copy.size()), &runs);
        BlockTape tape;
        recorder.recordBlock(copy.data() + runs.offset, runs.length, &tape);
        encoder->encodeTaped(tape, &runs);
    }
    // Finishes the stream and returns all its bytes.
    Bytes finish() {
        encoder->finish();
        encoder.reset();
        stream.reset();
        return readWholeFile(file);
    }

private:
    std::FILE* file;
    std::unique_ptr<test::FileOutputStream> stream;
    RangeEncoder range;
    std::unique_ptr<Encoder> encoder;
};

// A coded stream being read, like a decompression driver.
class DecodingSession {
public:
    DecodingSession(uint32_t flags, const Bytes& bytes) : file(std::tmpfile()) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
        stream.reset(new test::FileInputStream(file));
        range.bind(stream.get());
        if (flags & FLAG_RANGE_CODER) range.start();
        decoder.reset(new BlockDecoder(flags, &range, stream.get()));
    }
    ~DecodingSession() {
        decoder.reset();
        stream.reset();
        std::fclose(file);
    }
    BlockDecoder& coder() { return *decoder; }
    BitReader& channel() { return decoder->channel(); }
    InputStream& input() { return *stream; }
    // Decodes the next block with the given capacity; on success block holds
    // exactly the decoded bytes.
    bool decode(Bytes& block, uint32_t capacity) {
        block.assign(capacity, 0);
        if (!decoder->decodeBlock(block.data(), capacity)) return false;
        block.resize(decoder->outputLength());
        return true;
    }

private:
    std::FILE* file;
    std::unique_ptr<test::FileInputStream> stream;
    RangeDecoder range;
    std::unique_ptr<BlockDecoder> decoder;
};

// Encodes blocks with BlockEncoder into one stream, each followed by an
// 8-bit sentinel through the channel so that the reader can check it stopped
// exactly at the end of the block.
constexpr uint32_t SENTINEL = 0xA5;

inline Bytes encodeWithSentinels(uint32_t flags, const std::vector<Bytes>& blocks) {
    EncodingSession<BlockEncoder> session(flags);
    for (const Bytes& block : blocks) {
        session.encode(block);
        session.channel().putBits(SENTINEL, 8);
    }
    return session.finish();
}

// ---- test blocks ----

inline Bytes randomBytes(std::mt19937& rng, size_t length, uint32_t alphabet = 256) {
    Bytes block(length);
    for (uint8_t& b : block) b = static_cast<uint8_t>(rng() % alphabet);
    return block;
}

// Skewed: a few values most of the time, long runs now and then, as a
// block-sorted text looks.
inline Bytes transformLikeBytes(std::mt19937& rng, size_t length) {
    Bytes block;
    block.reserve(length);
    std::geometric_distribution<int> runLength(0.3);
    std::geometric_distribution<int> symbol(0.25);
    while (block.size() < length) {
        uint8_t value = static_cast<uint8_t>('a' + symbol(rng) % 40);
        size_t run = 1 + static_cast<size_t>(runLength(rng));
        if (rng() % 50 == 0) run += rng() % 300;
        for (size_t i = 0; i < run && block.size() < length; ++i) block.push_back(value);
    }
    return block;
}

inline Bytes textOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace test
}  // namespace vesk
