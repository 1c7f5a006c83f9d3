// lookahead_stats.cpp - decompresses a file on N threads into nothing and
// prints what speculative decoding did: candidates, false candidates, blocks
// decoded ahead and taken, the share of coded bits read in vain and the block
// bytes the false candidates wrote.
//
//   lookahead_stats FILE THREADS
#include <cstdio>
#include <cstdlib>

#include "file_streams.h"
#include "lib/decompressor.h"

namespace {
class NullSink : public vesk::ByteSink {
public:
    bool write(const uint8_t*, size_t) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lookahead_stats FILE THREADS\n");
        return 1;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    vesk::test::FileSource source(file);
    NullSink sink;
    vesk::Decompressor decompressor(static_cast<unsigned>(std::atoi(argv[2])), vesk::ProgressReporter(),
                                    &source, &sink);
    vesk::Status status = decompressor.start();
    if (!vesk::failed(status)) status = decompressor.run();
    const vesk::SpeculationCounts& c = decompressor.speculation();
    std::printf(
        "status %d blocks %llu taken %llu decoded %llu candidates %llu false %llu "
        "false-bits %.4f%% false-bytes %llu\n",
        static_cast<int>(status), static_cast<unsigned long long>(c.blocks),
        static_cast<unsigned long long>(c.taken), static_cast<unsigned long long>(c.decoded),
        static_cast<unsigned long long>(c.candidates), static_cast<unsigned long long>(c.falseCandidates),
        c.codedBits ? 100.0 * static_cast<double>(c.falseBits) / static_cast<double>(c.codedBits) : 0.0,
        static_cast<unsigned long long>(c.falseBytes));
    std::fclose(file);
    return vesk::failed(status) ? 1 : 0;
}
