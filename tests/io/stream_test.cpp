// The buffered streams: when bytes reach the file, what is handed out past
// its end, a refused write, and loads that stop where a stream is known to
// end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "file_streams.h"
#include "io/byte_channel.h"
#include "io/stream.h"

namespace vesk {
namespace {

// Drives the buffered output and input streams over temporary files and checks them from outside:
// std::ftell shows how many bytes a stream has moved so far, and its own counters must agree. The
// output cases surround a full buffer, then cover explicit flushes and a device that refuses
// writes. The input cases surround the end of a load and the end of the file. The helper here
// measures a file by seeking to its end and puts the position back, so a check doesn't disturb
// later reads.
long fileSize(std::FILE* file) {
    long here = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return size;
}

TEST(OutputStream, FullBufferIsWrittenAtItsLastByte) {
    struct Case {
        uint32_t bytes;
        long beforeFlush;  // bytes in the file before the destructor's flush
    };
    const Case cases[] = {{STREAM_BUFFER_SIZE - 1, 0},
                          {STREAM_BUFFER_SIZE, STREAM_BUFFER_SIZE},
                          {STREAM_BUFFER_SIZE + 1, STREAM_BUFFER_SIZE},
                          {2 * STREAM_BUFFER_SIZE, 2 * STREAM_BUFFER_SIZE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::FILE* file = std::tmpfile();
        {
            // The inner scope ends the stream's life before the file is measured: with
            // STREAM_BUFFER_SIZE + 1 bytes, one byte is still buffered until the destructor runs.
            test::FileOutputStream out(file);
            for (uint32_t i = 0; i < c.bytes; ++i) out.putByte(static_cast<uint8_t>(i * 7));
            EXPECT_EQ(std::ftell(file), c.beforeFlush);
            EXPECT_EQ(out.bytesWritten(), static_cast<uint32_t>(c.beforeFlush));
        }
        EXPECT_EQ(fileSize(file), static_cast<long>(c.bytes));
        std::rewind(file);
        std::vector<uint8_t> back(c.bytes);
        ASSERT_EQ(std::fread(back.data(), 1, c.bytes, file), c.bytes);
        // A stride of 4099 is 3 modulo 256, so the samples fall at changing places in the
        // repeating pattern; the last byte is checked separately because the stride can step over
        // it.
        for (uint32_t i = 0; i < c.bytes; i += 4099) ASSERT_EQ(back[i], static_cast<uint8_t>(i * 7));
        EXPECT_EQ(back[c.bytes - 1], static_cast<uint8_t>((c.bytes - 1) * 7));
        std::fclose(file);
    }
}

TEST(OutputStream, FlushCountsEveryByte) {
    std::FILE* file = std::tmpfile();
    test::FileOutputStream out(file, 16);
    // With a buffer of 16, two full buffers go out by themselves (32 bytes) and the flush has to
    // write the remaining 5.
    for (int i = 0; i < 37; ++i) out.putByte(1);
    out.flush();
    EXPECT_EQ(out.bytesWritten(), 37u);
    EXPECT_EQ(std::ftell(file), 37);
    out.flush();  // nothing left: nothing more written
    EXPECT_EQ(std::ftell(file), 37);
    EXPECT_FALSE(out.failed());
    std::fclose(file);
}

TEST(OutputStream, RefusedWriteIsNoticed) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    // Without this, stdio would take the 64 bytes into its own buffer and report success, and the
    // refusal would come too late to be seen.
    std::setvbuf(full, nullptr, _IONBF, 0);
    {
        test::FileOutputStream out(full, 64);
        for (int i = 0; i < 10; ++i) out.putByte(0x55);
        EXPECT_FALSE(out.failed());  // nothing handed to the file yet
        // This makes 70 bytes in all: the 64th fills the buffer and causes the refused write, and
        // 6 more follow it.
        for (int i = 0; i < 60; ++i) out.putByte(0x55);
        EXPECT_TRUE(out.failed());
        out.flush();
        EXPECT_TRUE(out.failed());  // stays failed
    }
    std::fclose(full);
}

TEST(InputStream, HandsOutZerosPastTheEndAndCountsThem) {
    std::FILE* file = std::tmpfile();
    const uint8_t five[] = {9, 8, 7, 6, 5};
    std::fwrite(five, 1, 5, file);
    std::rewind(file);
    test::FileInputStream in(file);
    for (uint8_t expected : five) EXPECT_EQ(in.getByte(), expected);
    EXPECT_EQ(in.bytesPastEnd(), 0u);
    // None of the five stored bytes is zero, so a zero here can't be a stored byte handed out
    // again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in.getByte(), 0);
    EXPECT_EQ(in.bytesPastEnd(), 3u);
    EXPECT_FALSE(in.failed());
    std::fclose(file);
}

TEST(InputStream, RefillsAsSoonAsTheLastByteIsTaken) {
    // A file of two loads and a bit: the next load is read at the last byte
    // of the previous one, and bytes past the end are counted across loads.
    const uint32_t size = 2 * STREAM_BUFFER_SIZE + 10;
    std::FILE* file = std::tmpfile();
    std::vector<uint8_t> data(size);
    // The shifted term changes every 512 bytes, so neighbouring stretches of 512 differ and a
    // misplaced one shows.
    for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 9));
    std::fwrite(data.data(), 1, size, file);
    std::rewind(file);
    test::FileInputStream in(file);
    // The constructor has already read the first load, before any getByte.
    EXPECT_EQ(std::ftell(file), static_cast<long>(STREAM_BUFFER_SIZE));
    for (uint32_t i = 0; i < STREAM_BUFFER_SIZE - 1; ++i) ASSERT_EQ(in.getByte(), data[i]);
    EXPECT_EQ(std::ftell(file), static_cast<long>(STREAM_BUFFER_SIZE));
    EXPECT_EQ(in.getByte(), data[STREAM_BUFFER_SIZE - 1]);
    EXPECT_EQ(std::ftell(file), static_cast<long>(2 * STREAM_BUFFER_SIZE));
    for (uint32_t i = STREAM_BUFFER_SIZE; i < size; ++i) ASSERT_EQ(in.getByte(), data[i]);
    EXPECT_EQ(in.bytesPastEnd(), 0u);
    in.getByte();
    EXPECT_EQ(in.bytesPastEnd(), 1u);
    std::fclose(file);
}

TEST(InputStream, FileOfExactlyOneLoad) {
    std::FILE* file = std::tmpfile();
    std::vector<uint8_t> data(STREAM_BUFFER_SIZE, 0xEE);
    std::fwrite(data.data(), 1, data.size(), file);
    std::rewind(file);
    test::FileInputStream in(file);
    // Taking the last byte asks for a load that finds nothing; that alone must not count as a byte
    // past the end.
    for (uint32_t i = 0; i < STREAM_BUFFER_SIZE; ++i) ASSERT_EQ(in.getByte(), 0xEE);
    EXPECT_EQ(in.bytesPastEnd(), 0u);
    EXPECT_EQ(in.getByte(), 0);
    EXPECT_EQ(in.bytesPastEnd(), 1u);
    std::fclose(file);
}

TEST(InputStream, RestAndLoadedBytesAcrossALoad) {
    // The end of a stream is read back from up to READ_BACK bytes before the
    // last one handed out (a checksum trailer the coded stream ran on into,
    // the bytes after a joined stream): also when those bytes lie in the
    // load before, within a few bytes past a MiB read, in files that end
    // there or later, and with bytes handed out past the end.
    for (uint32_t size : {64u, STREAM_BUFFER_SIZE}) {
        for (uint32_t past = 0; past <= 20; ++past) {
            const uint64_t fileSize = uint64_t(size) + past;
            std::vector<uint8_t> data(fileSize);
            for (uint64_t i = 0; i < fileSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + 1);
            for (uint64_t handed = size - 4; handed <= fileSize + 2; ++handed) {
                for (uint64_t back : {8u, 16u}) {
                    if (back > handed) continue;
                    SCOPED_TRACE("load " + std::to_string(size) + ", file " + std::to_string(fileSize) +
                                 ", handed out " + std::to_string(handed) + ", from " + std::to_string(back) +
                                 " back");
                    const uint64_t from = handed - back;
                    const uint64_t real = from < fileSize ? fileSize - from : 0;
                    std::vector<uint8_t> expected(data.begin() + std::min(from, fileSize), data.end());
                    {
                        MemorySource source(data.data(), data.size());
                        InputStream in(&source, size);
                        in.skip(handed);
                        // What the loads so far hold: one is read as soon as
                        // the last byte of the one before is taken.
                        const uint64_t read = std::min<uint64_t>(fileSize, (handed / size + 1) * size);
                        std::vector<uint8_t> loaded;
                        in.loadedFrom(from, &loaded);
                        ASSERT_TRUE(loaded == std::vector<uint8_t>(data.begin() + std::min(from, read),
                                                                   data.begin() + read));
                    }
                    MemorySource source(data.data(), data.size());
                    InputStream in(&source, size);
                    in.skip(handed);
                    uint8_t kept[16] = {};
                    ASSERT_EQ(in.restFrom(from, kept, sizeof kept), real);
                    ASSERT_TRUE(
                        std::equal(kept, kept + std::min<uint64_t>(real, sizeof kept), expected.begin()));
                }
            }
        }
    }
}

// Memory that remembers how far it has been read.
class CountingSource : public ByteSource {
public:
    explicit CountingSource(const std::vector<uint8_t>& bytes) : bytes(bytes) {}
    size_t read(uint8_t* into, size_t size) override {
        const size_t take = std::min(size, bytes.size() - at);
        std::copy(bytes.begin() + static_cast<ptrdiff_t>(at),
                  bytes.begin() + static_cast<ptrdiff_t>(at + take), into);
        at += take;
        return take;
    }
    size_t at = 0;

private:
    const std::vector<uint8_t>& bytes;
};

TEST(InputStream, LoadsStopWhereTheStreamIsExpectedToEnd) {
    // 13 bytes taken before the stream (a header), the stream expected to
    // end by offset 40: the source is read to 40 and no further until the
    // stream goes on past it, then a whole buffer at a time; the bytes, the
    // last ones handed out and those loaded are the source's throughout.
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    CountingSource source(bytes);
    source.at = 13;
    InputStream in(&source, 100, 40, bytes.data(), 13);
    EXPECT_EQ(source.at, 40u);
    EXPECT_EQ(in.handedOut(), 13u);
    uint8_t last[InputStream::READ_BACK];
    in.lastBytes(last);
    EXPECT_TRUE(std::equal(last, last + 3, std::vector<uint8_t>(3, 0).begin())) << "zeros before the first";
    EXPECT_TRUE(std::equal(last + 3, last + 16, bytes.begin()));
    for (size_t i = 13; i < 39; ++i) ASSERT_EQ(in.getByte(), bytes[i]) << i;
    EXPECT_EQ(source.at, 40u);
    EXPECT_EQ(in.getByte(), bytes[39]);  // the load's last byte: the next load is read
    EXPECT_EQ(source.at, 140u);
    in.lastBytes(last);
    EXPECT_TRUE(std::equal(last, last + 16, bytes.begin() + 24));
    std::vector<uint8_t> loaded;
    in.loadedFrom(30, &loaded, 5);
    EXPECT_EQ(loaded, std::vector<uint8_t>(bytes.begin() + 30, bytes.begin() + 35));
    loaded.clear();
    in.loadedFrom(30, &loaded);
    EXPECT_EQ(loaded, std::vector<uint8_t>(bytes.begin() + 30, bytes.begin() + 140));
}

TEST(InputStream, LoadsShorterThanTheReadBackKeepTheLastBytes) {
    // A stream expected to end two bytes on: a load of two bytes, after
    // which the last bytes handed out span three loads.
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(200 - i);
    CountingSource source(bytes);
    source.at = 20;
    InputStream in(&source, 16, 22, bytes.data(), 20);
    EXPECT_EQ(source.at, 22u);
    EXPECT_EQ(in.getByte(), bytes[20]);
    EXPECT_EQ(in.getByte(), bytes[21]);
    EXPECT_EQ(source.at, 38u);
    EXPECT_EQ(in.getByte(), bytes[22]);
    uint8_t last[InputStream::READ_BACK];
    in.lastBytes(last);
    EXPECT_TRUE(std::equal(last, last + 16, bytes.begin() + 7));
    std::vector<uint8_t> loaded;
    in.loadedFrom(10, &loaded);
    EXPECT_EQ(loaded, std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 38));
}

}  // namespace
}  // namespace vesk
