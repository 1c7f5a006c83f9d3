// output_plan.h - where a conventional job's output goes: its name made from
// the input's, the refusals that keep existing files and terminals from
// harm, and its creation and commit over OutputFile.
#pragma once

#include <cstdio>
#include <string>

#include "job_report.h"
#include "job_settings.h"
#include "output_file.h"

namespace vesk {

struct OutputPlan {
    bool none = false;            // -t: nowhere
    bool standardOutput = false;  // else the file `name`
    std::string name;
    bool replaceExisting = false;  // -f: a file under the name is replaced
    std::string shown() const { return standardOutput ? STDOUT_NAME : quotedName(name); }
};

// The output of the job for input `name` ("-" for standard input): -c, -o,
// or the name with .vesk added (compression) or taken off (restoring, which
// refuses other names). Refuses an existing regular file without -f, and
// compressed data for a terminal on standard output. False after the line
// saying why there is no output.
bool planOutput(const JobSettings& settings, const std::string& name, OutputPlan* plan);

// Creates the planned output for a run reading `input` (its permissions and
// times go to the output); false after the line saying why it cannot be.
bool createOutput(const OutputPlan& plan, std::FILE* input, OutputFile* output);

// Closes the output, writes `summary` (when not empty) to standard error,
// then commits the output: the job's lines go out before the output takes
// its name. False after the line saying what failed.
bool closeAndCommit(OutputFile* output, const OutputPlan& plan, const std::string& summary);

// --rm: removes the input once its output is a regular file in place under
// its name, as gzip, xz and zstd do. Otherwise (-c, -t, an output that is a
// device, a FIFO or a descriptor) the input is kept, with a note unless -q;
// standard input, a device or a FIFO is never removed. False after the line saying why a
// removal failed.
bool removeInput(const JobSettings& settings, const std::string& name, const OutputFile& output);

}  // namespace vesk
