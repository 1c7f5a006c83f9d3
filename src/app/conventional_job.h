// conventional_job.h - one file of a conventional run: its output planned,
// the file job run (file_job.h) with the meter on standard error, and its
// outcome worded as one line naming the file.
#pragma once

#include <string>

#include "job_settings.h"

namespace vesk {

// Runs one file ("-" for standard input); true when it succeeded. Failures
// print one line on standard error and leave no output behind; an existing
// file is never harmed.
bool runConventionalJob(const JobSettings& settings, const std::string& name);

}  // namespace vesk
