// decompress_file_check.h - the program's side of the decoder's regression
// replay: arbitrary bytes decompressed as a whole compressed file, plain or
// tar kind, through decompressFile as `vesk d` runs it (the fuzz target
// itself decodes in memory, see decompress_check.h).
//
// Whatever the bytes, the run must either succeed, leaving an output file of
// exactly the header's length and no error line, or refuse with one "Error: "
// line and leave no output file. The conventional command line (`vesk -d -o`)
// runs the same file job: it must reach the same verdict and, on success,
// restore the same bytes. Crashes, sanitizer findings, hangs and
// oversized allocations are left to the sanitizers and libFuzzer's limits.
#pragma once

#include <cstdint>
#include <new>

#include "conventional_run.h"
#include "drivers.h"
#include "format/container_header.h"
#include "fuzz_support.h"

namespace vesk {
namespace fuzz {

// Returns true when the file decoded, false when it was refused.
inline bool checkFileDecompression(const uint8_t* data, size_t size) {
    const std::string in = scratchFile("in.vesk"), out = scratchFile("out.bin"),
                      conventionalOut = scratchFile("conventional.bin");
    writeFile(in, data, size);
    unlink(out.c_str());
    unlink(conventionalOut.c_str());

    // Its line goes to standard error, kept here; -q: no progress or notes.
    bool conventionalOk = false;
    {
        std::ostringstream lines;
        std::streambuf* console = std::cerr.rdbuf(lines.rdbuf());
        const char* const argv[] = {"vesk", "-d", "-q", "-o", conventionalOut.c_str(), in.c_str()};
        conventionalOk = runConventional(6, argv) == 0;
        std::cerr.rdbuf(console);
        if (!conventionalOk && fileExists(conventionalOut))
            fail("the conventional command line left a refused file's output behind", lines.str());
    }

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
            unlink(conventionalOut.c_str());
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
        if (conventionalOk && readFile(conventionalOut) != readFile(out))
            fail("the two command lines restored different bytes");
        unlink(out.c_str());
    }
    if (conventionalOk != ok) fail(ok ? "only `vesk d` decoded the file" : "only `vesk -d` decoded the file");
    unlink(conventionalOut.c_str());

    unlink(in.c_str());
    return ok;
}

}  // namespace fuzz
}  // namespace vesk
