// Short writes: a file that takes part of a buffer and then refuses the rest
// (a pipe with little room, a file-size limit reached inside the buffer)
// fails the stream as a refusal of the whole buffer does, along each way a
// buffer reaches the file, and the stream writes nothing more afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "file_streams.h"
#include "io/byte_channel.h"
#include "io/stream.h"

namespace vesk {
namespace {

constexpr uint32_t CAPACITY = 32768;

// How the buffer that meets the short write reaches the file.
enum class Route { LastByteOfAFullBuffer, PutBytes, FlushOfAPartBuffer };
const struct {
    const char* name;
    Route route;
} ROUTES[] = {{"putByte fills the buffer", Route::LastByteOfAFullBuffer},
              {"putBytes of a whole buffer", Route::PutBytes},
              {"flush of half a buffer", Route::FlushOfAPartBuffer}};

// Sends one buffer along `route`; returns the bytes handed to the file.
uint32_t sendOneBuffer(OutputStream& out, Route route) {
    std::vector<uint8_t> bytes(CAPACITY, 0x5A);
    switch (route) {
        case Route::LastByteOfAFullBuffer:
            for (uint8_t b : bytes) out.putByte(b);
            return CAPACITY;
        case Route::PutBytes: out.putBytes(bytes.data(), bytes.size()); return CAPACITY;
        case Route::FlushOfAPartBuffer:
            out.putBytes(bytes.data(), CAPACITY / 2);
            out.flush();
            return CAPACITY / 2;
    }
    return 0;
}

size_t drain(int fd) {
    size_t total = 0;
    char chunk[65536];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) total += static_cast<size_t>(got);
    return total;
}

TEST(ShortWrite, PipeWithRoomForPartOfTheBuffer) {
    constexpr int PIPE_SIZE = 65536, ROOM = 8192;  // both whole pages
    for (const auto& r : ROUTES) {
        SCOPED_TRACE(r.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        if (fcntl(fds[1], F_SETPIPE_SZ, PIPE_SIZE) != PIPE_SIZE) GTEST_SKIP() << "pipe size not settable";
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a full pipe refuses rather than blocks
        std::vector<char> fill(PIPE_SIZE - ROOM, 'f');
        ASSERT_EQ(write(fds[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
        std::FILE* file = fdopen(fds[1], "wb");
        ASSERT_NE(file, nullptr);
        {
            test::FileSink sink(file);
            OutputStream out(&sink, CAPACITY);
            const uint32_t handed = sendOneBuffer(out, r.route);
            const size_t arrived = drain(fds[0]) - fill.size();
            ASSERT_GT(arrived, 0u) << "the pipe took nothing: not a short write";
            ASSERT_LT(arrived, handed) << "the pipe took everything";
            EXPECT_TRUE(out.failed());
            // The pipe has room again; the stream stays failed and writes nothing.
            sendOneBuffer(out, Route::PutBytes);
            out.flush();
            EXPECT_TRUE(out.failed());
            EXPECT_EQ(drain(fds[0]), 0u);
        }
        std::fclose(file);
        close(fds[0]);
    }
}

// The same with a limit on the file's size inside the buffer. The limit
// holds for the whole process, so the stream runs in a child; its exit
// status tells which expectation failed.
enum ChildResult {
    AS_EXPECTED = 0,
    NOT_SHORT = 10,
    NOT_FAILED = 11,
    WROTE_AFTER_FAILURE = 12,
    CHILD_SETUP = 13
};

int shortWriteUnderSizeLimit(Route route) {
    constexpr rlim_t LIMIT = 1000;
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    std::FILE* file = std::tmpfile();
    struct rlimit limit;
    if (file == nullptr || getrlimit(RLIMIT_FSIZE, &limit) != 0) return CHILD_SETUP;
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = LIMIT;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return CHILD_SETUP;
    auto fileSize = [file] {
        std::fflush(file);
        struct stat info;
        return fstat(fileno(file), &info) == 0 ? static_cast<rlim_t>(info.st_size) : 0;
    };
    test::FileSink sink(file);
    OutputStream out(&sink, CAPACITY);
    sendOneBuffer(out, route);
    if (fileSize() != LIMIT) return NOT_SHORT;
    if (!out.failed()) return NOT_FAILED;
    limit.rlim_cur = hard;  // room again
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return CHILD_SETUP;
    sendOneBuffer(out, Route::PutBytes);
    out.flush();
    if (!out.failed() || fileSize() != LIMIT) return WROTE_AFTER_FAILURE;
    return AS_EXPECTED;
}

TEST(ShortWrite, FileSizeLimitInsideTheBuffer) {
    for (const auto& r : ROUTES) {
        SCOPED_TRACE(r.name);
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(shortWriteUnderSizeLimit(r.route));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), AS_EXPECTED)
            << "10: the file took all or nothing, 11: not failed, 12: wrote after the failure, 13: setup";
    }
}

}  // namespace
}  // namespace vesk
