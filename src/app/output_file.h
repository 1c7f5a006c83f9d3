// output_file.h - the file a run writes, which replaces its name only when
// the run succeeds.
//
// A regular-file output is written to a new temporary file beside its final
// name (beside the target of a symbolic link, so that the link stays a link),
// created exclusively and readable by its owner alone while it is written.
// commit() renames it to the final name; until then the final name is
// never touched. Whether commit() may replace a file under the final name is
// said at creation: when it may not, a file that appeared there while the
// run went on is kept and the commit fails (EEXIST), atomically (a rename
// that refuses an existing name, or a hard link where the system has no
// such rename). A failed run, an exception, or SIGINT / SIGTERM / SIGHUP /
// SIGPIPE / SIGQUIT removes the temporary file and nothing else. An existing
// file the run may not write is refused, though its directory would allow
// the rename, and so is an output in a directory the run may not write.
//
// Outputs that are not regular files (a character device such as /dev/null
// or /dev/full, a FIFO, a terminal, a descriptor named through /dev/stdout,
// /dev/fd/N or /proc/self/fd/N) are written directly and never removed; a
// descriptor of this process is written through a duplicate, so that its
// offset and append mode stay what the shell made them.
//
// One OutputFile is live at a time.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace vesk {

// Installs the signal handlers that remove a live temporary output and then
// end the process as the signal would have, and ignores SIGXFSZ, so that a
// write beyond the file-size limit fails and is reported instead. A signal
// the parent left ignored (nohup) stays ignored. Call once, at program start.
void installInterruptHandlers();

// True when both names lead to the same file (same device and inode, so also
// through links). False when either does not exist.
bool sameFile(std::FILE* input, const std::string& outputName);

// True when both descriptors are the same terminal: restored data written
// to it would be mixed with progress lines drawn on the other.
bool sameTerminal(int descriptor, int other);

// A write callback of the library (vesk_write_fn) over an open stdio file.
int writeToFile(void* file, const void* data, size_t size);

// What commit() does with a file found under the final name: replace it
// (vesk e / vesk d, and -f), or keep it and fail.
enum class ExistingOutput { Replace, Keep };

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output for writing in binary mode: a temporary file beside a
    // regular (or not yet existing) final name, the file itself otherwise.
    // The committed file gets the permission bits a new file would get
    // (0666 less the umask). False when the output cannot be opened (errno
    // says why); then nothing has been created.
    bool create(const std::string& name, ExistingOutput existing = ExistingOutput::Replace);
    // The same, for the output of a run reading `input`: refuses a name that
    // leads to the input itself (SameFile). When `input` is a regular file
    // with a name, the committed file gets its permission bits and its
    // access and modification times. After CannotCreate, errno says why.
    enum class Problem { None, SameFile, CannotCreate };
    Problem openFor(std::FILE* input, const std::string& name, ExistingOutput existing);
    // Writes to this process's standard output, directly, through a
    // duplicate of descriptor 1. False (errno set) when it cannot.
    bool useStandardOutput();
    std::FILE* file() const { return handle; }

    // Flushes and closes the file; false when a buffered write or the close
    // fails. A temporary file gets its permission bits and times here, after
    // the last write.
    bool close();
    // The run succeeded: after close(), the temporary file takes the final
    // name (a direct output is simply kept). False when that fails (errno
    // EEXIST: a file appeared under the name, and it was not to be
    // replaced); the temporary file is then removed and the final name left
    // as it was. Prints nothing.
    bool commit();
    // After commit(): the output is a regular file this run wrote, and it
    // is now under its final name (so an input may go).
    bool regularFileInPlace() const;

private:
    void discard();

    std::FILE* handle = nullptr;
    std::string temporaryPath;  // empty for a direct output
    std::string finalPath;
    ExistingOutput existingOutput = ExistingOutput::Replace;
    bool committedFile = false;  // a temporary file took the final name
    dev_t writtenDevice = 0;     // the temporary file's identity
    ino_t writtenInode = 0;
    bool attributesGiven = false;
    struct stat attributes {};  // of the input, when attributesGiven
};

}  // namespace vesk
