// push_decompressor.cpp - the decoding thread and the hand-over of pieces.
#include "lib/push_decompressor.h"

#include <cstring>

#include "lib/stream_sequence.h"

namespace vesk {

class PushDecompressor::Source : public ByteSource {
public:
    explicit Source(PushDecompressor* owner) : owner(owner) {}
    size_t read(uint8_t* into, size_t size) override {
        std::unique_lock<std::mutex> guard(owner->lock);
        size_t got = 0;
        while (got < size) {
            size_t available = owner->input.size() - owner->inputRead;
            if (available == 0) {
                if (owner->inputEnded || owner->stopping) break;
                owner->wantsInput = true;
                owner->changed.notify_all();
                owner->changed.wait(guard);
                continue;
            }
            owner->wantsInput = false;
            size_t take = size - got < available ? size - got : available;
            std::memcpy(into + got, owner->input.data() + owner->inputRead, take);
            owner->inputRead += take;
            got += take;
            if (owner->inputRead == owner->input.size()) {
                owner->input.clear();
                owner->inputRead = 0;
            }
        }
        return got;
    }

private:
    PushDecompressor* owner;
};

class PushDecompressor::Sink : public ByteSink {
public:
    explicit Sink(PushDecompressor* owner) : owner(owner) {}
    bool write(const uint8_t* data, size_t size) override {
        std::unique_lock<std::mutex> guard(owner->lock);
        // One block waits at a time: the caller takes it before the next.
        while (owner->output.size() > owner->outputTaken && !owner->stopping) owner->changed.wait(guard);
        if (owner->stopping) return false;
        owner->output.assign(data, data + size);
        owner->outputTaken = 0;
        owner->changed.notify_all();
        return true;
    }

private:
    PushDecompressor* owner;
};

PushDecompressor::PushDecompressor(unsigned threads, const ProgressReporter& progress)
    : threads(threads), progress(progress), allocator(currentAllocator()) {}

PushDecompressor::~PushDecompressor() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
}

void PushDecompressor::decode() {
    AllocationScope scope(allocator);
    Source source(this);
    Sink sink(this);
    Status status;
    try {
        StreamSequence decompressor(threads, progress, &source, &sink);
        decompressor.setMemoryLimit(memoryLimit);
        status = decompressor.start();
        if (!failed(status)) {
            {
                std::lock_guard<std::mutex> guard(lock);
                streamHeader = decompressor.header();
                headerKnown = true;
            }
            status = decompressor.run();
        }
    } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory;
    }
    std::lock_guard<std::mutex> guard(lock);
    result = failed(status) ? status : Status::StreamEnd;
    done = true;
    changed.notify_all();
}

bool PushDecompressor::header(ContainerHeader* out) const {
    std::lock_guard<std::mutex> guard(lock);
    if (!headerKnown) return false;
    *out = streamHeader;
    return true;
}

Status PushDecompressor::push(const uint8_t* src, size_t size, size_t* used, uint8_t* dst,
                              size_t capacity, size_t* written, bool endOfInput) {
    *used = 0;
    *written = 0;
    if (!started) {
        started = true;
        worker = std::thread(&PushDecompressor::decode, this);
    }
    std::unique_lock<std::mutex> guard(lock);
    if (!done && !inputEnded) {
        size_t queued = input.size() - inputRead;
        size_t room = queued < PIECE_LIMIT ? PIECE_LIMIT - queued : 0;
        size_t take = size < room ? size : room;
        input.insert(input.end(), src, src + take);
        *used = take;
        if (endOfInput && take == size) inputEnded = true;
        changed.notify_all();
    } else if (done) {
        *used = 0;
    }
    // Wait until there is something to report.
    for (;;) {
        bool hasOutput = output.size() > outputTaken;
        bool starving = wantsInput && input.size() == inputRead && !inputEnded;
        if (hasOutput || done || starving) break;
        changed.wait(guard);
    }
    size_t available = output.size() - outputTaken;
    size_t give = available < capacity ? available : capacity;
    if (give != 0) {
        std::memcpy(dst, output.data() + outputTaken, give);
        outputTaken += give;
        *written = give;
        if (outputTaken == output.size()) {
            output.clear();
            outputTaken = 0;
        }
        changed.notify_all();
    }
    if (done && output.size() == outputTaken) {
        Status status = result;
        guard.unlock();
        worker.join();
        return status;
    }
    return Status::Ok;
}

}  // namespace vesk
