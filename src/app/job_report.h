// job_report.h - the conventional interface's lines on standard error: one
// line for each failure, naming the file and the reason.
#pragma once

#include <iostream>
#include <string>

#include "quoted_name.h"

namespace vesk {

// What a file is called in the lines: standard input and output by a name
// of their own, a name with control characters quoted.
inline std::string shownName(const std::string& name) { return name == "-" ? "(stdin)" : quotedName(name); }
constexpr const char* STDOUT_NAME = "(stdout)";

// "vesk: data.txt: Permission denied"
inline void reportFailure(const std::string& name, const std::string& reason) {
    std::cerr << "vesk: " << quotedName(name) << ": " << reason << std::endl;
}

// "vesk: data.txt: kept: ...": a line that is no failure.
inline void reportNote(const std::string& name, const std::string& note) {
    std::cerr << "vesk: " << quotedName(name) << ": " << note << std::endl;
}

}  // namespace vesk
