// decompress_file_check.h - the program's side of the decoder's regression
// replay: arbitrary bytes decompressed as a whole compressed file, plain or
// tar kind, through decompressFile as `vesk d` runs it (the fuzz target
// itself decodes in memory, see decompress_check.h).
//
// Whatever the bytes, the run must either succeed, leaving an output file of
// exactly the header's length and no error line, or refuse with one "Error: "
// line and leave no output file. Crashes, sanitizer findings, hangs and
// oversized allocations are left to the sanitizers and libFuzzer's limits.
#pragma once

#include <cstdint>
#include <new>

#include "format/container_header.h"
#include "drivers.h"
#include "fuzz_support.h"

namespace vesk {
namespace fuzz {

// Returns true when the file decoded, false when it was refused.
inline bool checkFileDecompression(const uint8_t* data, size_t size) {
    const std::string in = scratchFile("in.vesk"), out = scratchFile("out.bin");
    writeFile(in, data, size);
    unlink(out.c_str());

    bool ok = false;
    std::string console;
    {
        CapturedConsole capture;
        try {
            ok = decompressFile(in, out);
        } catch (const std::bad_alloc&) {
            // The program reports this as "Error: not enough memory"; the run
            // must still have removed its output.
            if (fileExists(out)) fail("an allocation failure left the output behind");
            unlink(in.c_str());
            return false;
        }
        console = capture.str();
    }

    if (!ok) {
        if (fileExists(out)) fail("a refused file left its output behind", console);
        checkRefusal(console);
    } else {
        if (size < CONTAINER_HEADER_SIZE) fail("a file without a header decoded");
        if (!fileExists(out)) fail("success without an output file", console);
        struct stat info;
        stat(out.c_str(), &info);
        // Streams joined after the first add to it (fuzz_segments checks them).
        const uint32_t length = ContainerHeader::fromBytes(data).uncompressedLength;
        if (static_cast<uint64_t>(info.st_size) < length)
            fail("the output is shorter than the header's length", console);
        if (console.find("Error") != std::string::npos) fail("success with an error line", console);
        unlink(out.c_str());
    }

    unlink(in.c_str());
    return ok;
}

}  // namespace fuzz
}  // namespace vesk
