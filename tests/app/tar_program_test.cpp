// GNU tar with vesk as its compressor: `tar -I vesk`, --use-compress-program
// and pipelines through both directions of the conventional interface.
// Skipped, with a message, where tar is not installed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

bool tarInstalled() { return std::system("tar --version >/dev/null 2>&1") == 0; }

// Runs a shell command with the directory of the built program first on the
// PATH, so that tar finds `vesk` by that name; returns its exit status.
int shell(const std::string& command) {
    const std::string program = VESK_BINARY;
    const std::string directory = program.substr(0, program.rfind('/'));
    const std::string full = "PATH='" + directory + "':\"$PATH\"; " + command;
    const int status = std::system(full.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A small tree: text, binary data, an empty file and a nested folder.
void makeTree(const TempDir& dir) {
    mkdir(dir.file("tree").c_str(), 0755);
    mkdir(dir.file("tree/nested").c_str(), 0755);
    writeFile(dir.file("tree/notes.txt"), textLike(120000, 21));
    writeFile(dir.file("tree/nested/data.bin"), randomBytes(70000, 22));
    writeFile(dir.file("tree/nested/empty"), "");
}

TEST(TarWithVesk, CreateAndExtractWithDashI) {
    if (!tarInstalled()) GTEST_SKIP() << "GNU tar is not installed";
    TempDir dir;
    makeTree(dir);
    const std::string cd = "cd '" + dir.path + "' && ";
    ASSERT_EQ(shell(cd + "tar -I vesk -cf x.tar.vesk tree"), 0);
    // The archive is a vesk file with the checksum trailer.
    const std::string packed = readFile(dir.file("x.tar.vesk"));
    ASSERT_GT(packed.size(), 21u);
    EXPECT_EQ(packed.compare(packed.size() - 8, 4, "VKCS"), 0);
    ASSERT_EQ(shell(cd + "mkdir out && tar -I vesk -xf x.tar.vesk -C out"), 0);
    EXPECT_EQ(shell(cd + "diff -r tree out/tree"), 0);
    // The same archive through --use-compress-program, listed.
    ASSERT_EQ(shell(cd + "tar --use-compress-program=vesk -tf x.tar.vesk > names"), 0);
    EXPECT_EQ(readFile(dir.file("names")),
              "tree/\ntree/nested/\ntree/nested/data.bin\ntree/nested/empty\ntree/notes.txt\n")
        << readFile(dir.file("names"));
}

TEST(TarWithVesk, CompressProgramWithOptions) {
    if (!tarInstalled()) GTEST_SKIP() << "GNU tar is not installed";
    TempDir dir;
    makeTree(dir);
    const std::string cd = "cd '" + dir.path + "' && ";
    ASSERT_EQ(shell(cd + "tar --use-compress-program='vesk -1 -T2' -cf fast.tar.vesk tree"), 0);
    ASSERT_EQ(shell(cd + "mkdir out && tar --use-compress-program=vesk -xf fast.tar.vesk -C out"), 0);
    EXPECT_EQ(shell(cd + "diff -r tree out/tree"), 0);
}

TEST(TarWithVesk, Pipelines) {
    if (!tarInstalled()) GTEST_SKIP() << "GNU tar is not installed";
    TempDir dir;
    makeTree(dir);
    const std::string cd = "cd '" + dir.path + "' && ";
    ASSERT_EQ(shell(cd + "tar cf - tree | vesk | vesk -d | tar tf - > names"), 0);
    EXPECT_EQ(readFile(dir.file("names")),
              "tree/\ntree/nested/\ntree/nested/data.bin\ntree/nested/empty\ntree/notes.txt\n");
    // Through a file and back, with the archive's bytes compared.
    ASSERT_EQ(
        shell(cd +
              "tar cf plain.tar tree && vesk -c plain.tar > piped.vesk && vesk -dc < piped.vesk > back.tar"),
        0);
    EXPECT_TRUE(readFile(dir.file("back.tar")) == readFile(dir.file("plain.tar")));
    // A damaged archive makes the pipeline fail rather than extract garbage.
    std::string damaged = readFile(dir.file("piped.vesk"));
    damaged.resize(damaged.size() - 100);
    writeFile(dir.file("cut.tar.vesk"), damaged);
    EXPECT_NE(shell(cd + "mkdir cut && tar -I vesk -xf cut.tar.vesk -C cut 2>/dev/null"), 0);
}

}  // namespace
}  // namespace test
}  // namespace vesk
