// The end of a compressed file, end to end: bytes after the coded stream
// refuse the file, and the -c trailer is written exactly, verified, and
// catches damage that would otherwise decode to wrong bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "io/crc32c.h"
#include "program_runner.h"
#include "sanitized_build.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// The lowest byte comes first: shifts by 0, 8, 16 and 24 each keep their low eight bits, so
// 0x11223344 gives the bytes 44 33 22 11.
std::string littleEndian(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// Returns the file's bytes, not its path, so a later call may reuse the same directory and name.
// EXPECT is used because ASSERT cannot stand in a function that returns a value; after a failed
// run the caller goes on with whatever bytes came back.
std::string compressed(const TempDir& dir, const std::string& bytes, const std::vector<std::string>& options,
                       const std::string& name = "in.bin") {
    const Packed packed = compressWithVesk(dir, bytes, options, name);
    EXPECT_EQ(packed.run.exitStatus, 0) << packed.run.output;
    return packed.file;
}

// Decompresses `packed` over an existing output; a refusal must leave the
// output as it was.
ProgramResult decompressOver(const TempDir& dir, const std::string& packed) {
    const std::string in = dir.file("damaged.vesk"), out = dir.file("restored.bin");
    writeFile(in, packed);
    // Written anew before each run, so no case can pass on what an earlier one left there.
    writeFile(out, "precious");
    return runVesk({"d", in, out});
}

// A second whole stream is joined to the first (segment_index.h); anything
// else after a stream is not.
TEST(StreamEnd, BytesAfterTheStreamAreRefused) {
    TempDir dir;
    const std::string text = textLike(20000, 3);
    for (const char* switches : {"", "-a", "-r", "-m"}) {
        SCOPED_TRACE(switches);
        std::vector<std::string> options;
        // The empty string means no switch and is left out, so the program is not handed an empty
        // argument.
        if (*switches) options.push_back(switches);
        options.push_back("4k");
        const std::string packed = compressed(dir, text, options);
        const std::string other = compressed(dir, textLike(5000, 4), options);
        // The tails are a second stream one byte short, runs of zeros from 1 MiB down to a single
        // byte, the trailer's magic without its four checksum bytes, and four letters that differ
        // from that magic.
        const std::string cases[] = {packed + other.substr(0, other.size() - 1),
                                     packed + std::string(1 << 20, '\0'),
                                     packed + std::string(13, '\0'),
                                     packed + std::string(1, '\0'),
                                     packed + "VKCS",
                                     packed + "VKSX"};
        for (const std::string& damaged : cases) {
            ProgramResult r = decompressOver(dir, damaged);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_NE(r.output.find("Error: damaged or truncated input file\n"), std::string::npos)
                << r.output;
            EXPECT_EQ(readFile(dir.file("restored.bin")), "precious");
        }
        // The same stream without a tail, and with a whole second one, must decode; this ties the
        // refusals above to the tail alone.
        EXPECT_EQ(decompressOver(dir, packed).exitStatus, 0);
        EXPECT_EQ(readFile(dir.file("restored.bin")), text);
        EXPECT_EQ(decompressOver(dir, packed + other).exitStatus, 0);
        EXPECT_EQ(readFile(dir.file("restored.bin")), text + textLike(5000, 4));
    }
}

TEST(StreamEnd, ChecksumTrailerIsTheStreamThenMagicAndCrc) {
    TempDir dir;
    const std::string text = textLike(30000, 5);
    for (const char* switches : {"-c", "-ac", "-rc", "-mc"}) {
        SCOPED_TRACE(switches);
        std::string plainSwitches = switches;
        // "-ac" becomes "-a", while "-c" becomes a bare "-", which is dropped below.
        plainSwitches.erase(plainSwitches.find('c'), 1);
        std::vector<std::string> withoutTrailer;
        if (plainSwitches != "-") withoutTrailer.push_back(plainSwitches);
        const std::string plain = compressed(dir, text, withoutTrailer);
        const std::string packed = compressed(dir, text, {switches});
        // The switch must leave the stream itself unchanged and add exactly eight bytes. The
        // checksum is of the original text, not of the compressed bytes.
        EXPECT_EQ(packed, plain + "VKCS" + littleEndian(crc32c(text.data(), text.size())));
        ProgramResult r = decompressOver(dir, packed);
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_EQ(readFile(dir.file("restored.bin")), text);

        // A stored checksum that does not match refuses the file.
        for (size_t at : {packed.size() - 4, packed.size() - 1}) {
            std::string damaged = packed;
            // The two positions are the lowest and highest checksum bytes. The magic before them
            // stays whole, and the XOR changes one bit, so the stored value always differs.
            damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
            r = decompressOver(dir, damaged);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_NE(r.output.find("Error: checksum mismatch: the restored data is damaged\n"),
                      std::string::npos)
                << r.output;
            // A mismatch can show only once the whole text has been restored, yet the old output
            // must still be there.
            EXPECT_EQ(readFile(dir.file("restored.bin")), "precious");
        }
    }
}

TEST(StreamEnd, ChecksumCoversTarArchivesAndEmptyInputs) {
    TempDir dir;
    std::string archive;
    {
        const std::string tree = dir.file("tree");
        mkdir(tree.c_str(), 0700);
        writeFile(tree + "/a.txt", textLike(7000, 6));
        writeFile(tree + "/b.bin", randomBytes(3000, 7));
        // With -C the archive holds names starting at tree, not the temporary directory's path.
        const std::string command = "tar -C '" + dir.path + "' -cf '" + dir.file("t.tar") + "' tree";
        ASSERT_EQ(std::system(command.c_str()), 0);
        archive = readFile(dir.file("t.tar"));
    }
    for (const std::string& input : {archive, std::string()}) {
        const std::string packed = compressed(dir, input, {"-mc"}, "in.tar");
        // Stops the test before packed[12] and size() - 8 are used on a shorter file, where the
        // subtraction could wrap around. The 8 is four bytes of magic and four of checksum.
        ASSERT_GE(packed.size(), 13u + 8u);
        EXPECT_EQ(packed[12], 1);  // tar-aware
        EXPECT_EQ(packed.substr(packed.size() - 8),
                  "VKCS" + littleEndian(crc32c(input.data(), input.size())));
        ProgramResult r = decompressOver(dir, packed);
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_EQ(readFile(dir.file("restored.bin")), input);
    }
}

// In raw mode many single-bit flips still form valid coded blocks and
// decode to wrong bytes; with the trailer every one of them is refused.
TEST(StreamEnd, ChecksumRefusesEveryFlipThatDecodesToWrongBytes) {
    TempDir dir;
    size_t silentWithout = 0;
    for (const char* switches : {"", "-r", "-a"}) {
        SCOPED_TRACE(switches);
        const std::string text = textLike(2000, 8);
        std::vector<std::string> options;
        if (*switches) options.push_back(switches);
        const std::string plain = compressed(dir, text, options);
        const std::string packed = compressed(dir, text, {*switches ? std::string(switches) + "c" : "-c"});
        // Both files must begin with the same stream, or one bit number would not mean the same
        // damage in each.
        ASSERT_EQ(packed.substr(0, plain.size()), plain);
        std::vector<uint8_t> restored(text.size());
        // Starts after the first 13 bytes and ends with the plain stream, so the trailer in b is
        // never hit.
        for (size_t bit = 13 * 8; bit < plain.size() * 8; bit += caseStep(3)) {
            std::string a = plain, b = packed;
            // Bits count from the top of each byte: bit 107 is byte 13 with mask 0x80 >> 3 = 0x10.
            a[bit / 8] = static_cast<char>(a[bit / 8] ^ (0x80 >> (bit % 8)));
            b[bit / 8] = static_cast<char>(b[bit / 8] ^ (0x80 >> (bit % 8)));
            size_t got = 0;
            int without = vesk_decompress(restored.data(), restored.size(), &got, a.data(), a.size());
            // Must be settled before the second call, which reuses restored and got. A shorter
            // result counts as wrong too.
            bool wrong = without == VESK_OK &&
                         std::string(reinterpret_cast<const char*>(restored.data()), got) != text;
            int with = vesk_decompress(restored.data(), restored.size(), &got, b.data(), b.size());
            if (wrong) {
                ++silentWithout;
                // Only the checksum error will do here, since the stream decoded without
                // complaint. A flip that is not silent may be refused with any error, but if
                // accepted must give the true text.
                EXPECT_EQ(with, VESK_ERROR_CHECKSUM) << "bit " << bit;
            } else if (with == VESK_OK) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(restored.data()), got), text)
                    << "bit " << bit;
            }
        }
    }
    // Without at least one silent flip the check above would never have run.
    EXPECT_GT(silentWithout, 0u) << "no flip decoded silently: the test shows nothing";
}

// The same pseudo-random bytes as the figures below were found with.
std::string lcgBytes(size_t n) {
    std::string bytes(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 23);
    }
    return bytes;
}

int appendTo(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

struct Cursor {
    const std::string* bytes;
    size_t at = 0;
};

long readSome(void* opaque, void* into, size_t size) {
    Cursor* c = static_cast<Cursor*>(opaque);
    const size_t take = std::min<size_t>({size, 65536, c->bytes->size() - c->at});
    std::memcpy(into, c->bytes->data() + c->at, take);
    c->at += take;
    return static_cast<long>(take);
}

int readAtOffset(void* opaque, void* into, size_t size, uint64_t offset) {
    const std::string* bytes = static_cast<const std::string*>(opaque);
    if (offset > bytes->size() || size > bytes->size() - offset) return 1;
    std::memcpy(into, bytes->data() + offset, size);
    return 0;
}

// The statuses of every decompression call on `file`, at `threads`.
std::vector<int> everyCall(const std::string& file, unsigned threads) {
    std::vector<int> statuses;
    std::string out(2u << 20, '\0');
    size_t size = 0;
    vesk_params params;
    vesk_params_init(&params);
    params.threads = threads;
    statuses.push_back(vesk_decompress_ex(&out[0], out.size(), &size, file.data(), file.size(), &params));
    for (int call = 0; call < 3; ++call) {
        vesk_dctx* ctx = vesk_dctx_create();
        vesk_dctx_set_threads(ctx, threads);
        std::string restored;
        vesk_dctx_set_writer(ctx, appendTo, &restored);
        int status = VESK_OK;
        if (call == 0) {
            Cursor cursor{&file};
            status = vesk_decompress_from(ctx, readSome, &cursor);
        } else if (call == 1) {
            status = vesk_decompress_at(ctx, readAtOffset, const_cast<std::string*>(&file), file.size());
        } else {
            for (size_t at = 0; status == VESK_OK;) {
                const size_t give = std::min<size_t>(100000, file.size() - at);
                size_t used = 0, written = 0;
                status = vesk_decompress_stream(ctx, file.data() + at, give, &used, nullptr, 0, &written,
                                                at + give == file.size());
                at += used;
            }
            if (status == VESK_STREAM_END) status = VESK_OK;
        }
        statuses.push_back(status);
        vesk_dctx_free(ctx);
    }
    return statuses;
}

TEST(StreamEnd, ACutChecksummedStreamEndingJustPastAMiBIsRefused) {
    // A -c stream without the 8 bytes before its trailer: the coded stream
    // runs on into the trailer and ends with the file, whose last 8 bytes
    // are then taken as the trailer, and the data (its last bits changed)
    // no longer matches it. Files that end 0 to 7 bytes past a MiB: the
    // last 8 bytes lie across the decoder's loads of a MiB, partly in the
    // load before. (Lengths found for these bytes; the coded bytes are
    // fixed by the format.)
    const struct {
        size_t length;
        size_t past;  // the cut file's bytes past 1 MiB
    } cases[] = {{983433, 0}, {983434, 4}, {983437, 7}};
    const std::string data = lcgBytes(983437);
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        std::string packed(vesk_compress_bound(c.length, VESK_CHECKSUM, 65536), '\0');
        size_t size = 0;
        ASSERT_EQ(
            vesk_compress(&packed[0], packed.size(), &size, data.data(), c.length, VESK_CHECKSUM, 65536),
            VESK_OK);
        packed.resize(size);
        ASSERT_EQ(packed.size(), (1u << 20) + c.past + 8);
        const std::string cut = packed.substr(0, packed.size() - 16) + packed.substr(packed.size() - 8);
        std::string restored(c.length, '\0');
        ASSERT_EQ(vesk_decompress(&restored[0], restored.size(), &size, packed.data(), packed.size()),
                  VESK_OK);
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            for (int status : everyCall(cut, threads))
                EXPECT_TRUE(status == VESK_ERROR_CHECKSUM || status == VESK_ERROR_DAMAGED) << status;
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
