// The close of the output fails after every write succeeded (as on a
// network file system): the run reports it with one error line, exit
// status 1, and leaves the final name as it was and no temporary file. The
// failure comes from a library preloaded into the program
// (failing_close_shim.c) for the output's temporary file alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "output_sinks.h"
#include "process_helpers.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

const std::string WRITE_FAILED = "Error: can not write output file (disk full?)\n";

// In the child: the shim preloaded, failing the close of files whose path
// holds `part`. A sanitizer runtime is then not the first library loaded,
// which it would otherwise refuse.
std::function<void()> closesFailing(const std::string& part) {
    return [part] {
        setenv("LD_PRELOAD", VESK_FAILING_CLOSE, 1);
        setenv("VESK_FAIL_CLOSE_OF", part.c_str(), 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan != nullptr ? asan : "") +
                                    (asan != nullptr && *asan ? ":" : "") + "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    };
}

TEST(CloseFailure, FailedCloseOfTheOutputIsReportedAndLeavesNoOutput) {
    TempDir dir;
    const std::string text = dir.file("in.txt"), tar = dir.file("in.tar"), packed = dir.file("in.vesk"),
                      out = dir.file("out");
    const std::string bytes = textLike(300000, 1) + randomBytes(200000, 2);
    writeFile(text, bytes);
    std::string archive(512, '\0');
    std::memcpy(&archive[0], "member", 6);
    std::snprintf(&archive[124], 12, "%011o", 3000u);
    archive += textLike(3000, 3);
    archive.resize(4096, '\0');
    writeFile(tar, archive);
    ASSERT_EQ(runVesk({"e", text, packed}).exitStatus, 0);

    const std::vector<std::vector<std::string>> runs = {
        {"e", text, out}, {"e", "-m", "64k", text, out}, {"e", tar, out}, {"d", packed, out}};
    for (const auto& args : runs) {
        std::string name;
        for (const std::string& a : args) name += a + " ";
        SCOPED_TRACE(name);
        // With nothing to fail, the preloaded library changes nothing.
        ProgramResult sound = runPreparedProgram(args, closesFailing("/no-such-part/"));
        ASSERT_EQ(sound.exitStatus, 0) << sound.output;
        unlink(out.c_str());

        writeFile(out, "precious");
        const std::vector<std::string> before = listDirectory(dir.path);
        ProgramResult r = runPreparedProgram(args, closesFailing("/out.vesk-"));
        EXPECT_EQ(r.signalNumber, 0);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_TRUE(endsWithTheOneErrorLine(r.output, WRITE_FAILED)) << r.output;
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(readFile(out), "precious");
        EXPECT_EQ(listDirectory(dir.path), before) << "a temporary file was left behind";
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
