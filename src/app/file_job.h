// file_job.h - one file of a conventional run: compressed, decompressed or
// tested, its output named, checked, written beside its final name and
// committed, and every failure reported as one line naming the file.
#pragma once

#include <string>

#include "job_settings.h"

namespace vesk {

// Runs one file ("-" for standard input); true when it succeeded. Failures
// print one line on standard error and leave no output behind; an existing
// file is never harmed.
bool runFileJob(const JobSettings& settings, const std::string& name);

}  // namespace vesk
