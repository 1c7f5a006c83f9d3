// End-to-end runs of the vesk program with the switch letters p (a tar
// archive taken as a plain file) and c (a checksum of the data): accepted in
// either case and with the other letters, never taken for unknown letters.
#include <gtest/gtest.h>

#include <cstring>

#include "command_line.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

// An archive of two members and its two zero records.
std::string smallArchive() {
    // Lays out each member as a header, its data and zeros up to a 512-byte boundary. The size
    // also serves as the seed of the text, so the two members differ.
    std::string archive;
    const struct {
        const char* name;
        unsigned size;
    } members[] = {{"a.txt", 3000}, {"b.txt", 200}};
    for (const auto& member : members) {
        std::string header(512, '\0');
        std::memcpy(&header[0], member.name, std::strlen(member.name));
        std::snprintf(&header[124], 12, "%011o", member.size);
        archive += header + textLike(member.size, member.size);
        // For 3000 bytes the remainder is 440 and 72 zeros follow; for 200 bytes, 312 follow. The
        // outer remainder turns 512 into 0, so a size that is an exact multiple would get no extra
        // record.
        archive += std::string((512 - member.size % 512) % 512, '\0');
    }
    return archive + std::string(1024, '\0');
}

TEST(SwitchLetters, PlainSwitchTakesATarArchiveAsOneFile) {
    TempDir dir;
    const std::string in = dir.file("archive.tar"), packed = dir.file("archive.vesk"),
                      back = dir.file("back.tar");
    const std::string archive = smallArchive();
    writeFile(in, archive);
    // The expected flags show that p adds no bit of its own: "-pr" gives 2, the bit of r alone,
    // and "-mp" gives 11, which is 8 + 2 + 1.
    const struct {
        const char* switches;
        uint8_t archiveKind;
        uint8_t flags;
    } cases[] = {
        {"", 1, 0}, {"-a", 1, 1}, {"-p", 0, 0}, {"-P", 0, 0}, {"-mp", 0, 11}, {"-pr", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches);
        std::vector<std::string> args{"e"};
        // The empty case passes no switch argument at all, rather than an empty one.
        if (*c.switches != '\0') args.push_back(c.switches);
        args.push_back(in);
        args.push_back(packed);
        ProgramResult r = runVesk(args);
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_EQ(r.output.find("Usage: \n"), std::string::npos) << r.output;
        // Member names show in the progress lines of the tar-aware mode only.
        EXPECT_EQ(r.output.find("a.txt: ") != std::string::npos, c.archiveKind == 1) << r.output;
        const std::string bytes = readFile(packed);
        // Byte 12 is the highest one read below, so the test stops here if the file is shorter
        // than 13 bytes.
        ASSERT_GE(bytes.size(), 13u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[12]), c.archiveKind);
        EXPECT_EQ(static_cast<uint8_t>(bytes[8]), c.flags);
        // No switch is given for restoring: the same command must bring back the archive whichever
        // way it was taken.
        ASSERT_EQ(runVesk({"d", packed, back}).exitStatus, 0);
        EXPECT_TRUE(readFile(back) == archive);
    }
}

TEST(SwitchLetters, ChecksumSwitchIsAccepted) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), packed = dir.file("in.vesk"), back = dir.file("back.txt");
    const std::string bytes = textLike(50000, 51);
    writeFile(in, bytes);
    for (const char* switches : {"-c", "-C", "-mc", "-cpa"}) {
        SCOPED_TRACE(switches);
        ProgramResult r = runVesk({"e", switches, in, packed});
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_EQ(r.output.find("Usage: \n"), std::string::npos) << r.output;
        ProgramResult d = runVesk({"d", packed, back});
        EXPECT_EQ(d.exitStatus, 0) << d.output;
        EXPECT_TRUE(readFile(back) == bytes);
    }
}

// Calls the parser directly, without running the program, to see which field each letter ends up
// in.
TEST(SwitchLetters, ParsedIntoTheirOwnFields) {
    // Letters p and c set their own fields and leave the flags alone. In "-xpz" the two unknown
    // letters are counted, and the p between them still takes effect.
    const struct {
        const char* switches;
        bool tarAsPlain, checksum;
        uint32_t flags;
        unsigned unknown;
    } cases[] = {
        {"-p", true, false, 0, 0},  {"-P", true, false, 0, 0},   {"-c", false, true, 0, 0},
        {"-C", false, true, 0, 0},  {"-mpc", true, true, 11, 0}, {"-xpz", true, false, 0, 2},
        {"-a", false, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches);
        // The array has no closing null pointer, so the count passed to the parser must match its
        // five entries.
        const char* argv[] = {"vesk", "e", c.switches, "in", "out"};
        CommandLine line = parseCommandLine(5, argv);
        EXPECT_EQ(line.action, Action::Compress);
        EXPECT_EQ(line.tarAsPlain, c.tarAsPlain);
        EXPECT_EQ(line.checksum, c.checksum);
        EXPECT_EQ(line.flags, c.flags);
        EXPECT_EQ(line.unknownSwitches, c.unknown);
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
