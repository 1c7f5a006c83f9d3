// The conventional command line: which interface an argument list uses, and
// the options and files it names, by table.
#include "conventional_cli.h"

#include <gtest/gtest.h>

#include <vector>

#include "compression_levels.h"
#include "vesk.h"

namespace vesk {
namespace {

// Tests how the conventional interface is chosen and what its parser makes of an argument list,
// without starting the program. The helpers prepend a program name and call
// usesConventionalInterface or parseConventional; tables then give the expected choice, options,
// files or error text. A usable command line is recognised by an empty error string, so the
// options are compared only after that check. The last test ties the numbered levels to the
// library, asking it whether it accepts each level's switches and block size.
ConventionalCommand parse(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"vesk"};
    argv.insert(argv.end(), args.begin(), args.end());
    return parseConventional(static_cast<int>(argv.size()), argv.data());
}

// Whether standard input is a terminal is passed in as a plain value, so both answers can be
// tested wherever the tests run.
bool conventional(const std::vector<const char*>& args, bool stdinIsTerminal) {
    std::vector<const char*> argv{"vesk"};
    argv.insert(argv.end(), args.begin(), args.end());
    return usesConventionalInterface(static_cast<int>(argv.size()), argv.data(), stdinIsTerminal);
}

TEST(ConventionalInterface, ChosenByTheFirstArgument) {
    // The first argument decides: single characters such as e, x and even ? go to the letter
    // commands, while a lone dash, an empty string, a longer name or any option goes to the
    // conventional side. The terminal matters in the rows without arguments, where a pipe means
    // compressing standard input and a terminal means the usage text.
    const struct {
        std::vector<const char*> args;
        bool stdinIsTerminal;
        bool conventional;
    } cases[] = {
        {{}, true, false},  // usage text, as before
        {{}, false, true},  // tar -I vesk
        {{"e", "in", "out"}, false, false},
        {{"d", "in", "out"}, true, false},
        {{"x", "in", "out"}, true, false},  // still "Invalid command"
        {{"?", "in", "out"}, true, false},
        {{"-d"}, true, true},
        {{"-"}, true, true},
        {{"--help"}, true, true},
        {{"data.txt"}, true, true},
        {{"./e"}, true, true},  // a one-letter file name
        {{"--", "e"}, true, true},
        {{""}, true, true},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const char* a : c.args) name += std::string(a) + " ";
        SCOPED_TRACE("vesk " + name + (c.stdinIsTerminal ? "(terminal)" : "(pipe)"));
        EXPECT_EQ(conventional(c.args, c.stdinIsTerminal), c.conventional);
    }
}

TEST(ConventionalInterface, OptionsAndFiles) {
    // Most rows differ from the defaults in a field or two: verbosity 1, no forced overwriting,
    // checksum on. -v raises verbosity to 2 and -q lowers it to 0. Of options that contradict each
    // other the last one counts: --best --fast gives level 1, and -dz compresses. Options may
    // follow file names, as in a -d b, until -- turns everything after it into files.
    const struct {
        std::vector<const char*> args;
        Operation operation;
        bool toStdout;
        const char* output;
        bool force;
        int verbosity;
        // Needed beside the number because 0 is also a value a user can ask for: -T 0 gives true
        // and 0, no option at all gives false and 0.
        bool threadsGiven;
        unsigned threads;
        int level;
        bool checksum;
        std::vector<std::string> files;
    } cases[] = {
        {{"a.txt"}, Operation::Compress, false, "", false, 1, false, 0, DEFAULT_LEVEL, true, {"a.txt"}},
        {{"-d", "a.vesk", "b.vesk"},
         Operation::Decompress,
         false,
         "",
         false,
         1,
         false,
         0,
         DEFAULT_LEVEL,
         true,
         {"a.vesk", "b.vesk"}},
        {{"-dc", "a.vesk"},
         Operation::Decompress,
         true,
         "",
         false,
         1,
         false,
         0,
         DEFAULT_LEVEL,
         true,
         {"a.vesk"}},
        {{"-kv", "-9", "a"}, Operation::Compress, false, "", false, 2, false, 0, 9, true, {"a"}},
        {{"-T4", "a"}, Operation::Compress, false, "", false, 1, true, 4, DEFAULT_LEVEL, true, {"a"}},
        {{"-T", "0", "a"}, Operation::Compress, false, "", false, 1, true, 0, DEFAULT_LEVEL, true, {"a"}},
        {{"--threads=3", "a"}, Operation::Compress, false, "", false, 1, true, 3, DEFAULT_LEVEL, true, {"a"}},
        {{"--threads", "2", "a"},
         Operation::Compress,
         false,
         "",
         false,
         1,
         true,
         2,
         DEFAULT_LEVEL,
         true,
         {"a"}},
        {{"-o", "x.vesk", "a"},
         Operation::Compress,
         false,
         "x.vesk",
         false,
         1,
         false,
         0,
         DEFAULT_LEVEL,
         true,
         {"a"}},
        {{"-ox.vesk", "a"},
         Operation::Compress,
         false,
         "x.vesk",
         false,
         1,
         false,
         0,
         DEFAULT_LEVEL,
         true,
         {"a"}},
        {{"--output=x", "-d", "a.vesk"},
         Operation::Decompress,
         false,
         "x",
         false,
         1,
         false,
         0,
         DEFAULT_LEVEL,
         true,
         {"a.vesk"}},
        {{"-1fq", "--no-check", "a"}, Operation::Compress, false, "", true, 0, false, 0, 1, false, {"a"}},
        {{"--best", "--fast", "a"}, Operation::Compress, false, "", false, 1, false, 0, 1, true, {"a"}},
        {{"-t", "a.vesk"}, Operation::Test, false, "", false, 1, false, 0, DEFAULT_LEVEL, true, {"a.vesk"}},
        {{"-l"}, Operation::List, false, "", false, 1, false, 0, DEFAULT_LEVEL, true, {}},
        {{"-dz", "a"}, Operation::Compress, false, "", false, 1, false, 0, DEFAULT_LEVEL, true, {"a"}},
        {{"-"}, Operation::Compress, false, "", false, 1, false, 0, DEFAULT_LEVEL, true, {"-"}},
        {{"--", "-v", "--help", "-"},
         Operation::Compress,
         false,
         "",
         false,
         1,
         false,
         0,
         DEFAULT_LEVEL,
         true,
         {"-v", "--help", "-"}},
        {{"a", "-d", "b"},
         Operation::Decompress,
         false,
         "",
         false,
         1,
         false,
         0,
         DEFAULT_LEVEL,
         true,
         {"a", "b"}},
        {{"-h"}, Operation::Help, false, "", false, 1, false, 0, DEFAULT_LEVEL, true, {}},
        {{"--version"}, Operation::Version, false, "", false, 1, false, 0, DEFAULT_LEVEL, true, {}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const char* a : c.args) name += std::string(a) + " ";
        SCOPED_TRACE("vesk " + name);
        ConventionalCommand command = parse(c.args);
        // Ends the whole test at the first row that is refused, since the options of an unusable
        // command line mean nothing.
        ASSERT_EQ(command.error, "");
        const ConventionalOptions& o = command.options;
        EXPECT_EQ(o.operation, c.operation);
        EXPECT_EQ(o.toStandardOutput, c.toStdout);
        EXPECT_EQ(o.outputName, c.output);
        EXPECT_EQ(o.force, c.force);
        EXPECT_EQ(o.verbosity, c.verbosity);
        EXPECT_EQ(o.threadsGiven, c.threadsGiven);
        EXPECT_EQ(o.threads, c.threads);
        EXPECT_EQ(o.level, c.level);
        EXPECT_EQ(o.checksum, c.checksum);
        EXPECT_EQ(o.files, c.files);
    }
}

TEST(ConventionalInterface, KeepRemoveTarAndBlockSize) {
    EXPECT_FALSE(parse({"a"}).options.removeInputs);  // inputs are kept by default
    EXPECT_TRUE(parse({"--rm", "a"}).options.removeInputs);
    EXPECT_FALSE(parse({"--rm", "-k", "a"}).options.removeInputs);  // the last one counts
    EXPECT_FALSE(parse({"a"}).options.tarAware);
    EXPECT_TRUE(parse({"--tar", "a"}).options.tarAware);
    // That a size was given is recorded apart from the size itself; 64k is 64 x 1024 = 65536.
    ConventionalCommand sized = parse({"--block-size=64k", "a"});
    EXPECT_TRUE(sized.options.blockSizeGiven);
    EXPECT_EQ(sized.options.maxBlockSize, 65536u);
}

TEST(ConventionalInterface, UnusableCommandLinesSayWhy) {
    // These texts have neither the "vesk: " prefix nor a line feed, unlike the letter commands'
    // refusals, which are complete lines. An option is named the way it was typed, -T or
    // --threads, and the value at fault is quoted without it: -Tx complains about 'x'.
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"-Z", "a"}, "unknown option '-Z' (vesk --help tells more)"},
        {{"--frobnicate"}, "unknown option '--frobnicate' (vesk --help tells more)"},
        {{"-T"}, "option -T needs a value (vesk --help tells more)"},
        {{"-o"}, "option -o needs a value (vesk --help tells more)"},
        {{"-Tx", "a"}, "option -T: 'x' is not a thread count (0 for all)"},
        {{"--threads=-1", "a"}, "option --threads: '-1' is not a thread count (0 for all)"},
        {{"--stdout=yes", "a"}, "option --stdout takes no value"},
        {{"--block-size=1.5m", "a"}, "block size '1.5m' is not a number (digits, then k, m or g if wanted)"},
        {{"--block-size=4g", "a"}, "block size '4g' does not fit in 32 bits"},
        {{"--block-size=0", "a"}, "block size must be at least 1 byte"},
        {{"-c", "-o", "x", "a"}, "-o and -c both name the output: give one"},
        {{"-o", "x", "a", "b"}, "-o names one output, but 2 files were given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(parse(c.args).error, c.error);
    }
    // Several files to standard output are joined streams, which restore
    // one after the other.
    EXPECT_EQ(parse({"-dc", "a.vesk", "b.vesk"}).error, "");
    EXPECT_EQ(parse({"-c", "a", "b"}).error, "");
}

TEST(CompressionLevels, EveryLevelIsASettingTheLibraryTakes) {
    // Every level is a switch set and block size the library takes, also
    // for an input of the largest length; levels out of range are clamped.
    for (int level = FASTEST_LEVEL; level <= SMALLEST_LEVEL; ++level) {
        SCOPED_TRACE(level);
        const CompressionLevel settings = compressionLevel(level);
        // The checksum flag is added because the conventional interface turns the checksum on by
        // default, so the library has to accept the two together. The largest input length is the
        // hardest case for a level's block size.
        EXPECT_EQ(
            vesk_compress_check(VESK_MAX_INPUT_SIZE, settings.flags | VESK_CHECKSUM, settings.maxBlockSize),
            VESK_OK);
    }
    // Clamping is checked by block size alone; the flags of an out-of-range level are not
    // compared.
    EXPECT_EQ(compressionLevel(0).maxBlockSize, compressionLevel(FASTEST_LEVEL).maxBlockSize);
    EXPECT_EQ(compressionLevel(10).maxBlockSize, compressionLevel(SMALLEST_LEVEL).maxBlockSize);
}

}  // namespace
}  // namespace vesk
