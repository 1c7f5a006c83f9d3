// usage.cpp - the banner and usage text.
#include "usage.h"

namespace vesk {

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

}  // namespace vesk
