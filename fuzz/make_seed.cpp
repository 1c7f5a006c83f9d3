// make_seed.cpp - compresses a file with any flags word, for the seed corpora.
//
//   vesk_fuzz_seed FLAGS BLOCKSIZE INPUT OUTPUT
//
// The command line reaches only the flags words 0, 1, 2, 3 and 11; this
// reaches 8, 9 and 10 too. Tar archives (by name and walk) go through the tar
// driver, as with the program.
#include <cstdlib>
#include <iostream>

#include "drivers.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: vesk_fuzz_seed FLAGS BLOCKSIZE INPUT OUTPUT\n";
        return 2;
    }
    const uint32_t flags = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
    const uint32_t blockSize = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    const bool ok = vesk::isTarArchive(argv[3]) ? vesk::compressTarFile(argv[3], argv[4], blockSize, flags)
                                                : vesk::compressFile(argv[3], argv[4], blockSize, flags);
    std::cout.rdbuf(saved);
    return ok ? 0 : 1;
}
