// usage.h - the usage text the program prints when its command line is unusable.
#pragma once

#include <ostream>

namespace vesk {

void printUsage(std::ostream& out);

}  // namespace vesk
