// output_plan.h - where a conventional job's output goes: its name made from
// the input's, the refusals that keep existing files and terminals from
// harm; the file job (file_job.h) creates and commits it.
#pragma once

#include <string>

#include "job_report.h"
#include "job_settings.h"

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

// --rm: removes the input once its output is a regular file in place under
// its name (`outputInPlace`, from the job's outcome), as gzip, xz and zstd
// do. Otherwise (-c, -t, an output that is a device, a FIFO or a
// descriptor) the input is kept, with a note unless -q; standard input, a
// device or a FIFO is never removed. False after the line saying why a
// removal failed.
bool removeInput(const JobSettings& settings, const std::string& name, bool outputInPlace);

}  // namespace vesk
