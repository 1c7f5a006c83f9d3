// usage.cpp - the banner, the usage text and the help text.
#include "usage.h"

namespace vesk {

// Holds the program's user-visible texts as string literals and writes them to whatever stream the
// caller passes, without flushing it. Nothing is computed from the settings or the parser, so a
// changed switch, default or suffix has to be edited here by hand. The two interfaces give the
// same letters different meanings: -c appends a checksum in this text but selects standard output
// in the conventional help, and -f means fastest here but force there. Their switch lists
// therefore can not be merged.
void printUsage(std::ostream& out) {
    out << "\n"
        << "Vesk block-sorting file compressor, (c) 2026 the Vesk project\n"
        << "https://vesk.example.org/\n"
        << "\n"
        << "Usage: \n"
        << "Vesk.exe [e|d] [switches] [max blocksize] inputFile outputFile\n"
        << "\n"
        << "Switches:\n"
        << "  -a : Use arithmetic (range) coder instead of bit packing\n"
        << "  -r : Use RLE after blocksort\n"
        << "  -m : Max compression\n"
        << "  -f : Fastest compression\n"
        << "  -p : Compress tar archives as plain files\n"
        << "  -c : Append a checksum of the data\n"
        << "  -s : Independent segments, decoded on all cores\n"
        << "  default: no-switches\n"
        << "\n"
        << "Examples:\n"
        << "Vesk.exe e -m 100m input.txt output.vesk\n"
        << "Vesk.exe d output.vesk input.txt\n";
}

// The leading newline leaves a blank line between this text and the usage text when it is printed
// straight after it. It only points to --help, so the conventional options are described in one
// place.
void printOtherInterface(std::ostream& out) {
    out << "\n"
        << "Or, as gzip, xz and zstd are used: vesk [OPTION]... [FILE]...\n"
        << "(FILE to FILE.vesk, -d to restore; vesk --help tells more)\n";
}

// Several lines state rules that planOutput() enforces: names without .vesk need -c or -o to be
// restored, devices and FIFOs need the same to be read, and -f allows replacing files and writing
// compressed data to a terminal. A change there needs the matching line changed here. The suffix
// is spelled out instead of taken from COMPRESSED_SUFFIX. Lines stay within 79 characters, so that
// an 80-column terminal does not wrap them, and continuation lines are indented by 22 spaces to
// meet the description column.
void printConventionalHelp(std::ostream& out) {
    out << "Usage: vesk [OPTION]... [FILE]...\n"
        << "Compress each FILE to FILE.vesk, or restore it with -d (FILE.vesk to FILE).\n"
        << "With no FILE, or when FILE is -, read standard input and write standard output.\n"
        << "\n"
        << "  -z, --compress      compress (the default)\n"
        << "  -d, --decompress    restore; names not ending in .vesk need -c or -o\n"
        << "  -t, --test          decode and verify each FILE, write nothing\n"
        << "  -l, --list          sizes, ratio, switch set, block size, tar kind, checksum\n"
        << "  -c, --stdout        write to standard output\n"
        << "  -o, --output=FILE   write to FILE (one input only)\n"
        << "  -k, --keep          keep the input files (the default)\n"
        << "      --rm            remove each input once its output is a regular file\n"
        << "                      in place (kept, with a note, after -c, -t, /dev/null)\n"
        << "  -f, --force         replace existing outputs; compressed data to a terminal\n"
        << "  -1 .. -9            level: -1 fastest, -9 smallest (default -6)\n"
        << "      --fast, --best  the same as -1 and -9\n"
        << "      --block-size=SIZE  the largest block instead of the level's (64k, 8m)\n"
        << "      --no-check      leave out the checksum trailer (on by default)\n"
        << "      --no-segments   one stream (by default segments, decoded on all cores)\n"
        << "      --tar           code .tar inputs member by member, as vesk e does\n"
        << "  -T, --threads=N     N threads, 0 for all (default: VESK_THREADS, else all)\n"
        << "      --memlimit=SIZE refuse to restore what needs more memory; 0 for none\n"
        << "                      (default: VESK_MEMLIMIT, which takes the same values)\n"
        << "  -q, --quiet         no progress line\n"
        << "  -v, --verbose       progress line also off a terminal, and a summary per file\n"
        << "  -h, --help          this text\n"
        << "  -V, --version       the version\n"
        << "  --                  the arguments after it are file names\n"
        << "\n"
        << "Existing outputs are refused without -f, also one made while the run goes on.\n"
        << "Devices and FIFOs are read only with -c or -o. Errors name the file and the\n"
        << "reason; the exit status is 1 when any file failed. tar -I vesk works both ways.\n"
        << "\n"
        << "The other interface, when the first argument is one letter:\n"
        << "  vesk e [switches] [max blocksize] inputFile outputFile\n"
        << "  vesk d inputFile outputFile\n"
        << "(switches -a -r -m -f -p -c; vesk e alone prints their list)\n";
}

}  // namespace vesk
