// quoted_name.cpp - shell quoting of names that hold control characters.
#include "quoted_name.h"

#include <cstdio>

namespace vesk {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A control character as $'...' writes it: \n, \t, \r by name, others in
// octal.
std::string escaped(unsigned char c) {
    switch (c) {
        case '\n': return "\\n";
        case '\t': return "\\t";
        case '\r': return "\\r";
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "\\%03o", c);
            return text;
        }
    }
}

}  // namespace

std::string quotedName(const std::string& name) {
    bool plain = true;
    for (unsigned char c : name) plain = plain && !isControl(c);
    if (plain) return name;
    // Runs of other characters in '...' (a quote as '\''), runs of control
    // characters in $'...'.
    std::string quoted;
    for (size_t i = 0; i < name.size();) {
        const bool control = isControl(static_cast<unsigned char>(name[i]));
        quoted += control ? "$'" : "'";
        for (; i < name.size() && isControl(static_cast<unsigned char>(name[i])) == control; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            if (control)
                quoted += escaped(c);
            else if (c == '\'')
                quoted += "'\\''";
            else
                quoted += static_cast<char>(c);
        }
        quoted += "'";
    }
    return quoted;
}

}  // namespace vesk
