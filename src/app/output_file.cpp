// output_file.cpp - the output written beside its final name and renamed over
// it on success; removal of the unfinished file, also from a signal handler.
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "exclusive_rename.h"

namespace vesk {

namespace {

// ---------------------------------------------------------------------------
// Signals
// ---------------------------------------------------------------------------

// The temporary file the signal handler removes; valid while pendingRemoval
// is set.
char removalPath[PATH_MAX + 1];
volatile sig_atomic_t pendingRemoval = 0;

const int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

extern "C" void removeOutputAndRaise(int signalNumber) {
    if (pendingRemoval) unlink(removalPath);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Holds off the interrupt signals for the lifetime of the object, so that the
// rename and the end of pendingRemoval happen as one step.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int signalNumber : INTERRUPT_SIGNALS) sigaddset(&set, signalNumber);
        sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous;
};

// ---------------------------------------------------------------------------
// Where an output name leads
// ---------------------------------------------------------------------------

enum class OutputKind {
    Unusable,    // no directory to write in, a loop of links, ...
    Replace,     // a regular file, or none yet: write a temporary beside it
    Direct,      // a device, FIFO, socket or directory: open the name itself
    Descriptor,  // one of this process's descriptors, named through /proc
};

struct OutputTarget {
    OutputKind kind = OutputKind::Unusable;
    std::string path;     // Replace: the final file's path in its real directory
    int descriptor = -1;  // Descriptor
};

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The descriptor a real path such as /proc/1234/fd/3 or
// /proc/1234/task/1234/fd/3 names, when 1234 is this process; else -1.
int ownDescriptor(const std::string& directory, const std::string& base) {
    const std::string own = "/proc/" + std::to_string(getpid());
    if (!allDigits(base)) return -1;
    bool ownFdDirectory = directory == own + "/fd";
    const std::string task = own + "/task/";
    if (directory.compare(0, task.size(), task) == 0) {
        std::string rest = directory.substr(task.size());  // "<tid>/fd"
        size_t slash = rest.find('/');
        ownFdDirectory =
            slash != std::string::npos && allDigits(rest.substr(0, slash)) && rest.substr(slash) == "/fd";
    }
    return ownFdDirectory ? std::atoi(base.c_str()) : -1;
}

// Follows the name through its symbolic links, one at a time, to the file it
// finally names, resolving each directory on the way.
OutputTarget resolveOutput(const std::string& name) {
    OutputTarget target;
    std::string path = name;
    for (int hop = 0; hop < 40; ++hop) {
        const size_t slash = path.rfind('/');
        std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        if (base.empty()) {
            errno = EISDIR;
            return target;
        }
        char* real = realpath(directory.c_str(), nullptr);
        if (real == nullptr) return target;
        directory = real;
        std::free(real);

        if (directory == "/proc" || directory.compare(0, 6, "/proc/") == 0) {
            target.descriptor = ownDescriptor(directory, base);
            target.kind = target.descriptor >= 0 ? OutputKind::Descriptor : OutputKind::Direct;
            return target;
        }
        const std::string full = (directory == "/" ? "" : directory) + "/" + base;
        struct stat info;
        if (lstat(full.c_str(), &info) != 0) {
            if (errno != ENOENT) return target;
            target.kind = OutputKind::Replace;  // a new file (or a dangling link's target)
            target.path = full;
            return target;
        }
        if (S_ISLNK(info.st_mode)) {
            char link[PATH_MAX + 1];
            ssize_t length = readlink(full.c_str(), link, PATH_MAX);
            if (length <= 0) {
                if (length == 0) errno = ENOENT;
                return target;
            }
            std::string next(link, static_cast<size_t>(length));
            path = next[0] == '/' ? next : (directory == "/" ? "" : directory) + "/" + next;
            continue;
        }
        // A file its owner made read-only is not replaced behind their back:
        // the run could not have opened it for writing either.
        if (S_ISREG(info.st_mode) && faccessat(AT_FDCWD, full.c_str(), W_OK, AT_EACCESS) != 0)
            return target;  // errno from faccessat
        target.kind = S_ISREG(info.st_mode) ? OutputKind::Replace : OutputKind::Direct;
        target.path = full;
        return target;
    }
    errno = ELOOP;  // too many links, as the system would say
    return target;
}

// A temporary file beside `finalPath`, created exclusively with mode 0600.
// Returns its descriptor, or -1; sets `temporary` to its path.
int createTemporaryBeside(const std::string& finalPath, std::string& temporary) {
    const size_t slash = finalPath.rfind('/');
    const std::string directory = finalPath.substr(0, slash + 1);
    // Room for the suffix within the longest name a directory takes.
    const std::string base = finalPath.substr(slash + 1, 200);
    temporary = directory + base + ".vesk-XXXXXX";
    if (temporary.size() > PATH_MAX) return -1;
    std::string pattern = temporary;
    int descriptor = mkstemp(&pattern[0]);
    if (descriptor >= 0) temporary = pattern;
    return descriptor;
}

}  // namespace

void installInterruptHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeOutputAndRaise;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : INTERRUPT_SIGNALS) {
        struct sigaction previous;
        // A signal ignored by the parent (nohup) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
    // Beyond the file-size limit a write then fails with EFBIG, and the run
    // reports it and removes its temporary file.
    signal(SIGXFSZ, SIG_IGN);
}

bool sameFile(std::FILE* input, const std::string& outputName) {
    struct stat in, out;
    if (fstat(fileno(input), &in) != 0 || stat(outputName.c_str(), &out) != 0) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

bool sameTerminal(int descriptor, int other) {
    struct stat one, two;
    return isatty(descriptor) && isatty(other) && fstat(descriptor, &one) == 0 && fstat(other, &two) == 0 &&
           one.st_rdev == two.st_rdev;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& name, ExistingOutput existing) {
    discard();
    attributesGiven = false;
    committedFile = false;
    existingOutput = existing;
    OutputTarget target = resolveOutput(name);
    switch (target.kind) {
        case OutputKind::Unusable: return false;
        case OutputKind::Direct: handle = std::fopen(name.c_str(), "wb"); return handle != nullptr;
        case OutputKind::Descriptor: {
            int copy = dup(target.descriptor);
            if (copy < 0) return false;
            handle = fdopen(copy, "wb");
            if (handle == nullptr) ::close(copy);
            return handle != nullptr;
        }
        case OutputKind::Replace: break;
    }
    // No interrupt between the temporary file's creation and the handler's
    // knowing of it: it would be left behind.
    SignalBlock block;
    std::string temporary;
    int descriptor = createTemporaryBeside(target.path, temporary);
    if (descriptor < 0) return false;
    handle = fdopen(descriptor, "wb");
    if (handle == nullptr) {
        ::close(descriptor);
        unlink(temporary.c_str());
        return false;
    }
    struct stat written;
    if (fstat(descriptor, &written) == 0) {
        writtenDevice = written.st_dev;
        writtenInode = written.st_ino;
    }
    temporaryPath = temporary;
    finalPath = target.path;
    pendingRemoval = 0;
    std::memcpy(removalPath, temporary.c_str(), temporary.size() + 1);
    pendingRemoval = 1;
    return true;
}

OutputFile::Problem OutputFile::openFor(std::FILE* input, const std::string& name, ExistingOutput existing) {
    if (sameFile(input, name)) return Problem::SameFile;
    if (!create(name, existing)) return Problem::CannotCreate;
    // A regular file with a name; not a spooled copy of a pipe, which has
    // neither (and no descriptor when it is held in memory).
    struct stat info;
    const int descriptor = fileno(input);
    attributesGiven =
        descriptor >= 0 && fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 0;
    if (attributesGiven) attributes = info;
    return Problem::None;
}

bool OutputFile::useStandardOutput() {
    discard();
    attributesGiven = false;
    committedFile = false;
    const int copy = dup(1);
    if (copy < 0) return false;
    handle = fdopen(copy, "wb");
    if (handle == nullptr) ::close(copy);
    return handle != nullptr;
}

bool OutputFile::close() {
    if (handle == nullptr) return true;
    bool ok = std::fflush(handle) == 0 && !std::ferror(handle);
    if (ok && !temporaryPath.empty()) {
        const int descriptor = fileno(handle);
        if (attributesGiven) {
            fchmod(descriptor, attributes.st_mode & 0777);
            const struct timespec times[2] = {attributes.st_atim, attributes.st_mtim};
            futimens(descriptor, times);
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(descriptor, 0666 & ~mask);
        }
    }
    ok = std::fclose(handle) == 0 && ok;
    handle = nullptr;
    return ok;
}

bool OutputFile::commit() {
    if (temporaryPath.empty()) return true;
    bool renamed;
    {
        SignalBlock block;
        renamed = existingOutput == ExistingOutput::Replace
                      ? std::rename(temporaryPath.c_str(), finalPath.c_str()) == 0
                      : renameWithoutReplacing(temporaryPath, finalPath);
        if (renamed) {
            pendingRemoval = 0;
            temporaryPath.clear();
        }
    }
    committedFile = renamed;
    if (!renamed) {
        const int error = errno;
        discard();
        errno = error;
    }
    return renamed;
}

bool OutputFile::regularFileInPlace() const {
    struct stat info;
    return committedFile && stat(finalPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_dev == writtenDevice && info.st_ino == writtenInode;
}

void OutputFile::discard() {
    if (handle != nullptr) {
        std::fclose(handle);
        handle = nullptr;
    }
    if (!temporaryPath.empty()) {
        pendingRemoval = 0;
        unlink(temporaryPath.c_str());
        temporaryPath.clear();
    }
}

int writeToFile(void* file, const void* data, size_t size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(file)) == size ? 0 : 1;
}

}  // namespace vesk
