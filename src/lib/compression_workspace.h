// compression_workspace.h - a block transform and its work buffer, lent to
// the streams that one thread compresses one after another (the segments of
// a worker of the segment compressor), so that each stream does not make
// and fill fresh ones.
//
// Ownership: the workspace belongs to whoever made it (a thread of the
// segment compressor's pool, or its caller when there is none); while a
// stream's pipeline runs, to that pipeline, on the thread that runs it.
#pragma once

#include <cstdint>

#include "io/allocator.h"
#include "transform/forward_transform.h"
#include "transform/large_table.h"

namespace vesk {

struct CompressionWorkspace : LargeObject {
    ForwardTransform sorter;
    LargeTable<uint8_t> work;  // forward transform buffer, left uninitialised
};

// What a stream compressed on one thread may borrow from whoever runs it: a
// workspace, not owned, which outlives the stream.
struct BorrowedCompression {
    CompressionWorkspace* workspace = nullptr;
};

}  // namespace vesk
