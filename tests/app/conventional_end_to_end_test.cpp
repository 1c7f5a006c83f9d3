// End-to-end runs of the conventional interface, `vesk [OPTION]... [FILE]...`:
// files to FILE.vesk and back, standard input and output, the safe
// defaults, several files in one run, test and list, levels, threads,
// terminals, progress and interrupts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "compression_levels.h"
#include "held_runs.h"
#include "process_helpers.h"
#include "program_runner.h"
#include "pseudo_terminal.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Runs the program with `input` on standard input (through a pipe).
ProgramResult runWithInput(const std::vector<std::string>& args, const std::string& input,
                           const std::function<void()>& prepare = nullptr) {
    // The counter sets apart the captures of successive calls in one process, and the process id
    // those of test programs running at the same time. The third call of process 812 uses
    // /tmp/vesk-stdin-812-2.out and .err.
    static int serial = 0;
    const std::string base = "/tmp/vesk-stdin-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    int feed[2];
    if (pipe(feed) != 0) return ProgramResult();
    // The lambda runs in the child. Both pipe descriptors are closed there once descriptor 0 is
    // the read end: a child that kept its own copy of the write end would never see end of file on
    // its standard input. prepare comes last, so it can replace any descriptor set up before it.
    pid_t pid = startPreparedProgram(args, base + ".out", base + ".err", [&feed, &prepare] {
        dup2(feed[0], 0);
        close(feed[0]);
        close(feed[1]);
        if (prepare) prepare();
    });
    // The parent must give up its read end as well. While it stayed open, a program that exits
    // without reading its input would leave the pipe with a reader, and a feed larger than the
    // pipe's buffer would block instead of failing.
    close(feed[0]);
    { PipeFeeder feeder(feed[1], input); }
    // The feeder lives in a scope of its own, so it is destroyed before the wait starts. A program
    // that reads to end of file could not finish while the write end was held open during that
    // wait.
    return finishProgram(pid, base + ".out", base + ".err");
}

// Runs the program with standard input at end of file, so that a run that
// wrongly reads it gets nothing.
ProgramResult run(const std::vector<std::string>& args) { return runWithInput(args, ""); }

// Reads the 32-bit little-endian value at byte offset `at`, taking the highest byte first. The
// bytes 00 00 80 00 go through 0, 0x80 and 0x8000 to 0x800000, which is 8 MiB. There is no bounds
// check: callers first assert at least 13 bytes, the three fields at 0, 4 and 8 and the kind byte
// at 12.
uint32_t headerField(const std::string& packed, size_t at) {
    uint32_t value = 0;
    // The cast to uint8_t matters where char is signed: a byte of 0x80 would otherwise widen to
    // 0xFFFFFF80, and the OR would set all the bits above it.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(packed[at + i]);
    return value;
}

// Looks for the marker that opens the last 8 bytes; the checksum after it is not verified. The
// minimum of 21 is the 13 header bytes plus the 8 of the trailer, and it also keeps size() - 8
// from wrapping around on short data.
bool hasChecksumTrailer(const std::string& packed) {
    return packed.size() >= 21 && packed.compare(packed.size() - 8, 4, "VKCS") == 0;
}

// Takes one file through compression, inspection of the packed header, removal of the original and
// restoration. The header is checked against the program's own level table and then against fixed
// values, so a changed default fails here even if the table changes with it.
TEST(Conventional, FileToFileVeskAndBack) {
    TempDir dir;
    const std::string in = dir.file("data.txt");
    const std::string bytes = textLike(200000, 1);
    writeFile(in, bytes);
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so finding it
    // on the output shows that the bits came from the input.
    chmod(in.c_str(), 0640);
    ProgramResult c = run({in});
    EXPECT_EQ(c.exitStatus, 0) << c.errors;
    EXPECT_EQ(c.output, "");
    EXPECT_EQ(c.errors, "");         // standard error is not a terminal: no progress
    EXPECT_EQ(readFile(in), bytes);  // the input is kept by default
    const std::string packed = readFile(in + ".vesk");
    // An assertion rather than an expectation, because headerField below indexes up to byte 11
    // without checking the size.
    ASSERT_GE(packed.size(), 13u);
    const CompressionLevel level = compressionLevel(DEFAULT_LEVEL);
    EXPECT_EQ(headerField(packed, 0), level.maxBlockSize);
    EXPECT_EQ(headerField(packed, 4), bytes.size());
    EXPECT_EQ(headerField(packed, 8), level.flags);
    // The default is -6 of vesk(1): -m in blocks of 8 MiB.
    EXPECT_EQ(headerField(packed, 0), 8u << 20);
    EXPECT_EQ(headerField(packed, 8), unsigned(VESK_FLAGS_MAX_COMPRESSION));
    EXPECT_TRUE(hasChecksumTrailer(packed));  // on by default
    struct stat info;
    ASSERT_EQ(stat((in + ".vesk").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // the input's permission bits

    // The original has to go first, since -d without -f refuses to write over an existing file.
    ASSERT_EQ(unlink(in.c_str()), 0);
    ProgramResult d = run({"-d", in + ".vesk"});
    EXPECT_EQ(d.exitStatus, 0) << d.errors;
    EXPECT_EQ(d.errors, "");
    EXPECT_TRUE(readFile(in) == bytes);
    EXPECT_TRUE(fileExists(in + ".vesk"));
    // An exact listing also proves that no temporary file was left beside the two.
    EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"data.txt", "data.txt.vesk"}));
}

TEST(Conventional, SameBytesAsTheLetterCommandsForTheSameSwitches) {
    // The coded stream does not depend on the interface: with --no-check the
    // file is the one `vesk e` writes with the level's switches and block.
    TempDir dir;
    const std::string in = dir.file("in.bin");
    writeFile(in, textLike(300000, 2));
    const struct {
        const char* level;
        const char* switches;
    } cases[] = {{"-1", ""}, {"-6", "-m"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Takes the digit out of the option text: for "-6", the character '6' minus '0' gives 6.
        const CompressionLevel level = compressionLevel(c.level[1] - '0');
        const std::string letters = dir.file("letters.vesk"), conventional = dir.file("conventional.vesk");
        std::vector<std::string> args{"e"};
        // Translates the level's flag bits back into the switch the letter command takes. Level 1
        // has flags 0 and passes no switch; level 6 has the flags of -m. The last branch stands
        // for both low bits together, -ar.
        std::string switches = level.flags == 0                            ? ""
                               : level.flags == VESK_FLAGS_MAX_COMPRESSION ? "-m"
                               : level.flags == VESK_FLAG_RLE              ? "-r"
                               : level.flags == 1                          ? "-a"
                                                                           : "-ar";
        if (!switches.empty()) args.push_back(switches);
        // The letter command gets the block size as a plain number of bytes, 4194304 for level 1
        // and 8388608 for level 6, placed after the switches and before the two file names.
        args.push_back(std::to_string(level.maxBlockSize));
        args.push_back(in);
        args.push_back(letters);
        ASSERT_EQ(run(args).exitStatus, 0);
        // Without --no-check this file would end in an 8-byte checksum trailer that the letter
        // command's file lacks, and the comparison would fail on length alone.
        ASSERT_EQ(run({c.level, "--no-check", "-o", conventional, in}).exitStatus, 0);
        EXPECT_TRUE(readFile(letters) == readFile(conventional));
        // Both outputs are removed so that the next level starts with free names; the conventional
        // run has no -f and would refuse an existing file.
        unlink(letters.c_str());
        unlink(conventional.c_str());
    }
}

TEST(Conventional, EveryLevelRoundTripsWithItsSwitchesAndBlockSize) {
    // The header records each level's block size and switches as vesk(1)'s
    // table of levels gives them (fixed here, not read from the program's
    // own table): none = 0, -r = 2, -ar = 3, -m = 11.
    const uint32_t MiB = 1u << 20;
    // Row i belongs to level i + 1, so level 6 is the sixth row: flags 11, blocks of 8 MiB. A
    // level added to or taken from the program needs the same change here, because the loop below
    // indexes this table by the program's own range of levels.
    const struct {
        uint32_t flags, maxBlockSize;
    } table[] = {{0, 4 * MiB},  {2, 4 * MiB},   {2, 8 * MiB},   {2, 16 * MiB}, {3, 8 * MiB},
                 {11, 8 * MiB}, {11, 16 * MiB}, {11, 32 * MiB}, {11, 64 * MiB}};
    TempDir dir;
    const std::string in = dir.file("in.bin");
    const std::string bytes = textLike(100000, 3) + randomBytes(30000, 3);
    writeFile(in, bytes);
    for (int level = FASTEST_LEVEL; level <= SMALLEST_LEVEL; ++level) {
        SCOPED_TRACE(level);
        // The digit is bundled with -f, as in -f6. Force is needed from the second level on,
        // because the .vesk file of the level before is still there.
        ProgramResult c = run({"-f" + std::to_string(level), in});
        ASSERT_EQ(c.exitStatus, 0) << c.errors;
        const std::string packed = readFile(in + ".vesk");
        ASSERT_GE(packed.size(), 13u);
        EXPECT_EQ(headerField(packed, 0), table[level - 1].maxBlockSize);
        EXPECT_EQ(headerField(packed, 8), table[level - 1].flags);
        // Compares the header with the program's table too. Together with the two checks above
        // this ties the file, the fixed table and compressionLevel to one another.
        EXPECT_EQ(headerField(packed, 0), compressionLevel(level).maxBlockSize);
        EXPECT_EQ(headerField(packed, 8), compressionLevel(level).flags);
        // Restoring to standard output leaves the input file in place for the next level and needs
        // no second file name.
        ProgramResult d = run({"-dc", in + ".vesk"});
        EXPECT_EQ(d.exitStatus, 0) << d.errors;
        EXPECT_TRUE(d.output == bytes);
    }
}

TEST(Conventional, StandardInputToStandardOutput) {
    const std::string bytes = textLike(150000, 4);
    // The four spellings must mean the same thing: no arguments, a lone dash, -c, and both.
    // Standard input is a pipe and standard output a capture file here, so the refusals that
    // concern terminals do not come into play.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-"}, {"-c"}, {"-c", "-"}}) {
        SCOPED_TRACE(args.size());
        ProgramResult c = runWithInput(args, bytes);
        EXPECT_EQ(c.exitStatus, 0) << c.errors;
        EXPECT_EQ(c.errors, "");
        ProgramResult d = runWithInput({"-d"}, c.output);
        EXPECT_EQ(d.exitStatus, 0) << d.errors;
        EXPECT_TRUE(d.output == bytes);
    }
    // An empty input is a stream of its own.
    ProgramResult empty = runWithInput({}, "");
    EXPECT_EQ(empty.exitStatus, 0);
    // Restoring what the empty run wrote must give nothing back.
    EXPECT_EQ(runWithInput({"-d"}, empty.output).output, "");
}

TEST(Conventional, OutputNamedWithO) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), out = dir.file("elsewhere.bin");
    const std::string bytes = textLike(20000, 5);
    writeFile(in, bytes);
    ASSERT_EQ(run({"-o", out, in}).exitStatus, 0);
    ASSERT_EQ(run({"-d", "-o", dir.file("back"), out}).exitStatus, 0);  // any name with -o
    EXPECT_TRUE(readFile(dir.file("back")) == bytes);
    // Standard input to a named file.
    ASSERT_EQ(runWithInput({"-o", dir.file("piped.vesk")}, bytes).exitStatus, 0);
    // run() gives the program an empty standard input, so the bytes compared here can only have
    // come from the named file.
    EXPECT_TRUE(run({"-dc", dir.file("piped.vesk")}).output == bytes);
}

// Each direction is tried twice, first without force and then with it. The refused run must leave
// the old content of the output untouched, which is why it holds a recognisable word instead of
// real compressed data.
TEST(Conventional, ExistingOutputsAreRefusedWithoutForce) {
    TempDir dir;
    const std::string in = dir.file("a.txt"), packed = in + ".vesk";
    writeFile(in, textLike(10000, 6));
    writeFile(packed, "precious");
    ProgramResult r = run({in});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.errors, "vesk: " + packed + ": already exists (use -f to overwrite)\n");
    EXPECT_EQ(readFile(packed), "precious");
    ProgramResult forced = run({"-f", in});
    EXPECT_EQ(forced.exitStatus, 0) << forced.errors;
    EXPECT_NE(readFile(packed), "precious");

    // Restoring over an existing file: the same.
    writeFile(in, "also precious");
    // By now the packed file holds real data from the forced run, so the name is the sole reason
    // for this run to fail.
    r = run({"-d", packed});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.errors, "vesk: " + in + ": already exists (use -f to overwrite)\n");
    EXPECT_EQ(readFile(in), "also precious");
    EXPECT_EQ(run({"-df", packed}).exitStatus, 0);
    // Relies on textLike giving the same bytes for the same arguments; the original content was
    // overwritten above, so it is generated again for the comparison.
    EXPECT_TRUE(readFile(in) == textLike(10000, 6));

    // A device is written, not refused.
    EXPECT_EQ(run({"-o", "/dev/null", in}).exitStatus, 0);
    // The listing covers all the runs above, refused and successful: none may leave a temporary
    // file, and writing to the device adds nothing to the folder.
    EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"a.txt", "a.txt.vesk"}));
}

TEST(Conventional, NamesTheDecompressorRefuses) {
    TempDir dir;
    const std::string plain = dir.file("notes.gz"), packed = dir.file("notes.vesk"),
                      suffixAlone = dir.file("folder/.vesk");
    writeFile(plain, "x");
    writeFile(packed, "x");
    // The folder must exist before the file inside it can be written.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    writeFile(suffixAlone, "x");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-d", plain},
         "vesk: " + plain + ": does not end in .vesk, left unchanged (use -c or -o to name the output)\n"},
        {{packed},
         "vesk: " + packed +
             ": already has the .vesk suffix, left unchanged (use -f to compress it again)\n"},
        // Its output would be the folder itself.
        {{"-d", suffixAlone},
         "vesk: " + suffixAlone +
             ": has no name before .vesk, left unchanged (use -c or -o to name the output)\n"},
        {{"-d", "-f", suffixAlone},
         "vesk: " + suffixAlone +
             ": has no name before .vesk, left unchanged (use -c or -o to name the output)\n"},
    };
    // The last argument is the input file in each case, so the trace shows its name. The two -d
    // cases on the bare suffix expect the same message, which shows that -f does not lift that
    // refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ProgramResult r = run(c.args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.errors, c.error);
        EXPECT_EQ(r.output, "");
    }
    // Both listings must be exactly what the test wrote itself: a refused name may neither create
    // an output nor remove the input.
    EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"folder", "notes.gz", "notes.vesk"}));
    EXPECT_EQ(listDirectory(dir.file("folder")), std::vector<std::string>{".vesk"});
}

TEST(Conventional, ErrorsNameTheFileAndTheReason) {
    TempDir dir;
    const std::string loop = dir.file("loop"), damaged = dir.file("damaged.vesk");
    // A link that points to itself fails to open with ELOOP whatever the user's rights, so this
    // case also works where the tests run as root.
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);  // cannot be opened, as root too
    // Two links that point to each other form a longer loop, used below as an output name together
    // with -f.
    ASSERT_EQ(symlink("pong", dir.file("ping").c_str()), 0);
    ASSERT_EQ(symlink("ping", dir.file("pong").c_str()), 0);
    writeFile(dir.file("good.txt"), textLike(50000, 7));
    ASSERT_EQ(run({dir.file("good.txt")}).exitStatus, 0);
    std::string bytes = readFile(dir.file("good.txt.vesk"));
    // Keeping the first half leaves the header intact but cuts the data short: the file is
    // recognised as compressed and then found incomplete.
    bytes.resize(bytes.size() / 2);
    writeFile(damaged, bytes);
    mkdir(dir.file("folder").c_str(), 0700);
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{dir.file("missing")}, "vesk: " + dir.file("missing") + ": No such file or directory\n"},
        {{loop}, "vesk: " + loop + ": Too many levels of symbolic links\n"},
        {{"-d", loop + ".vesk"}, "vesk: " + loop + ".vesk: No such file or directory\n"},
        {{dir.file("folder")}, "vesk: " + dir.file("folder") + ": input file is a directory\n"},
        {{"-t", damaged}, "vesk: " + damaged + ": damaged or truncated compressed data\n"},
        {{"-d", damaged}, "vesk: " + damaged + ": damaged or truncated compressed data\n"},
        {{"-o", dir.file("no/such/dir"), dir.file("good.txt")},
         "vesk: " + dir.file("no/such/dir") + ": can not be created: No such file or directory\n"},
        // An output that is a loop of links: the system's reason, not EINVAL.
        {{"-o", loop, dir.file("good.txt")},
         "vesk: " + loop + ": can not be created: Too many levels of symbolic links\n"},
        {{"-f", "-o", dir.file("ping"), dir.file("good.txt")},
         "vesk: " + dir.file("ping") + ": can not be created: Too many levels of symbolic links\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ProgramResult r = run(c.args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.errors, c.error);
        EXPECT_EQ(r.output, "");
    }
    // The -d run on the damaged file may have begun to write before it met the end of the data;
    // nothing may remain under the output's name.
    EXPECT_FALSE(fileExists(dir.file("damaged")));
    // Reading this file starts at address 0 of the process, which is not mapped, so the open
    // succeeds and the first read fails with EIO. The guard skips the case on systems without it.
    if (fileExists("/proc/self/mem")) {  // opens, but its reads fail
        ProgramResult r = run({"-c", "/proc/self/mem"});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.errors, "vesk: /proc/self/mem: can not read input file: Input/output error\n");
        EXPECT_EQ(r.output, "");
    }
    // Root reads files whatever their permission bits, so the case holds for ordinary users alone.
    if (geteuid() != 0) {
        const std::string locked = dir.file("locked.txt");
        writeFile(locked, "secret");
        chmod(locked.c_str(), 0);
        ProgramResult r = run({locked});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.errors, "vesk: " + locked + ": Permission denied\n");
        EXPECT_FALSE(fileExists(locked + ".vesk"));
    }
}

TEST(Conventional, WriteFailuresNameTheOutputAndTheReason) {
    // Writing to this device always fails with ENOSPC, which gives a full disk without filling
    // one. It is a Linux facility, hence the skip elsewhere.
    if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const std::string in = dir.file("in.txt");
    writeFile(in, textLike(300000, 17));
    ASSERT_EQ(run({in}).exitStatus, 0);
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-o", "/dev/full", in}, "vesk: /dev/full: write failed: No space left on device\n"},
        {{"-d", "-o", "/dev/full", in + ".vesk"}, "vesk: /dev/full: write failed: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ProgramResult r = run(c.args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.errors, c.error);
    }
    // Standard output on a full device.
    ProgramResult r = runWithInput({"-dc", in + ".vesk"}, "", [] {
        // Runs in the child and puts the full device in place of the capture file on descriptor 1.
        // Descriptor 2 is left alone, so the message can still be read back.
        int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
        close(full);
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.errors, "vesk: (stdout): write failed: No space left on device\n");
    // The packed file comes from the first run; the three failing runs must have neither removed
    // it nor left anything new.
    EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"in.txt", "in.txt.vesk"}));
}

TEST(Conventional, SeveralFilesInOneRunAndAFailureAmongThem) {
    TempDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt"), missing = dir.file("missing.txt");
    writeFile(a, textLike(30000, 8));
    writeFile(b, textLike(40000, 9));
    // The missing file stands between two good ones: b.txt.vesk appears only if the run goes on
    // after the failure, and the exit status must still report it.
    ProgramResult r = run({a, missing, b});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.errors, "vesk: " + missing + ": No such file or directory\n");
    EXPECT_TRUE(fileExists(a + ".vesk"));
    EXPECT_TRUE(fileExists(b + ".vesk"));
    unlink(a.c_str());
    unlink(b.c_str());
    r = run({"-d", a + ".vesk", b + ".vesk"});
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    EXPECT_TRUE(readFile(a) == textLike(30000, 8));
    EXPECT_TRUE(readFile(b) == textLike(40000, 9));
    // Restored to standard output, they follow one another.
    r = run({"-dc", a + ".vesk", b + ".vesk"});
    EXPECT_TRUE(r.output == textLike(30000, 8) + textLike(40000, 9));
    // -t of both: nothing written anywhere.
    r = run({"-t", a + ".vesk", b + ".vesk"});
    EXPECT_EQ(r.exitStatus, 0);
    // The joined string is empty only if both streams are.
    EXPECT_EQ(r.output + r.errors, "");
}

// Follows one file through --rm in both directions and then through two runs that must keep it.
// Each step depends on the files the step before left behind.
TEST(Conventional, RemoveOnlyWhenAskedAndOnlyAfterSuccess) {
    TempDir dir;
    const std::string in = dir.file("gone.txt");
    writeFile(in, textLike(10000, 10));
    ASSERT_EQ(run({"--rm", in}).exitStatus, 0);
    EXPECT_FALSE(fileExists(in));
    ASSERT_EQ(run({"--rm", "-d", in + ".vesk"}).exitStatus, 0);
    EXPECT_TRUE(readFile(in) == textLike(10000, 10));
    EXPECT_FALSE(fileExists(in + ".vesk"));
    // A refused run removes nothing.
    writeFile(in + ".vesk", "precious");
    // The input goes only after a successful write. This run stops because the output exists, so
    // the input must survive.
    EXPECT_EQ(run({"--rm", in}).exitStatus, 1);
    EXPECT_TRUE(fileExists(in));
    // Nor does a run to standard output.
    unlink((in + ".vesk").c_str());
    // The run succeeds and the input still stays, since --rm acts only when the output is a
    // regular file.
    EXPECT_EQ(run({"--rm", "-c", in}).exitStatus, 0);
    EXPECT_TRUE(fileExists(in));
}

TEST(Conventional, ChecksumTrailerAndTest) {
    TempDir dir;
    const std::string in = dir.file("in.txt");
    writeFile(in, textLike(60000, 11));
    ASSERT_EQ(run({"--no-check", "-o", dir.file("bare.vesk"), in}).exitStatus, 0);
    ASSERT_EQ(run({"-o", dir.file("checked.vesk"), in}).exitStatus, 0);
    const std::string bare = readFile(dir.file("bare.vesk")), checked = readFile(dir.file("checked.vesk"));
    EXPECT_FALSE(hasChecksumTrailer(bare));
    EXPECT_TRUE(hasChecksumTrailer(checked));
    // The checksum adds its 8 bytes at the end and changes nothing else in the length.
    EXPECT_EQ(checked.size(), bare.size() + 8);
    // A damaged checksum: the data decodes, -t and -d refuse it.
    std::string wrong = checked;
    // Flips the lowest bit of the last byte. That byte lies in the checksum, behind the marker, so
    // the coded data stays whole and the comparison at the end is the one thing that can fail.
    wrong.back() = static_cast<char>(wrong.back() ^ 1);
    writeFile(dir.file("wrong.vesk"), wrong);
    for (const char* mode : {"-t", "-d"}) {
        ProgramResult r = run({mode, dir.file("wrong.vesk")});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.errors,
                  "vesk: " + dir.file("wrong.vesk") + ": checksum mismatch: the restored data is damaged\n");
    }
    // The checksum is known to be wrong only after all the data has been decoded, so -d must
    // discard an output that is already complete.
    EXPECT_FALSE(fileExists(dir.file("wrong")));
    ProgramResult ok = run({"-tv", dir.file("checked.vesk")});
    EXPECT_EQ(ok.exitStatus, 0);
    EXPECT_NE(ok.errors.find(dir.file("checked.vesk") + ": OK, 60000 bytes"), std::string::npos) << ok.errors;
}

TEST(Conventional, ListShowsWhatTheFileHolds) {
    TempDir dir;
    const std::string in = dir.file("in.txt");
    writeFile(in, textLike(50000, 12));
    ASSERT_EQ(run({"e", "-ar", "64k", in, dir.file("letters.vesk")}).exitStatus, 0);
    ASSERT_EQ(run({"-o", dir.file("default.vesk"), in}).exitStatus, 0);
    ProgramResult r = run({"-l", dir.file("letters.vesk"), dir.file("default.vesk")});
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    std::vector<std::string> lines;
    // Cuts the listing at its line feeds. Text after the last line feed would not be counted, so
    // the three lines expected below, a heading and one per file, must all be terminated.
    for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.output.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << r.output;
    for (const char* column :
         {"Compressed", "Uncompressed", "Ratio", "Switches", "Block", "Kind", "Check", "Segments", "Name"})
        EXPECT_NE(lines[0].find(column), std::string::npos) << column;
    const std::string lettersSize = std::to_string(readFile(dir.file("letters.vesk")).size());
    // Built from the actual file size and matched against the whole line, so an extra or missing
    // column fails. The leading .* before the name lets it match with or without its folder.
    const std::regex letters(" *" + lettersSize +
                             " +50000 +[0-9.]+ +-ar +64K +plain +none +no +.*letters\\.vesk");
    EXPECT_TRUE(std::regex_match(lines[1], letters)) << lines[1];
    EXPECT_NE(lines[2].find(" CRC-32C "), std::string::npos) << lines[2];
    // From standard input too; a file that is not compressed is named.
    EXPECT_NE(runWithInput({"-l"}, readFile(dir.file("letters.vesk"))).output.find("(stdin)"),
              std::string::npos);
    r = run({"-l", in});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.output, "");
    // A position of 0 means the message starts with the program and file name; the wording of the
    // reason is left open.
    EXPECT_EQ(r.errors.find("vesk: " + in + ": "), 0u) << r.errors;
}

TEST(Conventional, TarInputsArePlainFilesUnlessAskedFor) {
    // A .tar input is one plain file by default (smaller on source trees);
    // --tar codes it member by member, as `vesk e` does. Both restore it.
    TempDir dir;
    // Builds an archive of one member: a 512-byte header of zeros, with the name at offset 0 and
    // the size at offset 124.
    std::string archive(512, '\0');
    std::memcpy(&archive[0], "member.txt", 10);
    // The size field of a tar header is octal text: 3000 becomes 00000005670, 11 digits and the
    // terminating zero, which fill its 12 bytes.
    std::snprintf(&archive[124], 12, "%011o", 3000u);
    archive += textLike(3000, 16);
    // Rounds up to whole 512-byte blocks and adds the two zero blocks that end an archive. Header
    // and data make 3512 bytes, rounded to 3584, and 1024 more give 4608.
    archive.resize((archive.size() + 511) / 512 * 512 + 1024, '\0');
    const std::string in = dir.file("a.tar");
    writeFile(in, archive);
    const struct {
        std::vector<std::string> options;
        uint8_t kind;
        const char* listed;
    } cases[] = {{{}, 0, " plain "}, {{"--tar"}, 1, " tar "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<std::string> args = c.options;
        // The second round writes to the same .vesk name as the first, so it needs force.
        args.push_back("-f");
        args.push_back(in);
        ASSERT_EQ(run(args).exitStatus, 0);
        const std::string packed = readFile(in + ".vesk");
        ASSERT_GE(packed.size(), 13u);
        EXPECT_EQ(static_cast<uint8_t>(packed[12]), c.kind);
        EXPECT_NE(run({"-l", in + ".vesk"}).output.find(c.listed), std::string::npos);
        EXPECT_TRUE(run({"-dc", in + ".vesk"}).output == archive);
    }
}

TEST(Conventional, MemoryLimitRefusesWhatNeedsMore) {
    TempDir dir;
    const std::string in = dir.file("in.txt");
    // 2 MiB of data is already twice the limit of the refused run below.
    writeFile(in, textLike(2 << 20, 18));
    ASSERT_EQ(run({in}).exitStatus, 0);
    ProgramResult refused = run({"-dc", "--memlimit=1m", in + ".vesk"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.errors.find("vesk: " + in + ".vesk: "), 0u) << refused.errors;
    // Gives the limit as a separate argument, where the run above used an equals sign, so both
    // spellings are covered.
    ProgramResult ample = run({"-dc", "--memlimit", "1g", in + ".vesk"});
    EXPECT_EQ(ample.exitStatus, 0) << ample.errors;
    EXPECT_TRUE(ample.output == textLike(2 << 20, 18));
    EXPECT_EQ(run({"-d", "--memlimit=lots", in + ".vesk"}).errors,
              "vesk: memory limit 'lots' is not a size (digits, then k, m or g if wanted)\n");
}

TEST(Conventional, BytesDoNotDependOnTheThreadOption) {
    TempDir dir;
    const std::string in = dir.file("in.bin");
    // 3 MiB in blocks of 256 KiB make 12 blocks, enough for the larger thread counts to have work
    // to share.
    writeFile(in, textLike(3 << 20, 13));
    std::string first;
    for (const char* threads : {"-T1", "-T4", "-T0", "--threads=8"}) {
        SCOPED_TRACE(threads);
        ProgramResult r = run({threads, "-c", "--block-size=256k", "-3", in});
        ASSERT_EQ(r.exitStatus, 0) << r.errors;
        // The output of the -T1 run becomes the reference for the runs after it.
        if (first.empty()) first = r.output;
        EXPECT_TRUE(r.output == first);
    }
}

TEST(Conventional, HelpVersionAndUnusableCommandLines) {
    ProgramResult help = run({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.output.find("Usage: vesk [OPTION]... [FILE]...\n"), 0u);
    EXPECT_NE(help.output.find("vesk e [switches]"), std::string::npos);  // both interfaces
    EXPECT_EQ(run({"-h"}).output, help.output);
    ProgramResult version = run({"-V"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.output, std::string("vesk ") + vesk_version() + "\n");
    EXPECT_EQ(run({"--version"}).output, version.output);

    ProgramResult bad = run({"--frobnicate", "x"});
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_EQ(bad.errors, "vesk: unknown option '--frobnicate' (vesk --help tells more)\n");
    EXPECT_EQ(bad.output, "");
    // A bad VESK_THREADS is refused unless -T says otherwise.
    TempDir dir;
    writeFile(dir.file("a"), "abc");
    // Declared after the help and version runs, so those are made without it. It stays in force to
    // the end of the test, which lets the last run show that -T2 overrides the unusable value.
    ScopedEnvironment threads("VESK_THREADS", "many");
    ProgramResult refused = run({dir.file("a")});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.errors, "vesk: VESK_THREADS must be a positive integer\n");
    EXPECT_FALSE(fileExists(dir.file("a.vesk")));
    EXPECT_EQ(run({"-T2", dir.file("a")}).exitStatus, 0);
}

TEST(Conventional, OneLetterNamesAndNamesLikeOptions) {
    // "e" alone is the letter command; ./e and -- e are files.
    TempDir dir;
    writeFile(dir.file("e"), "letter e");
    writeFile(dir.file("-v"), "dash v");
    ProgramResult r = runPreparedProgram({"./e", "--", "-v"}, [&dir] {
        // Changes the folder in the child alone; the test's own working directory is untouched.
        // _exit ends the child without running the parent's exit handlers or flushing its copied
        // stdio buffers.
        if (chdir(dir.path.c_str()) != 0) _exit(126);
    });
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    EXPECT_TRUE(fileExists(dir.file("e.vesk")));
    EXPECT_TRUE(fileExists(dir.file("-v.vesk")));
}

TEST(Conventional, NoArgumentsOnATerminalPrintTheUsageText) {
    PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminal";
    // The terminal is attached to descriptor 0 alone, so the usage text is read from the captured
    // standard output. With a pipe on standard input the same empty command line would compress it
    // instead.
    ProgramResult r = runPreparedProgram({}, [&terminal] { terminal.attachInChild(0); });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("Usage: \n"), std::string::npos);
    EXPECT_NE(r.output.find("vesk [OPTION]... [FILE]..."), std::string::npos);
    EXPECT_EQ(r.errors, "");
}

TEST(Conventional, CompressedDataNeverGoesToATerminalWithoutForce) {
    PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminal";
    TempDir dir;
    writeFile(dir.file("a.txt"), "some text");
    ASSERT_GE(terminal.holdSlave(), 0);
    // Reading begins before the program starts and is joined after it ends, so all that reaches
    // the terminal is collected, and a full terminal buffer cannot hold the program up.
    terminal.startReading();
    ProgramResult r =
        runPreparedProgram({"-c", dir.file("a.txt")}, [&terminal] { terminal.attachInChild(1); });
    const std::string shown = terminal.join();
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.errors, "vesk: (stdout): compressed data not written to a terminal (use -f to force)\n");
    EXPECT_EQ(shown, "");
    EXPECT_EQ(listDirectory(dir.path), std::vector<std::string>{"a.txt"});
}

TEST(Conventional, CompressedDataIsNotReadFromATerminalWithoutForce) {
    PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminal";
    // Nothing is ever typed on this terminal, so the program has to refuse before its first read;
    // a run that tried to read would wait for input.
    ProgramResult r = runPreparedProgram({"-d"}, [&terminal] { terminal.attachInChild(0); });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.errors, "vesk: (stdin): compressed data not read from a terminal (use -f to force)\n");
}

TEST(Conventional, ProgressOnATerminalOnlyAndASummaryWithVerbose) {
    PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminal";
    TempDir dir;
    const std::string in = dir.file("in.txt");
    writeFile(in, textLike(1 << 20, 14));
    ASSERT_GE(terminal.holdSlave(), 0);
    terminal.startReading();
    // Descriptor 2 alone is the terminal, because progress goes to standard error.
    ProgramResult r = runPreparedProgram({in}, [&terminal] { terminal.attachInChild(2); });
    const std::string shown = terminal.join();
    EXPECT_EQ(r.exitStatus, 0);
    // One line rewritten in place: carriage returns, no line feed, the
    // percentage and the speed, blanked at the end.
    EXPECT_NE(shown.find(in + ":   0%"), std::string::npos) << shown;
    EXPECT_NE(shown.find(in + ": 100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" MB/s"), std::string::npos);
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    // The last character returns the cursor to the start of the blanked line, where the shell's
    // prompt would follow.
    EXPECT_EQ(shown.back(), '\r');

    // Not a terminal: nothing. With -v: the line and a summary.
    ProgramResult quiet = run({"-f", in});
    EXPECT_EQ(quiet.errors, "");
    ProgramResult verbose = run({"-fv", in});
    EXPECT_NE(verbose.errors.find("\r" + in + ": 100%"), std::string::npos) << verbose.errors;
    // The class [\s\S] matches any character at all, while a dot would stop at the carriage
    // returns of the progress line. 1048576 is the input size, 1 << 20.
    const std::regex summary("[\\s\\S]*\r" + in +
                             ": 1048576 -> [0-9]+ bytes \\([0-9.]+%\\), [0-9.]+ MB/s -> " + in + "\\.vesk\n");
    EXPECT_TRUE(std::regex_match(verbose.errors, summary)) << verbose.errors;
    // -q: nothing even on a terminal.
    PseudoTerminal second;
    ASSERT_GE(second.holdSlave(), 0);
    second.startReading();
    // A new terminal is used because the first one has already been joined.
    r = runPreparedProgram({"-qf", in}, [&second] { second.attachInChild(2); });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(second.join(), "");
}

TEST(Conventional, InterruptRemovesThePartialOutput) {
    // The output safety of the letter commands: a temporary file beside the
    // final name, removed by the signal. The run restores from a pipe that
    // holds only the first half of the file, so it waits, its temporary
    // output made, until the signal comes.
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("restored");
    // Random bytes hardly compress, so half of the packed file is around 1 MiB, far more than a
    // pipe holds by default.
    writeFile(in, randomBytes(2 << 20, 15));
    ASSERT_EQ(run({"-3", in}).exitStatus, 0);
    const std::string packed = readFile(in + ".vesk");
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        pid_t pid = startPreparedProgram({"-d", "-o", out}, dir.file("o"), dir.file("e"), [&feed] {
            dup2(feed[0], 0);
            close(feed[0]);
            close(feed[1]);
        });
        // The parent closes its read end but keeps feed[1] open: end of file would let the program
        // fail on truncated data and exit before the signal arrives.
        close(feed[0]);
        const std::string half = packed.substr(0, packed.size() / 2);
        // Since the data exceeds the pipe's buffer, this write returns only once the program has
        // read most of it, so the program is known to be running and consuming input.
        ASSERT_EQ(write(feed[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
        // The run waits for the rest of its input: its temporary output
        // appears, and it cannot end before the signal.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(programTimeLimitSeconds());
        while (temporaryNameOf(out).empty() && std::chrono::steady_clock::now() < deadline) usleep(1000);
        // An expectation, not an assertion: leaving the test here would skip the kill and the wait
        // below and leave the child running.
        EXPECT_FALSE(temporaryNameOf(out).empty()) << "no temporary output beside " << out;
        kill(pid, signalNumber);
        ProgramResult r = finishProgram(pid, dir.file("o"), dir.file("e"));
        // The write end is closed only after the program has been waited for, so end of file
        // cannot be what stopped it.
        close(feed[1]);
        // The program must die of the signal itself instead of turning it into an exit status, so
        // that a calling shell sees the interruption.
        EXPECT_EQ(r.signalNumber, signalNumber);
        // Neither the final name nor a temporary one may remain, and the captures o and e are gone
        // by now too. The next signal therefore starts from the same two files.
        EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"in.bin", "in.bin.vesk"}));
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
