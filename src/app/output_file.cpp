// output_file.cpp - removal of unfinished output, also from a signal handler.
#include "app/output_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "app/messages.h"

namespace vesk {

namespace {

// The path the signal handler removes; valid while pendingRemoval is set.
char removalPath[4096];
volatile sig_atomic_t pendingRemoval = 0;

extern "C" void removeOutputAndRaise(int signalNumber) {
    if (pendingRemoval) unlink(removalPath);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}  // namespace

void installInterruptHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeOutputAndRaise;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous;
        // A signal ignored by the parent (nohup) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

bool sameFile(std::FILE* input, const std::string& outputName) {
    struct stat in, out;
    if (fstat(fileno(input), &in) != 0 || stat(outputName.c_str(), &out) != 0) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& name) {
    handle = std::fopen(name.c_str(), "wb");
    if (handle == nullptr) return false;
    struct stat info;
    removable = fstat(fileno(handle), &info) == 0 && S_ISREG(info.st_mode) &&
                name.size() < sizeof removalPath;
    path = name;
    if (removable) {
        pendingRemoval = 0;
        std::memcpy(removalPath, name.c_str(), name.size() + 1);
        pendingRemoval = 1;
    }
    return true;
}

bool OutputFile::createFor(std::FILE* input, const std::string& name) {
    if (sameFile(input, name)) {
        std::cout << MSG_SAME_FILE;
        return false;
    }
    if (!create(name)) {
        std::cout << MSG_NO_OUTPUT;
        return false;
    }
    return true;
}

bool OutputFile::close() {
    if (handle == nullptr) return true;
    bool ok = std::fflush(handle) == 0 && !std::ferror(handle);
    ok = std::fclose(handle) == 0 && ok;
    handle = nullptr;
    return ok;
}

void OutputFile::commit() {
    pendingRemoval = 0;
    removable = false;
}

void OutputFile::discard() {
    if (handle != nullptr) {
        std::fclose(handle);
        handle = nullptr;
    }
    if (removable) {
        pendingRemoval = 0;
        std::remove(path.c_str());
        removable = false;
    }
}

}  // namespace vesk
