// exclusive_rename.cpp - renameat2(RENAME_NOREPLACE), through syscall()
// where the C library has no wrapper, and its fallbacks.
#include "exclusive_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vesk {

namespace {

// False with errno EINVAL or ENOSYS where the kernel or the file system has
// no rename that refuses an existing name.
bool renameNoReplace(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
#elif defined(SYS_renameat2)
    const unsigned noReplace = 1;  // RENAME_NOREPLACE of <linux/fs.h>
    return syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, noReplace) == 0;
#else
    errno = ENOSYS;
    return false;
#endif
}

// A file system that refuses hard links says so with one of these.
bool noHardLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == EMLINK; }

}  // namespace

bool linkThenUnlink(const std::string& from, const std::string& to) {
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

bool renameOverPlaceholder(const std::string& from, const std::string& to) {
    const int placeholder = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (placeholder < 0) return false;
    close(placeholder);
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    const int error = errno;
    unlink(to.c_str());
    errno = error;
    return false;
}

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameNoReplace(from.c_str(), to.c_str())) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (linkThenUnlink(from, to)) return true;
    if (!noHardLinks(errno)) return false;
    return renameOverPlaceholder(from, to);
}

}  // namespace vesk
