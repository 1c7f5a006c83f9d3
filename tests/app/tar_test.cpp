// The tar-aware mode: which inputs it takes, and that archives come back
// byte for byte, member headers and end records included.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "output_sinks.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

// A tar header record with the given name and size (octal, 11 digits).
std::string tarRecord(const std::string& name, uint32_t size) {
    std::string record(512, '\0');
    std::memcpy(&record[0], name.data(), std::min<size_t>(name.size(), 100));
    char field[13];
    std::snprintf(field, sizeof field, "%011o", size);
    std::memcpy(&record[124], field, 12);
    return record;
}

std::string tarMember(const std::string& name, const std::string& data) {
    std::string member = tarRecord(name, static_cast<uint32_t>(data.size())) + data;
    member.resize((member.size() + 511) / 512 * 512, '\0');
    return member;
}

const std::string END_RECORDS(1024, '\0');

Packed compress(const TempDir& dir, const std::string& name, const std::string& bytes,
                const std::vector<std::string>& options = {}) {
    return compressWithVesk(dir, bytes, options, name);
}

uint8_t archiveKind(const Packed& packed) {
    EXPECT_GE(packed.file.size(), 13u);
    return packed.file.size() >= 13 ? static_cast<uint8_t>(packed.file[12]) : 0xFF;
}

std::string decompress(const TempDir& dir, const Packed& packed, int* status = nullptr) {
    const std::string in = dir.file("again.vesk"), out = dir.file("restored");
    writeFile(in, packed.file);
    unlink(out.c_str());
    ProgramResult r = runVesk({"d", in, out});
    if (status != nullptr)
        *status = r.exitStatus;
    else
        EXPECT_EQ(r.exitStatus, 0) << r.output;
    return readFile(out);
}

// Compresses the archive under `name` in every switch set, at the default
// block size and at 4 KiB, and expects the tar kind and the same bytes back.
void expectTarRoundTrips(const TempDir& dir, const std::string& name, const std::string& archive) {
    for (const char* switches : {"", "-a", "-r", "-ar", "-m"}) {
        for (const char* blockSize : {"", "4k"}) {
            SCOPED_TRACE(std::string(switches) + " " + blockSize);
            std::vector<std::string> options;
            if (*switches) options.push_back(switches);
            if (*blockSize) options.push_back(blockSize);
            Packed packed = compress(dir, name, archive, options);
            ASSERT_EQ(packed.run.exitStatus, 0);
            EXPECT_EQ(archiveKind(packed), 1);
            EXPECT_TRUE(decompress(dir, packed) == archive);
        }
    }
}

TEST(TarMode, WhichInputsItTakes) {
    TempDir dir;
    const std::string archive = tarMember("a.txt", textLike(1000, 1)) + END_RECORDS;
    const struct {
        const char* name;
        std::string bytes;
        uint8_t kind;
    } cases[] = {
        {"data.tar", archive, 1},
        {"empty.tar", "", 1},
        {"DATA.TAR", archive, 0},
        {"backup.tgz", archive, 0},
        {"odd.tar", archive + "x", 0},                                       // not whole records
        {"overrun.tar", tarRecord("big", 5000) + std::string(512, 'x'), 0},  // size past the end
        {"zeros.tar", std::string(2048, '\0'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Packed packed = compress(dir, c.name, c.bytes);
        ASSERT_EQ(packed.run.exitStatus, 0) << packed.run.output;
        EXPECT_EQ(archiveKind(packed), c.kind);
        EXPECT_TRUE(decompress(dir, packed) == c.bytes);
    }
}

TEST(TarMode, MembersRoundTripInEverySwitchSet) {
    TempDir dir;
    std::string archive = tarMember("dir/", "") + tarMember("a.txt", textLike(1000, 2)) +
                          tarMember(std::string(100, 'n'), randomBytes(70000, 3)) +
                          tarMember("exact", textLike(8192, 4)) + tarMember("one", "1") + END_RECORDS;
    expectTarRoundTrips(dir, "members.tar", archive);
}

TEST(TarMode, ProgressLinesNameTheMember) {
    TempDir dir;
    const std::string archive = tarMember("a.txt", textLike(1000, 5)) + END_RECORDS;
    Packed packed = compress(dir, "one.tar", archive);
    ASSERT_EQ(packed.run.exitStatus, 0);
    const std::string& out = packed.run.output;
    EXPECT_NE(out.find("Max Blocksize: 2560 bytes\n"), std::string::npos) << out;
    EXPECT_NE(out.find("a.txt: Transforming block 1 of 1" + std::string(13, ' ') + "\r"), std::string::npos);
    EXPECT_NE(out.find("a.txt: Encoding block 1 of 1" + std::string(12, ' ') + "\r"), std::string::npos);
    EXPECT_EQ(out.find(": Transforming block 1 of 1", out.find("a.txt: Encoding")),
              std::string::npos);  // the end records print nothing
    EXPECT_NE(out.find(std::string(22, ' ') + "\n"), std::string::npos);

    const std::string in = dir.file("p.vesk"), restored = dir.file("r.tar");
    writeFile(in, packed.file);
    ProgramResult d = runVesk({"d", in, restored});
    ASSERT_EQ(d.exitStatus, 0);
    EXPECT_NE(d.output.find("a.txt: Decoding block 1 of 1" + std::string(15, ' ') + "\r"), std::string::npos);
    EXPECT_NE(d.output.find("a.txt: Transforming block 1 of 1" + std::string(15, ' ') + "\r"),
              std::string::npos);
}

TEST(TarMode, ExactConsoleOutput) {
    TempDir dir;
    // a.txt of 1000 bytes and a directory entry, then the two end records.
    const std::string archive = tarMember("a.txt", textLike(1000, 8)) + tarMember("d/", "") + END_RECORDS;
    Packed packed = compress(dir, "x.tar", archive);
    ASSERT_EQ(packed.run.exitStatus, 0);
    auto masked = [](const std::string& console) {
        return std::regex_replace(console, std::regex("Elapsed time : [0-9.e+-]+"), "Elapsed time : T");
    };
    EXPECT_EQ(masked(packed.run.output),
              "Max Blocksize: 3072 bytes\n"
              "Memory Usage: Approx. 0 MB\n"
              "a.txt: Transforming block 1 of 1" +
                  std::string(13, ' ') + "\r" + "a.txt: Encoding block 1 of 1" + std::string(12, ' ') + "\r" +
                  std::string(37, ' ') + "\r" + "Elapsed time : T" + std::string(22, ' ') + "\n" +
                  "Compression: 3072 -> " + std::to_string(packed.file.size()) + "\n\n");
    const std::string in = dir.file("p.vesk"), restored = dir.file("r.tar");
    writeFile(in, packed.file);
    ProgramResult d = runVesk({"d", in, restored});
    ASSERT_EQ(d.exitStatus, 0);
    EXPECT_EQ(masked(d.output), "a.txt: Decoding block 1 of 1" + std::string(15, ' ') + "\r" +
                                    "a.txt: Transforming block 1 of 1" + std::string(15, ' ') + "\r" +
                                    std::string(54, ' ') + "\r" + "Elapsed time : T" + std::string(22, ' ') +
                                    "\n");
    EXPECT_TRUE(readFile(restored) == archive);
}

TEST(TarMode, RealArchivesFromGnuTar) {
    if (std::system("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tar";
    TempDir dir;
    // Directories (members of size 0), files larger than the 4 KiB block,
    // a path longer than the 100-byte name field, and the end records.
    const std::string tree = dir.file("tree");
    const std::string deep = tree + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    std::string command = "mkdir -p '" + deep + "' '" + tree + "/empty' && cp /usr/include/stdio.h '" + deep +
                          "/" + std::string(40, 'f') +
                          ".h' && cp /usr/include/stdlib.h "
                          "/usr/include/string.h '" +
                          tree + "' && head -c 20000 /dev/urandom > '" + tree + "/random.bin' && cd '" +
                          dir.path + "' && tar cf real.tar tree";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string archive = readFile(dir.file("real.tar"));
    expectTarRoundTrips(dir, "real.tar", archive);
}

TEST(TarMode, DamagedArchivesAreRefused) {
    TempDir dir;
    const std::string archive = tarMember("a.txt", textLike(3000, 6)) + END_RECORDS;
    Packed packed = compress(dir, "d.tar", archive, {"1k"});
    ASSERT_EQ(archiveKind(packed), 1);
    for (size_t cut = 0; cut < packed.file.size(); cut += 7) {
        Packed cutShort{packed.run, packed.file.substr(0, cut)};
        int status = 0;
        decompress(dir, cutShort, &status);
        EXPECT_EQ(status, 1) << cut;
        EXPECT_FALSE(fileExists(dir.file("restored")));
    }
    std::mt19937 random(7);
    for (int trial = 0; trial < 60; ++trial) {
        Packed damaged = packed;
        size_t at = 13 + random() % (damaged.file.size() - 13);
        damaged.file[at] = static_cast<char>(damaged.file[at] ^ (1 << (random() % 8)));
        int status = 0;
        decompress(dir, damaged, &status);
        EXPECT_TRUE(status == 0 || status == 1);
        if (status == 1) {
            EXPECT_FALSE(fileExists(dir.file("restored")));
        }
    }
}

// A tar-kind file whose header announces a length the member walk does not
// fit is refused at the check that meets it first, before the decoder has
// written more than the header announced. The output is a FIFO, which the
// program never removes, so the test counts every byte a refused run wrote.
TEST(TarMode, DamagedLengthsAreRefusedAtTheirOwnCheck) {
    TempDir dir;
    // a (3000 bytes in 3072), b (1000 bytes in 1024), the two end records.
    const std::string archive =
        tarMember("a", textLike(3000, 9)) + tarMember("b", textLike(1000, 10)) + END_RECORDS;
    const uint32_t length = static_cast<uint32_t>(archive.size());
    const struct {
        const char* name;
        uint32_t announced;  // the uncompressed length the header is given
        uint64_t written;    // bytes written before the refusal
    } cases[] = {
        {"not whole records", length - 100, 0},                         // refused before any output
        {"a's data past the end", 512 + 1024, 512},                     // a's record only
        {"b's data past the end", 512 + 3072 + 512, 512 + 3072 + 512},  // through b's record
        {"a record more than coded", length + 512, length},             // the whole archive
    };
    for (const char* switches : {"", "-a", "-r"}) {
        std::vector<std::string> options{"512"};  // blocks stay whole records at any length
        if (*switches) options.insert(options.begin(), switches);
        Packed packed = compress(dir, "damaged.tar", archive, options);
        ASSERT_EQ(packed.run.exitStatus, 0);
        ASSERT_EQ(archiveKind(packed), 1);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(switches) + " " + c.name);
            std::string damaged = packed.file;
            for (int i = 0; i < 4; ++i) damaged[4 + i] = static_cast<char>(c.announced >> (8 * i));
            const std::string in = dir.file("damaged.vesk"), fifo = dir.file("out.fifo");
            writeFile(in, damaged);
            unlink(fifo.c_str());
            uint64_t written = 0;
            ProgramResult r = runVeskIntoFifo({"d", in, fifo}, fifo, &written);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_TRUE(endsWithTheOneErrorLine(r.output, "Error: damaged or truncated input file\n"))
                << r.output;
            EXPECT_EQ(written, c.written);
            EXPECT_LE(written, c.announced);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
