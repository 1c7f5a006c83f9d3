// The library's execution contract, call by call: every call-back runs on the
// caller's thread inside a call of its own stream, and one thread starts no
// thread; a failed or dropped stream never calls its writer again; a
// call-back that throws ends its stream with VESK_ERROR_CALLBACK; a thread
// that cannot start leaves the bytes as they are, at every thread start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/worker_pool.h"
#include "process_threads.h"
#include "program_runner.h"
#include "sanitized_build.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// 600 KB in blocks of 4096 bytes (150 blocks): enough for every thread.
std::string contractInput() { return textLike(400000, 31) + randomBytes(120000, 32) + textLike(80000, 33); }
// An input of 600000 bytes makes 147 blocks, the last one partial. The size is shared by packedOf
// and runStream because the tests compare their outputs byte for byte, and a different block size
// would change the stream.
const uint32_t BLOCK = 4096;
// Flag sets for the tests that repeat their whole check per coding: no flags, run-length coding
// alone, the strongest compression, and the strongest with a checksum.
const unsigned MODES[] = {0u, VESK_FLAG_RLE, VESK_FLAGS_MAX_COMPRESSION,
                          VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM};

// Gives the reference stream from the one-shot call. The buffer starts at the library's bound for
// this input and is then cut to the size really written, so the result can be compared with ==
// against what a streaming run collected.
std::string packedOf(const std::string& input, unsigned flags) {
    std::string packed(vesk_compress_bound(input.size(), flags, BLOCK), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress(&packed[0], packed.size(), &size, input.data(), input.size(), flags, BLOCK),
              VESK_OK);
    packed.resize(size);
    return packed;
}

// What a stream's call-backs saw. `inside` is set by the test around each
// call into the library.
struct Watch {
    // Taken when the Watch is built, so build it on the same thread that will run the stream;
    // otherwise every call-back counts in `elsewhere`.
    std::thread::id caller = std::this_thread::get_id();
    bool inside = false;
    // The threads before the stream, by id (process_threads.h).
    std::vector<std::string> baseThreads = threadIdsOfThisProcess();
    // `outside` and `elsewhere` count breaches and should stay 0. `mostNewThreads` is the highest
    // number seen at any one call-back, not a sum over them.
    size_t calls = 0, outside = 0, elsewhere = 0, mostNewThreads = 0;
    std::string bytes;
    std::function<void()> onCall;  // run at every call-back (to throw)

    // Counts the call before anything else, so `calls` already includes the current one when
    // onCall runs: the first call-back sees 1, not 0.
    void seen() {
        ++calls;
        if (!inside) ++outside;
        if (std::this_thread::get_id() != caller) ++elsewhere;
        mostNewThreads = std::max(mostNewThreads, threadsStartedSince(baseThreads));
        // Kept last because it may throw; the counters above are then already complete for this
        // call. An empty function is skipped, since calling one would itself throw.
        if (onCall) onCall();
    }
};

// Reports before it stores, so a call-back that throws adds nothing to `bytes`. Returning 0 tells
// the library that the write succeeded; ownerWrite shows the failing case.
int watchWrite(void* opaque, const void* data, size_t size) {
    Watch* watch = static_cast<Watch*>(opaque);
    watch->seen();
    watch->bytes.append(static_cast<const char*>(data), size);
    return 0;
}
void watchProgress(void* opaque, const vesk_progress*) { static_cast<Watch*>(opaque)->seen(); }

// The reader's position in its input. It borrows both the bytes and the Watch, which must outlive
// the call to vesk_decompress_from.
struct Feed {
    const std::string* bytes;
    size_t at = 0;
    Watch* watch;
};
// Hands out at most 3000 bytes a call, less than a block of 4096, so the library has to put its
// input together from several reads. An input of 7000 bytes comes as 3000, 3000, 1000 and then 0,
// which marks the end.
long watchRead(void* opaque, void* into, size_t size) {
    Feed* feed = static_cast<Feed*>(opaque);
    feed->watch->seen();
    size_t take = std::min({size, size_t(3000), feed->bytes->size() - feed->at});
    std::memcpy(into, feed->bytes->data() + feed->at, take);
    feed->at += take;
    return static_cast<long>(take);
}

// The ways a stream runs: compressing through a writer or into buffers;
// restoring pulled through a reader, or pushed into buffers or a writer.
enum class Way { CompressWriter, CompressBuffers, DecompressFrom, PushBuffers, PushWriter };
const Way WAYS[] = {Way::CompressWriter, Way::CompressBuffers, Way::DecompressFrom, Way::PushBuffers,
                    Way::PushWriter};
const char* nameOf(Way way) {
    switch (way) {
        case Way::CompressWriter: return "compress through a writer";
        case Way::CompressBuffers: return "compress into buffers";
        case Way::DecompressFrom: return "decompress from a reader";
        case Way::PushBuffers: return "decompress pushed into buffers";
        case Way::PushWriter: return "decompress pushed through a writer";
    }
    return "";
}
// Decides which side of the pair a test feeds in and which it expects back: compressing takes the
// plain input and must give the packed bytes, restoring does the reverse.
bool compresses(Way way) { return way == Way::CompressWriter || way == Way::CompressBuffers; }

// Runs one stream the given way, in pieces of 5000 bytes, with a writer and
// a progress call-back that report to `watch` (the writer's bytes land in
// watch->bytes, the buffers' too); the status of the last call.
int runStream(Way way, unsigned threads, const std::string& in, unsigned flags, Watch* watch) {
    int status = VESK_OK;
    // Smaller than two blocks, so a call may fill it before it has taken its whole piece. The
    // loops below therefore advance by `used`, not by what they offered.
    char buffer[7000];
    if (compresses(way)) {
        vesk_cctx* ctx = vesk_cctx_create();
        EXPECT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);
        // Progress, writer and threads are set before the stream begins, as setters are refused
        // with VESK_ERROR_STAGE while one is under way.
        EXPECT_EQ(vesk_cctx_set_progress(ctx, watchProgress, watch), VESK_OK);
        if (way == Way::CompressWriter) {
            EXPECT_EQ(vesk_cctx_set_writer(ctx, watchWrite, watch), VESK_OK);
        }
        // Raised and lowered around each library call separately, this one included. A call-back
        // arriving between two calls, or during the free at the end, finds it false and is counted
        // in `outside`.
        watch->inside = true;
        status = vesk_compress_begin(ctx, in.size(), flags, BLOCK);
        watch->inside = false;
        // Ends on an error, which is negative, or at the stream's end. There is no test on `at`,
        // because calls are still needed after the last input byte to finish the stream or to
        // empty what is left of the output.
        for (size_t at = 0; status >= 0 && status != VESK_STREAM_END;) {
            const size_t give = std::min<size_t>(5000, in.size() - at);
            size_t used = 0, written = 0;
            watch->inside = true;
            if (way == Way::CompressWriter) {
                // Once all input is given, `give` is 0 and the turn goes to vesk_compress_finish.
                // With 12000 bytes the turns are 5000, 5000, 2000 and then the finish; an empty
                // input finishes at once.
                status =
                    give != 0 ? vesk_compress_write(ctx, in.data() + at, give) : vesk_compress_finish(ctx);
                // vesk_compress_write reports no count of its own, so a piece is taken as consumed
                // whole. After a failure the value no longer matters, as the loop stops.
                used = give;
                // A successful finish returns VESK_OK, which would keep the loop going and finish
                // a second time. Turning it into VESK_STREAM_END stops the loop and gives both
                // ways of compressing the same final status.
                if (give == 0 && status == VESK_OK) status = VESK_STREAM_END;
            } else {
                // The last argument says that no input follows this piece. It stays true on later
                // calls with `give` at 0, which only drain the remaining output.
                status = vesk_compress_stream(ctx, in.data() + at, give, &used, buffer, sizeof buffer,
                                              &written, at + give == in.size());
            }
            watch->inside = false;
            at += used;
            // Adds nothing when a writer is set: `written` is still 0 then, and watchWrite has
            // stored the bytes itself.
            watch->bytes.append(buffer, written);
        }
        vesk_cctx_free(ctx);
        return status;
    }
    vesk_dctx* ctx = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_threads(ctx, threads), VESK_OK);
    EXPECT_EQ(vesk_dctx_set_progress(ctx, watchProgress, watch), VESK_OK);
    // Only PushBuffers goes without a writer. Pulling through a reader still needs one, as
    // vesk_decompress_from has no output buffer to fill.
    if (way != Way::PushBuffers) {
        EXPECT_EQ(vesk_dctx_set_writer(ctx, watchWrite, watch), VESK_OK);
    }
    if (way == Way::DecompressFrom) {
        Feed feed{&in, 0, watch};
        watch->inside = true;
        status = vesk_decompress_from(ctx, watchRead, &feed);
        watch->inside = false;
    } else {
        for (size_t at = 0;;) {
            const size_t give = std::min<size_t>(5000, in.size() - at);
            size_t used = 0, written = 0;
            watch->inside = true;
            // With a writer set, the call gets a null buffer of size 0, and its output goes
            // through watchWrite instead.
            status = vesk_decompress_stream(
                ctx, in.data() + at, give, &used, way == Way::PushBuffers ? buffer : nullptr,
                way == Way::PushBuffers ? sizeof buffer : 0, &written, at + give == in.size());
            watch->inside = false;
            at += used;
            watch->bytes.append(buffer, written);
            // Leaves on VESK_STREAM_END as well as on an error; VESK_OK means that the stream
            // wants another call, with more input or with an emptied buffer.
            if (status != VESK_OK) break;
        }
    }
    // Done while `inside` is false, so a call-back made by the free would show up as one outside
    // every call.
    vesk_dctx_free(ctx);
    return status;
}

// runStream's status of a whole stream (a writer's compression ends with
// VESK_STREAM_END there too, once vesk_compress_finish has succeeded).
int expectedEnd(Way way) { return way == Way::DecompressFrom ? VESK_OK : VESK_STREAM_END; }

// Runs each way with two codings at one and at four threads, 20 streams in all, each with its own
// Watch so that thread baselines and counts do not mix.
TEST(LibraryThreadContract, CallbacksRunOnTheCallersThreadInsideItsCalls) {
    const std::string input = contractInput();
    for (unsigned flags : {0u, VESK_FLAGS_MAX_COMPRESSION}) {
        const std::string packed = packedOf(input, flags);
        for (Way way : WAYS) {
            for (unsigned threads : {1u, 4u}) {
                SCOPED_TRACE(std::string(nameOf(way)) + ", flags " + std::to_string(flags) + ", threads " +
                             std::to_string(threads));
                Watch watch;
                int status = runStream(way, threads, compresses(way) ? input : packed, flags, &watch);
                EXPECT_EQ(status, expectedEnd(way));
                // The expected bytes come from one-shot calls, so this also holds the output to be
                // the same at one and at four threads.
                EXPECT_TRUE(watch.bytes == (compresses(way) ? packed : input));
                // Guards the two zero checks below from passing on a stream that hardly called
                // back. Two progress calls for each of 147 blocks make 294 before any writer or
                // reader call.
                EXPECT_GT(watch.calls, 150u);
                EXPECT_EQ(watch.outside, 0u) << "call-backs while the caller was outside every call";
                EXPECT_EQ(watch.elsewhere, 0u) << "call-backs on a thread not the caller's";
                // One thread: no thread of the library's at any call-back.
                if (threads == 1) {
                    EXPECT_EQ(watch.mostNewThreads, 0u);
                }
            }
        }
    }
}

// The seam counts the threads a pool would start; with one thread none is
// asked for.
unsigned startsSeen = 0;
// Returning false lets the start go ahead, so the run is a normal one that is merely counted. The
// count is a global because the hook gets only the number of the start, with no pointer of the
// test's own.
bool countStart(unsigned) {
    ++startsSeen;
    return false;
}

TEST(LibraryThreadContract, OneThreadAsksForNoThread) {
    const std::string input = contractInput();
    const std::string packed = packedOf(input, 0);
    for (Way way : WAYS) {
        for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(std::string(nameOf(way)) + ", threads " + std::to_string(threads));
            startsSeen = 0;
            threadStartFault = countStart;
            Watch watch;
            EXPECT_EQ(runStream(way, threads, compresses(way) ? input : packed, 0, &watch), expectedEnd(way));
            // The hook is global and must be cleared before anything can leave the test. runStream
            // uses only EXPECT checks, which do not return early; an ASSERT between setting and
            // clearing could leave the hook on for later tests.
            threadStartFault = nullptr;
            if (threads == 1) {
                EXPECT_EQ(startsSeen, 0u);
            } else {
                // Shows that the hook is really reached when threads are wanted; without this the
                // zero for one thread would prove nothing.
                EXPECT_GT(startsSeen, 0u);
            }
        }
    }
}

// ---- Threads that cannot start -----------------------------------------

unsigned failingStart = 0;  // the start that fails; UINT32_MAX: every start
// True makes that start fail. With failingStart at 2, starts 0 and 1 go ahead, 2 fails and later
// ones go ahead again; UINT32_MAX matches whatever number is asked for.
bool failChosenStart(unsigned start) { return failingStart == UINT32_MAX || start == failingStart; }

TEST(LibraryThreadStarts, AnyThreadStartMayFailAndTheBytesStayTheSame) {
    const std::string input = contractInput();
    const unsigned threads = 4;
    for (unsigned flags : MODES) {
        const std::string packed = packedOf(input, flags);
        for (Way way : WAYS) {
            // Fewer choices under the thread sanitizer, which keep the first start, a later one
            // and the case where none succeeds: 60 streams in place of 100.
            const std::vector<unsigned> starts = THREAD_SANITIZED
                                                     ? std::vector<unsigned>{0, 2, UINT32_MAX}
                                                     : std::vector<unsigned>{0, 1, 2, 3, UINT32_MAX};
            for (unsigned failing : starts) {
                SCOPED_TRACE(std::string(nameOf(way)) + ", flags " + std::to_string(flags) + ", start " +
                             (failing == UINT32_MAX ? std::string("every") : std::to_string(failing)) +
                             " fails");
                failingStart = failing;
                threadStartFault = failChosenStart;
                Watch watch;
                const int status = runStream(way, threads, compresses(way) ? input : packed, flags, &watch);
                threadStartFault = nullptr;
                // A failed start is not reported to the caller at all: the stream must end with
                // its usual status, even when no thread could be started.
                EXPECT_EQ(status, expectedEnd(way));
                EXPECT_TRUE(watch.bytes == (compresses(way) ? packed : input));
            }
        }
    }
}

// ---- No call-back after a failure --------------------------------------

// A writer whose owner may be gone: any call after `gone` is a fault.
struct Owner {
    bool gone = false;
    size_t callsAfterGone = 0;
    size_t calls = 0;
    // The default of -1 never matches, since the call number compared with it counts up from 0.
    int failAt = -1;  // this call (from 0) fails
    std::string bytes;
};
int ownerWrite(void* opaque, const void* data, size_t size) {
    Owner* owner = static_cast<Owner*>(opaque);
    if (owner->gone) ++owner->callsAfterGone;
    // Compares the number before the increment, so the failing call is itself counted: with failAt
    // at 0 the first call fails and `calls` ends at 1. Its bytes are not stored.
    if (static_cast<int>(owner->calls++) == owner->failAt) return 1;
    owner->bytes.append(static_cast<const char*>(data), size);
    return 0;
}

TEST(LibraryThreadContract, AFailedStreamNeverCallsItsWriterAgain) {
    const std::string input = contractInput();
    for (unsigned flags : MODES) {
        const std::string packed = packedOf(input, flags);
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", threads " + std::to_string(threads));
            // Past the announced length: the stream ends; its writer is gone
            // before the next begin, which starts clean with another writer.
            vesk_cctx* ctx = vesk_cctx_create();
            Owner first;
            ASSERT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);
            ASSERT_EQ(vesk_cctx_set_writer(ctx, ownerWrite, &first), VESK_OK);
            ASSERT_EQ(vesk_compress_begin(ctx, 1000, flags, BLOCK), VESK_OK);
            // One byte over the 1000 announced is enough to end the stream, with an error from the
            // write itself rather than later from the finish.
            EXPECT_EQ(vesk_compress_write(ctx, input.data(), 1001), VESK_ERROR_LENGTH);
            // Set only once the failing call has returned. Calls to the first writer up to this
            // point are allowed; those made by the setters, the next begin or the second stream
            // are not.
            first.gone = true;
            Owner second;
            EXPECT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);  // the stream is over: setters work
            EXPECT_EQ(vesk_cctx_set_writer(ctx, ownerWrite, &second), VESK_OK);
            EXPECT_EQ(vesk_compress_begin(ctx, input.size(), flags, BLOCK), VESK_OK);
            EXPECT_EQ(vesk_compress_write(ctx, input.data(), input.size()), VESK_OK);
            EXPECT_EQ(vesk_compress_finish(ctx), VESK_OK);
            EXPECT_EQ(first.callsAfterGone, 0u);
            // Equal bytes show that nothing of the failed stream leaked into the next one on the
            // same context.
            EXPECT_TRUE(second.bytes == packed);

            // A stream left unfinished, then freed: nothing more is written.
            Owner third;
            ASSERT_EQ(vesk_cctx_set_writer(ctx, ownerWrite, &third), VESK_OK);
            ASSERT_EQ(vesk_compress_begin(ctx, input.size(), flags, BLOCK), VESK_OK);
            EXPECT_EQ(vesk_compress_write(ctx, input.data(), input.size() / 2), VESK_OK);
            // Marked before the free, so that a free which tried to write out held blocks would be
            // counted.
            third.gone = true;
            vesk_cctx_free(ctx);
            EXPECT_EQ(third.callsAfterGone, 0u);

            // A writer that failed is not called again, by the stream or by free.
            ctx = vesk_cctx_create();
            Owner failing;
            failing.failAt = 0;
            ASSERT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);
            ASSERT_EQ(vesk_cctx_set_writer(ctx, ownerWrite, &failing), VESK_OK);
            ASSERT_EQ(vesk_compress_begin(ctx, input.size(), flags, BLOCK), VESK_OK);
            int status = vesk_compress_write(ctx, input.data(), input.size());
            // The writer may be called first during the write or only at the finish, so either may
            // return the error. The finish is skipped after a failed write to keep that first
            // status.
            if (status == VESK_OK) status = vesk_compress_finish(ctx);
            EXPECT_EQ(status, VESK_ERROR_WRITE);
            // Exactly one call, also at four threads, where later blocks may already be coded when
            // the first write fails.
            EXPECT_EQ(failing.calls, 1u);
            vesk_cctx_free(ctx);
            EXPECT_EQ(failing.calls, 1u);

            // Restoring pushed through a writer, dropped half way.
            vesk_dctx* dctx = vesk_dctx_create();
            Owner restoring;
            ASSERT_EQ(vesk_dctx_set_threads(dctx, threads), VESK_OK);
            ASSERT_EQ(vesk_dctx_set_writer(dctx, ownerWrite, &restoring), VESK_OK);
            size_t used = 0, written = 0;
            // Half the packed bytes, with the last argument 0 for more to come, so VESK_OK leaves
            // the stream open when the context is freed.
            EXPECT_EQ(vesk_decompress_stream(dctx, packed.data(), packed.size() / 2, &used, nullptr, 0,
                                             &written, 0),
                      VESK_OK);
            restoring.gone = true;
            vesk_dctx_free(dctx);
            EXPECT_EQ(restoring.callsAfterGone, 0u);
        }
    }
}

// ---- Call-backs that throw ---------------------------------------------

TEST(LibraryThreadContract, ACallbackThatThrowsEndsItsStreamWithAStatus) {
    const std::string input = contractInput();
    const std::string packed = packedOf(input, VESK_FLAGS_MAX_COMPRESSION);
    for (Way way : WAYS) {
        for (unsigned threads : {1u, 4u}) {
            // Throws at the very first call-back and again at the 40th, when the stream is well
            // under way. All kinds of call-back share the one count, so which kind throws depends
            // on the way and the coding.
            for (size_t throwAt : {size_t(1), size_t(40)}) {
                SCOPED_TRACE(std::string(nameOf(way)) + ", threads " + std::to_string(threads) +
                             ", call-back " + std::to_string(throwAt) + " throws");
                Watch watch;
                // Captures the Watch that holds it by reference; this works because the function
                // and its Watch live equally long and the Watch is not copied.
                watch.onCall = [&watch, throwAt] {
                    if (watch.calls == throwAt) throw std::runtime_error("from a call-back");
                };
                const std::string& in = compresses(way) ? input : packed;
                // The exception must not leave the library. If it did, runStream would never
                // return a status and its context would not be freed.
                EXPECT_EQ(runStream(way, threads, in, VESK_FLAGS_MAX_COMPRESSION, &watch),
                          VESK_ERROR_CALLBACK);
                EXPECT_EQ(watch.calls, throwAt) << "no call-back after the one that threw";
            }
        }
    }
    // The context takes a new stream after one that threw.
    vesk_cctx* ctx = vesk_cctx_create();
    Watch thrower;
    // Throws an int, so catching std::exception alone would not be enough for the library to pass
    // this.
    thrower.onCall = [] { throw 7; };
    ASSERT_EQ(vesk_cctx_set_writer(ctx, watchWrite, &thrower), VESK_OK);
    ASSERT_EQ(vesk_compress_begin(ctx, input.size(), VESK_FLAGS_MAX_COMPRESSION, BLOCK), VESK_OK);
    int status = vesk_compress_write(ctx, input.data(), input.size());
    if (status == VESK_OK) status = vesk_compress_finish(ctx);  // the writer is first called here
    EXPECT_EQ(status, VESK_ERROR_CALLBACK);
    Watch fine;
    // The same context goes on without a reset: a stream ended by a throw counts as over, so the
    // setter and the next begin are accepted.
    ASSERT_EQ(vesk_cctx_set_writer(ctx, watchWrite, &fine), VESK_OK);
    ASSERT_EQ(vesk_compress_begin(ctx, input.size(), VESK_FLAGS_MAX_COMPRESSION, BLOCK), VESK_OK);
    EXPECT_EQ(vesk_compress_write(ctx, input.data(), input.size()), VESK_OK);
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_OK);
    EXPECT_TRUE(fine.bytes == packed);
    vesk_cctx_free(ctx);
    EXPECT_STREQ(vesk_status_name(VESK_ERROR_CALLBACK), "a callback threw an exception");
}

// ---- Arguments and progress as documented ------------------------------

TEST(LibraryThreadContract, EveryThreadCountIsTakenAndAMissingWriterIsAnArgument) {
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_dctx* dctx = vesk_dctx_create();
    // Includes 0 and the largest value to show that the setters refuse no count. No stream runs
    // with these counts here.
    for (unsigned threads : {0u, 1u, 7u, 1000u, UINT32_MAX}) {
        EXPECT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);
        EXPECT_EQ(vesk_dctx_set_threads(dctx, threads), VESK_OK);
    }
    ASSERT_EQ(vesk_compress_begin(ctx, 3, 0, BLOCK), VESK_OK);
    // Begin accepts a context without a writer, because vesk_compress_stream can still be used
    // with buffers. Only the calls that have nowhere else to put their output refuse it.
    EXPECT_EQ(vesk_compress_write(ctx, "abc", 3), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_ERROR_ARGUMENT);
    // The null passed for the reader does no harm only because the missing writer is refused
    // before any read; watchRead would follow that pointer at once.
    EXPECT_EQ(vesk_decompress_from(dctx, watchRead, nullptr), VESK_ERROR_ARGUMENT);
    vesk_cctx_free(ctx);
    vesk_dctx_free(dctx);
}

struct Stages {
    std::vector<std::string> seen;
};
// Stores each report as "stage:block", for example "0:1", so that a whole run compares as one list
// and a mismatch prints readably.
void recordStage(void* opaque, const vesk_progress* p) {
    static_cast<Stages*>(opaque)->seen.push_back(std::to_string(p->stage) + ":" + std::to_string(p->block));
}

// Progress comes in block order, each block's two steps back to back, once
// each, whether the input is given whole or a byte at a time.
TEST(LibraryThreadContract, ProgressComesOnceABlockInBlockOrder) {
    const std::string input = textLike(20000, 5);
    const uint32_t blockSize = 1000;
    for (unsigned flags : {0u, VESK_FLAGS_MAX_COMPRESSION}) {
        std::string packed(vesk_compress_bound(input.size(), flags, blockSize), '\0');
        size_t size = 0;
        ASSERT_EQ(
            vesk_compress(&packed[0], packed.size(), &size, input.data(), input.size(), flags, blockSize),
            VESK_OK);
        packed.resize(size);
        for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", threads " + std::to_string(threads));
            std::vector<std::string> encode, decode;
            // Blocks count from 1, and 20000 bytes in blocks of 1000 make 20 of them. Compressing
            // must report 0:1, 1:1, 0:2, 1:2 and so on, 40 entries; restoring reports the same
            // pattern with stages 2 and 3.
            for (uint32_t b = 1; b <= 20; ++b) {
                encode.push_back("0:" + std::to_string(b));
                encode.push_back("1:" + std::to_string(b));
                decode.push_back("2:" + std::to_string(b));
                decode.push_back("3:" + std::to_string(b));
            }
            Stages compressing;
            vesk_cctx* ctx = vesk_cctx_create();
            // Its bytes are not looked at; it is there because vesk_compress_write needs a writer.
            Owner sink;
            vesk_cctx_set_threads(ctx, threads);
            vesk_cctx_set_writer(ctx, ownerWrite, &sink);
            vesk_cctx_set_progress(ctx, recordStage, &compressing);
            ASSERT_EQ(vesk_compress_begin(ctx, input.size(), flags, blockSize), VESK_OK);
            ASSERT_EQ(vesk_compress_write(ctx, input.data(), input.size()), VESK_OK);
            ASSERT_EQ(vesk_compress_finish(ctx), VESK_OK);
            vesk_cctx_free(ctx);
            EXPECT_EQ(compressing.seen, encode);

            Stages pushing;
            vesk_dctx* dctx = vesk_dctx_create();
            Owner restored;
            vesk_dctx_set_threads(dctx, threads);
            vesk_dctx_set_writer(dctx, ownerWrite, &restored);
            vesk_dctx_set_progress(dctx, recordStage, &pushing);
            int status = VESK_OK;
            // Offers one byte a call and moves on by `used`, so a byte that was not taken is
            // offered again. The last byte carries the end mark, and the status must then be
            // VESK_STREAM_END.
            for (size_t at = 0; at < packed.size() && status == VESK_OK;) {
                size_t used = 0, written = 0;
                status = vesk_decompress_stream(dctx, packed.data() + at, 1, &used, nullptr, 0, &written,
                                                at + 1 == packed.size());
                at += used;
            }
            vesk_dctx_free(dctx);
            EXPECT_EQ(status, VESK_STREAM_END);
            EXPECT_EQ(pushing.seen, decode);
            EXPECT_TRUE(restored.bytes == input);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
