// usage.h - the usage text the program prints when its command line is
// unusable, and the help text of the conventional interface.
#pragma once

#include <ostream>

namespace vesk {

void printUsage(std::ostream& out);

// The lines after the usage text that point to the other interface.
void printOtherInterface(std::ostream& out);

// `vesk --help`: both interfaces, the conventional one in full.
void printConventionalHelp(std::ostream& out);

}  // namespace vesk
