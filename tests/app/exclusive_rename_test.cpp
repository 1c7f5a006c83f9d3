// The rename that never replaces, and each of its fallbacks alone (the
// system here has renameat2, so the fallbacks would otherwise go untried):
// a free name is taken whole; a name already taken, by a file or by a
// dangling link, fails with EEXIST and leaves both files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "exclusive_rename.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

std::string linkText(const std::string& path) {
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text);
    return n < 0 ? std::string() : std::string(text, static_cast<size_t>(n));
}

TEST(ExclusiveRename, TakesAFreeNameAndNeverReplaces) {
    const struct {
        const char* name;
        std::function<bool(const std::string&, const std::string&)> rename;
    } ways[] = {
        {"renameWithoutReplacing", renameWithoutReplacing},
        {"linkThenUnlink", linkThenUnlink},
        {"renameOverPlaceholder", renameOverPlaceholder},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        const std::string from = dir.file("out.vesk-AbCdEf"), to = dir.file("out.vesk");
        {
            SCOPED_TRACE("a free name");
            writeFile(from, "finished");
            errno = 0;
            EXPECT_TRUE(way.rename(from, to));
            EXPECT_EQ(readFile(to), "finished");
            EXPECT_EQ(listDirectory(dir.path), std::vector<std::string>{"out.vesk"});
        }
        {
            SCOPED_TRACE("a file under the name");
            writeFile(from, "finished");
            writeFile(to, "precious");
            errno = 0;
            EXPECT_FALSE(way.rename(from, to));
            EXPECT_EQ(errno, EEXIST);
            EXPECT_EQ(readFile(to), "precious");
            EXPECT_EQ(readFile(from), "finished");
            unlink(to.c_str());
        }
        {
            SCOPED_TRACE("a dangling link under the name");
            ASSERT_EQ(symlink("nowhere", to.c_str()), 0);
            errno = 0;
            EXPECT_FALSE(way.rename(from, to));
            EXPECT_EQ(errno, EEXIST);
            EXPECT_EQ(linkText(to), "nowhere");
            EXPECT_FALSE(fileExists(dir.file("nowhere")));
            EXPECT_EQ(readFile(from), "finished");
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
