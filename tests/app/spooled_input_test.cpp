// An input read from a FIFO longer than the 16 MiB the program holds in
// memory: the rest goes to a temporary file, where a MiB of zero bytes read
// in one piece becomes a hole. Zero runs before and after the switch to the
// file, across pieces and at the very end must come back exactly, and the
// compressed file is the one a regular file of the same bytes gives.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "process_helpers.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

const size_t MiB = 1u << 20;

// 26 MiB: text and noise between zero runs of one to three MiB, some of
// them whole pieces of the spool's reads (1 MiB from the start on), some
// not; the last three MiB are zeros.
std::string zeroRunsInput() {
    std::string bytes = textLike(5 * MiB, 1);
    bytes += std::string(3 * MiB, '\0');                  // 5..8, held in memory
    bytes += textLike(9 * MiB, 2);                        // 8..17: the switch at 16
    bytes += std::string(5 * MiB / 2, '\0');              // 17..19.5
    bytes += randomBytes(MiB / 2, 3);                     // 19.5..20
    bytes += std::string(2 * MiB, '\0');                  // 20..22
    bytes += textLike(MiB / 2, 4) + std::string(1, 'x');  // 22..22.5
    bytes += std::string(MiB / 2 - 1, '\0');              // to 23
    bytes += std::string(3 * MiB, '\0');                  // 23..26
    return bytes;
}

TEST(SpooledInput, ZeroRunsOfAFifoBeyondTheMemoryLimitComeBackExactly) {
    TempDir dir;
    const std::string fifo = dir.file("fifo"), spool = dir.file("spool"), packed = dir.file("packed.vesk"),
                      plain = dir.file("plain.bin"), reference = dir.file("reference.vesk"),
                      restored = dir.file("restored.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    const std::string bytes = zeroRunsInput();
    ASSERT_GT(bytes.size(), 16 * MiB);

    // The writer's open waits for the program's. Should the program end
    // without reading, a reader opened here lets the writer's open return,
    // and its writes fail (SIGPIPE ignored meanwhile).
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::thread feeder([&fifo, &bytes] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        PipeFeeder feed(fd, bytes);
    });
    ProgramResult e =
        runPreparedProgram({"e", "1m", fifo, packed}, [&spool] { setenv("TMPDIR", spool.c_str(), 1); });
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    feeder.join();
    sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_EQ(e.exitStatus, 0) << e.output;
    EXPECT_EQ(listDirectory(spool), std::vector<std::string>{}) << "the spool file was left behind";

    ASSERT_EQ(runVesk({"d", packed, restored}).exitStatus, 0);
    const std::string back = readFile(restored);
    ASSERT_EQ(back.size(), bytes.size());
    size_t first = 0;
    while (first < bytes.size() && back[first] == bytes[first]) ++first;
    EXPECT_EQ(first, bytes.size()) << "restored bytes differ from offset " << first;

    // The same bytes from a regular file compress to the same file.
    writeFile(plain, bytes);
    ASSERT_EQ(runVesk({"e", "1m", plain, reference}).exitStatus, 0);
    EXPECT_TRUE(readFile(packed) == readFile(reference));
}

}  // namespace
}  // namespace test
}  // namespace vesk
