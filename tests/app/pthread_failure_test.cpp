// The program where no thread can be started (pthread_create fails, through
// a preloaded library): it runs on its own thread, writes the bytes of a
// one-thread run, and restores them, in every mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

TEST(PthreadCreateFailing, TheProgramRunsOnItsOwnThreadWithTheSameBytes) {
    TempDir dir;
    const std::string input = textLike(1500000, 41) + randomBytes(300000, 42);
    writeFile(dir.file("in"), input);
    for (const char* switches : {"", "-r", "-m", "-mc"}) {
        SCOPED_TRACE(std::string("switches '") + switches + "'");
        ProgramResult one = runVesk(compressArgs(switches, "64k", dir.file("in"), dir.file("one.vesk")),
                                    [] { setenv("VESK_THREADS", "1", 1); });
        ASSERT_EQ(one.exitStatus, 0) << one.output;
        auto withoutThreads = [] {
            setenv("VESK_THREADS", "6", 1);
            setenv("LD_PRELOAD", VESK_NO_THREAD_STARTS, 1);
            // A sanitizer runtime is then not the first library loaded,
            // which it would otherwise refuse.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options = std::string(asan != nullptr ? asan : "") +
                                        (asan != nullptr && *asan ? ":" : "") + "verify_asan_link_order=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        };
        ProgramResult packed =
            runVesk(compressArgs(switches, "64k", dir.file("in"), dir.file("six.vesk")), withoutThreads);
        EXPECT_EQ(packed.exitStatus, 0) << packed.output << packed.errors;
        EXPECT_EQ(packed.signalNumber, 0);
        EXPECT_TRUE(readFile(dir.file("six.vesk")) == readFile(dir.file("one.vesk")));
        ProgramResult restored = runVesk({"d", dir.file("one.vesk"), dir.file("out")}, withoutThreads);
        EXPECT_EQ(restored.exitStatus, 0) << restored.output << restored.errors;
        EXPECT_TRUE(readFile(dir.file("out")) == input);
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
