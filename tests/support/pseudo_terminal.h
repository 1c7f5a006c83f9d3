// pseudo_terminal.h - a pseudo-terminal for the end-to-end tests: a run of
// the program gets its slave side as a standard descriptor (so that isatty
// answers yes), and the test reads what it wrote from the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace vesk {
namespace test {

class PseudoTerminal {
public:
    PseudoTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        const char* name = ptsname(master);
        if (name != nullptr) slaveName = name;
    }
    ~PseudoTerminal() {
        if (reader.joinable()) reader.join();
        if (master >= 0) close(master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool usable() const { return master >= 0 && !slaveName.empty(); }

    // In the child: the terminal as descriptor `fd`, with output as written
    // (no line-feed translation).
    void attachInChild(int fd) const {
        int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        termios modes;
        if (tcgetattr(slave, &modes) == 0) {
            cfmakeraw(&modes);
            tcsetattr(slave, TCSANOW, &modes);
        }
        dup2(slave, fd);
        if (slave != fd) close(slave);
        close(master);
    }

    // In the test, while a slave descriptor is held: reads the master side
    // until `text` has arrived (true), or until nothing has come for
    // `seconds` or the terminal has closed (false). What was read is kept
    // and is the start of what join() returns.
    bool readUntil(const std::string& wanted, int seconds) {
        char chunk[4096];
        while (text.find(wanted) == std::string::npos) {
            pollfd readable{master, POLLIN, 0};
            if (poll(&readable, 1, seconds * 1000) <= 0) return false;
            ssize_t got = read(master, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            text.append(chunk, static_cast<size_t>(got));
        }
        return true;
    }
    const std::string& seen() const { return text; }

    // In the test: what is typed on the terminal, for the child to read.
    bool type(const std::string& typed) {
        return write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }

    // In the test, once the child has started: reads the master side on a
    // thread of its own until every slave descriptor has closed.
    void startReading() {
        reader = std::thread([this] {
            // The master also reaches EOF (EIO) before the child opens its
            // slave; hold one slave descriptor open until the child has ended.
            char chunk[4096];
            for (;;) {
                ssize_t got = read(master, chunk, sizeof chunk);
                if (got > 0) {
                    text.append(chunk, static_cast<size_t>(got));
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                break;
            }
        });
    }
    // A slave descriptor held by the test, so that reading does not end
    // before the child has opened its own. Close it once the child has ended.
    int holdSlave() {
        held = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        return held;
    }
    void releaseSlave() {
        if (held >= 0) close(held);
        held = -1;
    }
    // Waits for the reader and returns everything read.
    const std::string& join() {
        releaseSlave();
        if (reader.joinable()) reader.join();
        return text;
    }

private:
    int master = -1;
    int held = -1;
    std::string slaveName;
    std::string text;
    std::thread reader;
};

}  // namespace test
}  // namespace vesk
