// output_file.h - the file a run writes, removed again unless the run succeeds.
//
// A failed run, an exception, or SIGINT / SIGTERM / SIGHUP leaves no
// half-written output behind: the file is removed once this object has
// created it and until commit(). Only regular files are ever removed, so an
// output such as /dev/null is left alone. One OutputFile is live at a time.
#pragma once

#include <cstdio>
#include <string>

namespace vesk {

// Installs the signal handlers that remove a live output file and then end
// the process as the signal would have. Call once, at program start.
void installInterruptHandlers();

// True when both names lead to the same file (same device and inode, so also
// through links). False when either does not exist.
bool sameFile(std::FILE* input, const std::string& outputName);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates (or truncates) the file for writing in binary mode.
    bool create(const std::string& name);
    // The same, for the output of a run reading `input`: refuses, with one
    // error line, a name that leads to the input itself (which creating it
    // would truncate), and reports a file that cannot be created.
    bool createFor(std::FILE* input, const std::string& name);
    std::FILE* file() const { return handle; }

    // Closes the file; false when a buffered write or the close fails.
    bool close();
    // The run succeeded: keep the file.
    void commit();

private:
    void discard();

    std::FILE* handle = nullptr;
    std::string path;
    bool removable = false;
};

}  // namespace vesk
