// exclusive_rename.h - gives a finished file its final name unless a file
// has taken that name meanwhile: the test and the naming are one step, so
// that a file another program made while a run went on is never replaced.
#pragma once

#include <string>

namespace vesk {

// Renames `from` to `to` unless a file (of any kind, a dangling symbolic
// link too) is under `to`: then false with errno EEXIST, and both names are
// left as they were. The system's rename that refuses an existing name
// where it has one (renameat2 with RENAME_NOREPLACE); where the system or
// the file system has none, linkThenUnlink, and on a file system without
// hard links renameOverPlaceholder. False with the system's errno for any
// other failure; `from` is then kept.
bool renameWithoutReplacing(const std::string& from, const std::string& to);

// The fallbacks, each as atomic in its test as the system's call it rests
// on. linkThenUnlink: link() to `to` (which fails when the name exists),
// then unlink `from`.
bool linkThenUnlink(const std::string& from, const std::string& to);
// renameOverPlaceholder: an empty file created exclusively (O_EXCL) claims
// `to`, and rename() replaces it; the placeholder goes again when the rename
// fails.
bool renameOverPlaceholder(const std::string& from, const std::string& to);

}  // namespace vesk
