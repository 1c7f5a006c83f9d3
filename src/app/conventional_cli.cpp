// conventional_cli.cpp - parsing `vesk [OPTION]... [FILE]...`: short options
// alone or combined (-dc, -kv, -T4, -oFILE), long options with = or a
// separate value, -- to end the options.
#include "conventional_cli.h"

#include <cstring>

#include "block_size_argument.h"
#include "memory_setting.h"

namespace vesk {

// Decides whether a command line belongs to the conventional interface and parses such a line into
// a ConventionalCommand. Parser goes through the arguments once, from left to right, with next as
// a cursor that both run and takeValue move. Options write straight into command.options, so a
// later one overrides an earlier one that sets the same field. The first failure is kept in
// command.error, which ends the loops and skips the final check of combinations.
bool usesConventionalInterface(int argc, const char* const* argv, bool stdinIsTerminal) {
    if (argc < 2) return !stdinIsTerminal;
    // `vesk e in out` has a first argument of one character and gives false; "-", "-d", a longer
    // file name and an empty argument give true.
    return std::strlen(argv[1]) != 1 || argv[1][0] == '-';
}

namespace {

// A thread count: decimal digits, 0 for every processor.
bool readThreads(const std::string& text, unsigned* threads) {
    // Without this test an empty text would pass as 0, which asks for every processor.
    if (text.empty()) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Capping inside the loop also prevents overflow: value is at most 4096 before each digit,
        // so it never passes 40969. "99999" reaches 9999, is cut to 4096, and is cut again after
        // the last digit.
        if (value > 4096) value = 4096;  // more threads than this never help
    }
    *threads = static_cast<unsigned>(value);
    return true;
}

// Holds the state of one parse and is good for a single run, since command gathers results and is
// not reset. argv is kept as a pointer, so the strings must outlive the parser.
class Parser {
public:
    Parser(int argc, const char* const* argv) : argc(argc), argv(argv) {}

    ConventionalCommand run() {
        bool optionsEnded = false;
        // The loop has no step of its own because next moves in the body, and moves once more when
        // an option takes its value from the following argument.
        for (next = 1; next < argc && command.error.empty();) {
            const std::string argument = argv[next++];
            // A lone "-" counts as a file name. The empty test must come before argument[0] is
            // compared, and optionsEnded comes first so that everything after "--" is a file, even
            // a second "--".
            if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
                options().files.push_back(argument);
            } else if (argument == "--") {
                optionsEnded = true;
            } else if (argument[1] == '-') {
                longOption(argument.substr(2));
            } else {
                shortOptions(argument);
            }
        }
        // Combinations are checked only once all arguments are in, because the options and files
        // that clash may come in any order.
        if (command.error.empty()) checkCombination();
        return command;
    }

private:
    ConventionalOptions& options() { return command.options; }
    void fail(const std::string& reason) {
        // Keeps the first reason, so a later failure cannot replace the one that stopped the
        // parse.
        if (command.error.empty()) command.error = reason;
    }

    // The value of an option that takes one: the rest of this argument, or
    // the next argument.
    bool takeValue(const std::string& rest, const std::string& option, std::string* value) {
        // For "-T4" rest is "4" and is used at once. For "-T 4" rest is empty and the next
        // argument is taken as it stands, even if it begins with a dash: "-o -k" names the output
        // "-k".
        if (!rest.empty()) {
            *value = rest;
            return true;
        }
        if (next >= argc) {
            fail("option " + option + " needs a value (vesk --help tells more)");
            return false;
        }
        *value = argv[next++];
        return true;
    }

    void setThreads(const std::string& value, const std::string& option) {
        if (!readThreads(value, &options().threads)) {
            fail("option " + option + ": '" + value + "' is not a thread count (0 for all)");
            return;
        }
        // Set only after a valid count, so that an explicit 0 can be told from the default.
        options().threadsGiven = true;
    }

    void setBlockSize(const std::string& value) {
        switch (readBlockSize(value, &options().maxBlockSize)) {
            case BlockSizeReading::Number:
                // Zero reads as a proper number, so it has to be refused separately from text that
                // is not one.
                if (options().maxBlockSize == 0) fail("block size must be at least 1 byte");
                options().blockSizeGiven = true;
                break;
            case BlockSizeReading::NotNumber:
                fail("block size '" + value + "' is not a number (digits, then k, m or g if wanted)");
                break;
            case BlockSizeReading::TooLarge:
                fail("block size '" + value + "' does not fit in 32 bits");
                break;
        }
    }

    // As VESK_MEMLIMIT takes it: digits and an optional k, m or g; 0 for
    // no limit.
    void setMemoryLimit(const std::string& value) {
        // Unlike the block size, a limit of 0 is accepted here, as it means no limit.
        if (!readMemoryLimit(value, &options().memoryLimit)) {
            fail("memory limit '" + value + "' is not a size (digits, then k, m or g if wanted)");
            return;
        }
        options().memoryLimitGiven = true;
    }

    void shortOptions(const std::string& argument) {
        // Each letter is handled as if it stood alone, so "-dc" sets the operation and then the
        // output; a failure ends the loop before the next letter.
        for (size_t i = 1; i < argument.size() && command.error.empty(); ++i) {
            const char letter = argument[i];
            const std::string rest = argument.substr(i + 1);
            const std::string option = std::string("-") + letter;
            std::string value;
            switch (letter) {
                case 'z': options().operation = Operation::Compress; break;
                case 'd': options().operation = Operation::Decompress; break;
                case 't': options().operation = Operation::Test; break;
                case 'l': options().operation = Operation::List; break;
                case 'h': options().operation = Operation::Help; break;
                case 'V': options().operation = Operation::Version; break;
                case 'c': options().toStandardOutput = true; break;
                case 'k': options().removeInputs = false; break;
                case 'f': options().force = true; break;
                case 'q': options().verbosity = 0; break;
                // The first -v goes straight to 2 from anything lower, and each further one adds
                // 1: "-vv" gives 3, and "-qv" gives 2.
                case 'v': options().verbosity = options().verbosity < 2 ? 2 : options().verbosity + 1; break;
                case 'o':
                    if (takeValue(rest, option, &value)) options().outputName = value;
                    // Returns instead of breaking because the value has used up the rest of the
                    // argument: "-kofile" sets -k, then the output name "file", whose letters must
                    // not be read as options.
                    return;
                case 'T':
                    if (takeValue(rest, option, &value)) setThreads(value, option);
                    return;
                default:
                    if (letter >= '1' && letter <= '9') {
                        // Each digit is a level by itself, so "-19" sets 1 and then 9, leaving
                        // level 9.
                        options().level = letter - '0';
                        break;
                    }
                    fail("unknown option '" + option + "' (vesk --help tells more)");
                    return;
            }
        }
    }

    void longOption(const std::string& text) {
        // Only the first equals sign splits the text, so "--output=a=b" has the value "a=b".
        // Without one, find gives npos and substr takes the whole text as the name.
        const size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        const bool hasValue = equals != std::string::npos;
        const std::string given = hasValue ? text.substr(equals + 1) : std::string();
        const std::string option = "--" + name;
        struct Flag {
            const char* name;
            // A plain function pointer is enough because the lambdas in the table capture nothing;
            // each gets the options to change as its argument.
            void (*apply)(ConventionalOptions&);
        };
        static const Flag FLAGS[] = {
            {"compress", [](ConventionalOptions& o) { o.operation = Operation::Compress; }},
            {"decompress", [](ConventionalOptions& o) { o.operation = Operation::Decompress; }},
            {"uncompress", [](ConventionalOptions& o) { o.operation = Operation::Decompress; }},
            {"test", [](ConventionalOptions& o) { o.operation = Operation::Test; }},
            {"list", [](ConventionalOptions& o) { o.operation = Operation::List; }},
            {"help", [](ConventionalOptions& o) { o.operation = Operation::Help; }},
            {"version", [](ConventionalOptions& o) { o.operation = Operation::Version; }},
            {"stdout", [](ConventionalOptions& o) { o.toStandardOutput = true; }},
            {"to-stdout", [](ConventionalOptions& o) { o.toStandardOutput = true; }},
            {"keep", [](ConventionalOptions& o) { o.removeInputs = false; }},
            {"rm", [](ConventionalOptions& o) { o.removeInputs = true; }},
            {"force", [](ConventionalOptions& o) { o.force = true; }},
            {"quiet", [](ConventionalOptions& o) { o.verbosity = 0; }},
            {"verbose", [](ConventionalOptions& o) { o.verbosity = o.verbosity < 2 ? 2 : o.verbosity + 1; }},
            {"check", [](ConventionalOptions& o) { o.checksum = true; }},
            {"no-check", [](ConventionalOptions& o) { o.checksum = false; }},
            {"tar", [](ConventionalOptions& o) { o.tarAware = true; }},
            {"no-tar", [](ConventionalOptions& o) { o.tarAware = false; }},
            {"segments", [](ConventionalOptions& o) { o.segments = true; }},
            {"no-segments", [](ConventionalOptions& o) { o.segments = false; }},
            {"fast", [](ConventionalOptions& o) { o.level = FASTEST_LEVEL; }},
            {"best", [](ConventionalOptions& o) { o.level = SMALLEST_LEVEL; }},
        };
        for (const Flag& flag : FLAGS) {
            if (name != flag.name) continue;
            // A value given to a plain flag is refused, not ignored, so "--keep=no" cannot be
            // taken for "--keep".
            if (hasValue) {
                fail("option " + option + " takes no value");
                return;
            }
            flag.apply(options());
            return;
        }
        // Options with a value: --name=VALUE or --name VALUE.
        std::string value = given;
        // The name is checked before a value is fetched, so an unknown option is reported as
        // unknown and not as lacking a value.
        const bool takesValue =
            name == "output" || name == "threads" || name == "block-size" || name == "memlimit";
        if (!takesValue) {
            fail("unknown option '" + option + "' (vesk --help tells more)");
            return;
        }
        // Testing hasValue rather than an empty value keeps "--threads=" from swallowing the next
        // argument; its empty text goes to readThreads, which refuses it.
        if (!hasValue && !takeValue("", option, &value)) return;
        if (name == "output") options().outputName = value;
        if (name == "threads") setThreads(value, option);
        if (name == "block-size") setBlockSize(value);
        if (name == "memlimit") setMemoryLimit(value);
    }

    // Combinations that cannot do what they say.
    void checkCombination() {
        const ConventionalOptions& o = options();
        // Help and version make no output file, so clashing output options do not stand in their
        // way.
        if (o.operation == Operation::Help || o.operation == Operation::Version) return;
        // An empty outputName stands for no name given, so neither test applies without one.
        if (!o.outputName.empty() && o.toStandardOutput)
            fail("-o and -c both name the output: give one");
        else if (!o.outputName.empty() && o.files.size() > 1)
            fail("-o names one output, but " + std::to_string(o.files.size()) + " files were given");
    }

    int argc;
    const char* const* argv;
    // Starts at 1 to pass over the program's own name in argv[0].
    int next = 1;
    ConventionalCommand command;
};

}  // namespace

ConventionalCommand parseConventional(int argc, const char* const* argv) { return Parser(argc, argv).run(); }

}  // namespace vesk
