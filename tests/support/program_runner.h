// program_runner.h - runs the vesk program in a child process and captures
// its standard output and exit status, and small file helpers for the
// end-to-end tests.
//
// Every run has a time limit (programTimeLimitSeconds): a run that has not
// ended by then is killed, and the test fails at once with an exception that
// names the command.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {
namespace test {

// Sets an environment variable for the programs a test starts, and restores
// it when the test's scope ends.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name(name) {
        const char* old = std::getenv(name);
        hadValue = old != nullptr;
        if (hadValue) previous = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (hadValue)
            setenv(name, previous.c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name;
    std::string previous;
    bool hadValue = false;
};

struct ProgramResult {
    int exitStatus = -1;   // exit status, or -1 when ended by a signal
    int signalNumber = 0;  // the signal that ended it, if any
    std::string output;    // everything written to standard output
    std::string errors;    // everything written to standard error
};

inline std::string readAll(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, got);
    return text;
}

// A run of the program takes a second or two; one that has not ended after
// this many seconds hangs. The build sets the limit (VESK_RUN_TIME_LIMIT);
// the environment variable of the same name overrides it.
inline int programTimeLimitSeconds() {
#ifndef VESK_RUN_TIME_LIMIT
#define VESK_RUN_TIME_LIMIT 15
#endif
    const char* given = std::getenv("VESK_RUN_TIME_LIMIT");
    int seconds = given != nullptr ? std::atoi(given) : 0;
    return seconds > 0 ? seconds : VESK_RUN_TIME_LIMIT;
}

// The command line of every program started and not yet finished, for the
// message when one of them hangs.
inline std::map<pid_t, std::string>& runningCommands() {
    static std::map<pid_t, std::string> commands;
    return commands;
}

// Waits for the child to end, at most `seconds`; true when it has ended
// (status set), false when the time is up.
inline bool waitAtMost(pid_t pid, int seconds, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        pid_t ended = waitpid(pid, status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            if (handle >= 0) close(handle);
            return false;
        }
        if (handle >= 0) {
            pollfd readable{handle, POLLIN, 0};
            poll(&readable, 1, static_cast<int>(left));
        } else {
            usleep(1000);  // no process handles: look again shortly
        }
    }
    if (handle >= 0) close(handle);
    return true;
}

// Starts the program with the given arguments; returns its pid. Its standard
// output and error go to the two files. inChild, when given, runs in the
// child just before the program starts, with those files in place (limits,
// signal dispositions, environment, descriptors to close).
inline pid_t startProgram(const std::vector<std::string>& args, const std::string& outPath,
                          const std::string& errPath, const std::function<void()>& inChild = nullptr) {
    std::string command = "vesk";
    for (const std::string& a : args) command += " " + a;
    pid_t pid = fork();
    if (pid == 0) {
        // A signal the test runner ignores (a background job) must still reach the program.
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ})
            signal(signalNumber, SIG_DFL);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // no run outlives a test process that was killed
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        if (out > 2) close(out);
        if (err > 2) close(err);
        if (inChild) inChild();
        std::vector<char*> argv;
        std::string program = VESK_BINARY;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    runningCommands()[pid] = command;
    return pid;
}

inline ProgramResult finishProgram(pid_t pid, const std::string& outPath, const std::string& errPath) {
    ProgramResult result;
    int status = 0;
    std::string command = runningCommands()[pid];
    runningCommands().erase(pid);
    if (!waitAtMost(pid, programTimeLimitSeconds(), &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        int out = open(outPath.c_str(), O_RDONLY);
        std::string output = out >= 0 ? readAll(out) : std::string();
        if (out >= 0) close(out);
        unlink(outPath.c_str());
        unlink(errPath.c_str());
        if (output.size() > 300) output = "..." + output.substr(output.size() - 300);
        throw std::runtime_error(
            "'" + command + "' had not ended after " + std::to_string(programTimeLimitSeconds()) +
            " s and was killed" +
            (output.empty() ? std::string(" (no output yet)") : "; its output: " + output));
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signalNumber = WTERMSIG(status);
    int out = open(outPath.c_str(), O_RDONLY);
    result.output = readAll(out);
    close(out);
    int err = open(errPath.c_str(), O_RDONLY);
    result.errors = readAll(err);
    close(err);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

// The arguments of `vesk e [switches] [blockSize] in out`.
inline std::vector<std::string> compressArgs(const std::string& switches, const std::string& blockSize,
                                             const std::string& in, const std::string& out) {
    std::vector<std::string> args{"e"};
    if (!switches.empty()) args.push_back(switches);
    if (!blockSize.empty()) args.push_back(blockSize);
    args.push_back(in);
    args.push_back(out);
    return args;
}

// The names in a directory, "." and ".." left out, sorted.
inline std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory for one test, removed with its files at the end.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vesk-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

inline ProgramResult runVesk(const std::vector<std::string>& args,
                             const std::function<void()>& inChild = nullptr) {
    static int serial = 0;
    std::string base = "/tmp/vesk-run-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    pid_t pid = startProgram(args, base + ".out", base + ".err", inChild);
    return finishProgram(pid, base + ".out", base + ".err");
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

inline std::string randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % alphabet);
    return bytes;
}

// Text-like bytes: words drawn from a small vocabulary with a skewed
// distribution, so that the transform has contexts to find.
inline std::string textLike(size_t n, uint32_t seed) {
    static const char* words[] = {"the ",     "of ",        "and ",    "compression ", "block ",
                                  "sorting ", "transform ", "a ",      "to ",          "in ",
                                  "is ",      "data\n",     "file ",   "with ",        "bytes ",
                                  "run ",     "length ",    "coder, ", "tree. "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < n) {
        uint32_t r = random() % 100;
        text += words[(r * r) / 530 % (sizeof words / sizeof *words)];
    }
    text.resize(n);
    return text;
}

// `vesk e [options] <dir>/<name> <dir>/packed.vesk` on `bytes`: the run and
// the file it wrote ("" when it wrote none).
struct Packed {
    ProgramResult run;
    std::string file;
};

inline Packed compressWithVesk(const TempDir& dir, const std::string& bytes,
                               const std::vector<std::string>& options = {},
                               const std::string& name = "in.bin") {
    const std::string in = dir.file(name), out = dir.file("packed.vesk");
    writeFile(in, bytes);
    unlink(out.c_str());
    std::vector<std::string> args{"e"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    args.push_back(out);
    Packed packed;
    packed.run = runVesk(args);
    packed.file = readFile(out);
    return packed;
}

}  // namespace test
}  // namespace vesk
