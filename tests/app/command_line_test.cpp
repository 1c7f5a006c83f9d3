// Command-line parsing by argument count, switch letters and block sizes.
#include "command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "block_size_argument.h"
#include "usage.h"

namespace vesk {
namespace {

// Checks the letter-command parser, the block-size reader and the usage text against tables of
// expected results. Rows of ParseCase go through parse(), which builds the argument vector a main
// function would receive, and the resulting CommandLine is compared field by field. Block sizes
// are also read directly by readBlockSize, where a refused text must leave the caller's variable
// alone. Messages and usage lines are compared as exact text, so a change of wording in the
// program needs the same change here.
struct ParseCase {
    std::vector<const char*> args;  // after the program name
    Action action;
    uint32_t flags;
    uint32_t maxBlockSize;
    const char* input;
    const char* output;
    unsigned unknownSwitches;
};

// Puts a program name in front, so {"e", "in", "out"} arrives as argc 4, the count the table's
// headings use. The vector holds exactly argc entries with no null pointer after them, so the
// parser has to go by the count. It is gone on return, so the result must not refer to the argv
// array itself.
CommandLine parse(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"vesk"};
    argv.insert(argv.end(), args.begin(), args.end());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Expected in the rows where no usable block size is given, refused ones included.
constexpr uint32_t DEF = VESK_DEFAULT_BLOCK_SIZE;

TEST(CommandLine, ArgumentTable) {
    // The flags column adds up the letters: -a is 1, -r and -f are both 2, so -ar is 3, and -m
    // alone is 11. Upper case counts the same. An unknown letter is counted but stops nothing:
    // -zaz gives two unknown switches and still sets 1.
    const ParseCase cases[] = {
        {{}, Action::Usage, 0, DEF, "", "", 0},
        {{"e", "in"}, Action::Usage, 0, DEF, "", "", 0},
        {{"ex", "a", "b"}, Action::Usage, 0, DEF, "", "", 0},
        {{"", "a", "b"}, Action::Usage, 0, DEF, "", "", 0},
        // argc 4
        {{"e", "in", "out"}, Action::Compress, 0, DEF, "in", "out", 0},
        {{"e", "-a", "in"}, Action::Usage, 1, DEF, "", "", 0},
        {{"d", "in", "out"}, Action::Decompress, 0, DEF, "in", "out", 0},
        // argc 5
        {{"e", "100m", "in", "out"}, Action::Compress, 0, 100u << 20, "in", "out", 0},
        {{"e", "-r", "in", "out"}, Action::Compress, 2, DEF, "in", "out", 0},
        // "in" as the block size: not a number, refused
        {{"e", "in", "out", "extra"}, Action::Refused, 0, DEF, "out", "extra", 0},
        {{"d", "-a", "in", "out"}, Action::TooManyParams, 1, DEF, "in", "out", 0},
        // argc 6
        {{"e", "-r", "64k", "in", "out"}, Action::Compress, 2, 65536, "in", "out", 0},
        // an argument the table leaves unused: refused
        {{"e", "1000", "in", "out", "ignored"}, Action::Refused, 0, 1000, "in", "out", 0},
        {{"d", "1000", "in", "out", "x"}, Action::TooManyParams, 0, 1000, "in", "out", 0},
        // argc 7 and more: no block-size argument
        {{"e", "in", "out", "x", "y", "z"}, Action::Refused, 0, DEF, "in", "out", 0},
        {{"e", "-m", "in", "out", "x", "y"}, Action::Refused, 11, DEF, "in", "out", 0},
        {{"d", "in", "out", "x", "y", "z"}, Action::TooManyParams, 0, DEF, "in", "out", 0},
        // commands
        {{"E", "in", "out"}, Action::Compress, 0, DEF, "in", "out", 0},
        {{"D", "in", "out"}, Action::Decompress, 0, DEF, "in", "out", 0},
        {{"x", "in", "out"}, Action::InvalidCommand, 0, DEF, "in", "out", 0},
        {{"x", "-q", "in", "out"}, Action::InvalidCommand, 0, DEF, "in", "out", 1},
        // switch letters
        {{"e", "-x", "in", "out"}, Action::Compress, 0, DEF, "in", "out", 1},
        {{"e", "-afm", "in", "out"}, Action::Compress, 11, DEF, "in", "out", 0},
        {{"e", "-ar", "in", "out"}, Action::Compress, 3, DEF, "in", "out", 0},
        {{"e", "-AR", "in", "out"}, Action::Compress, 3, DEF, "in", "out", 0},
        {{"e", "-F", "in", "out"}, Action::Compress, 2, DEF, "in", "out", 0},
        {{"e", "-M", "in", "out"}, Action::Compress, 11, DEF, "in", "out", 0},
        {{"e", "-", "in", "out"}, Action::Compress, 0, DEF, "in", "out", 0},
        {{"e", "-zaz", "in", "out"}, Action::Compress, 1, DEF, "in", "out", 2},
    };
    for (const ParseCase& c : cases) {
        std::string name;
        for (const char* a : c.args) name += std::string(a) + " ";
        SCOPED_TRACE("vesk " + name);
        CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.unknownSwitches, c.unknownSwitches);
        // A usage result is compared by action and unknown switches alone. The other columns of
        // such a row are filler, so the flags value 1 beside {"e", "-a", "in"} is not tested.
        if (c.action == Action::Usage) continue;
        EXPECT_EQ(line.flags, c.flags);
        EXPECT_EQ(line.maxBlockSize, c.maxBlockSize);
        EXPECT_EQ(line.inputName, c.input);
        EXPECT_EQ(line.outputName, c.output);
    }
}

TEST(CommandLine, BlockSizesAreDigitsWithAnOptionalSuffixWithin32Bits) {
    constexpr BlockSizeReading NUMBER = BlockSizeReading::Number, NOT = BlockSizeReading::NotNumber,
                               LARGE = BlockSizeReading::TooLarge;
    // The limit is 4294967295. 4g is 4 x 2^30 = 2^32, one too many, and so is 4194304k, 2^22 x
    // 2^10. A wrong character outranks the size: twenty nines followed by x is NotNumber, not
    // TooLarge, so the whole text has to be looked at before it is called too large. The value of
    // a refused row is not compared.
    const struct {
        const char* text;
        BlockSizeReading reading;
        uint32_t value;
    } cases[] = {
        {"1000", NUMBER, 1000},
        {"64k", NUMBER, 65536},
        {"64K", NUMBER, 65536},
        {"100m", NUMBER, 100u << 20},
        {"8M", NUMBER, 8u << 20},
        {"1g", NUMBER, 1u << 30},
        {"2g", NUMBER, 2147483648u},
        {"3G", NUMBER, 3221225472u},
        {"0", NUMBER, 0},
        {"4294967295", NUMBER, 0xFFFFFFFFu},
        {"007k", NUMBER, 7168},
        // what used to wrap modulo 2^32
        {"4g", LARGE, 0},
        {"5g", LARGE, 0},
        {"4097m", LARGE, 0},
        {"4194304k", LARGE, 0},
        {"4294967296", LARGE, 0},
        {"4294967297", LARGE, 0},
        {"99999999999999999999999", LARGE, 0},
        // what used to read as a leading number, or as 0
        {"abc", NOT, 0},
        {"m", NOT, 0},
        {"", NOT, 0},
        {"  12k", NOT, 0},
        {"+7", NOT, 0},
        {"-1", NOT, 0},
        {"12x", NOT, 0},
        {"1.5m", NOT, 0},
        {"01.txt", NOT, 0},
        {"12kk", NOT, 0},
        {"99999999999999999999x", NOT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A marker that no row expects as its value: finding it afterwards shows that a refused
        // text wrote nothing.
        uint32_t value = 12345;
        EXPECT_EQ(readBlockSize(c.text, &value), c.reading);
        EXPECT_EQ(value, c.reading == NUMBER ? c.value : 12345u);
    }
}

TEST(CommandLine, RefusalsNameTheArgument) {
    // The first row has two faults, a size that is no number and an argument left over; the
    // leftover argument is the one reported. Each refusal carries its own "Error: " prefix and
    // line feed.
    const struct {
        std::vector<const char*> args;
        const char* refusal;
    } cases[] = {
        {{"e", "01.txt", "02.txt", "03.txt", "book.vesk"},
         "Error: too many arguments ('book.vesk' would be ignored)\n"},
        {{"e", "01.txt", "02.txt", "03.txt"},
         "Error: block size '01.txt' is not a number (digits, then k, m or g if wanted)\n"},
        {{"e", "-m", "4097m", "in", "out"}, "Error: block size '4097m' does not fit in 32 bits\n"},
        {{"E", "4294967297", "in", "out"}, "Error: block size '4294967297' does not fit in 32 bits\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, Action::Refused);
        EXPECT_EQ(line.refusal, c.refusal);
    }
    // An invalid command letter is still reported as such.
    EXPECT_EQ(parse({"x", "abc", "in", "out"}).action, Action::InvalidCommand);
}

TEST(Usage, TextLineByLine) {
    std::ostringstream out;
    printUsage(out);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One blank line, two banner lines and the 17 fixed ones below. Stopping here on another count
    // keeps the indexing that follows within the vector.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0], "");
    EXPECT_NE(lines[1].find("Vesk"), std::string::npos);
    EXPECT_NE(lines[1].find("2026"), std::string::npos);
    EXPECT_NE(lines[2].find("example.org"), std::string::npos);
    const char* fixed[] = {
        "",
        "Usage: ",
        "Vesk.exe [e|d] [switches] [max blocksize] inputFile outputFile",
        "",
        "Switches:",
        "  -a : Use arithmetic (range) coder instead of bit packing",
        "  -r : Use RLE after blocksort",
        "  -m : Max compression",
        "  -f : Fastest compression",
        "  -p : Compress tar archives as plain files",
        "  -c : Append a checksum of the data",
        "  -s : Independent segments, decoded on all cores",
        "  default: no-switches",
        "",
        "Examples:",
        "Vesk.exe e -m 100m input.txt output.vesk",
        "Vesk.exe d output.vesk input.txt",
    };
    for (size_t i = 0; i < 17; ++i) EXPECT_EQ(lines[i + 3], fixed[i]) << "line " << i + 4;
    // std::getline drops the line feeds and gives the same lines whether or not the last one is
    // there, so the final line feed needs its own check.
    EXPECT_EQ(out.str().back(), '\n');
}

}  // namespace
}  // namespace vesk
