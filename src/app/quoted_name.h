// quoted_name.h - a file name as the program's lines show it: as it is, or,
// when it holds a control character (a newline would split one line in
// two), quoted as a shell reads it back, in the manner of coreutils.
#pragma once

#include <string>

namespace vesk {

// "data.txt" stays data.txt; "a\nb" becomes 'a'$'\n''b'. The result holds no
// control character, so quoting it again gives it back unchanged.
std::string quotedName(const std::string& name);

}  // namespace vesk
