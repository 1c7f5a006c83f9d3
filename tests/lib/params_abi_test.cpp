// vesk_params across releases (docs/abi.md, "How structs grow"): callers
// built against an older header (a smaller struct) and a newer one (a larger
// struct) get their own size filled, never a byte beyond it; the 1.1
// function fills exactly the struct of 1.1; and the library reads either
// kind: the smaller one up to its size, the larger one only while the bytes
// it does not know are zero.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// The struct as the 1.1 header declares it.
struct ParamsOf11 {
    size_t size;
    unsigned threads;
    vesk_progress_fn progress;
    void* progress_opaque;
    uint64_t memory_limit;
    uint32_t segment_size;
    const vesk_allocator* allocator;
};

// A struct of a later header: today's fields and two more.
struct ParamsOfLater {
    vesk_params known;
    uint64_t future;
    uint32_t more;
};

// A struct with guard bytes after it, all set to 0xA5 before each call.
template <class Params>
struct Guarded {
    Params params;
    unsigned char guard[64];
    Guarded() { std::memset(this, 0xA5, sizeof *this); }
    bool guardIntact() const {
        for (unsigned char byte : guard)
            if (byte != 0xA5) return false;
        return true;
    }
    vesk_params* asParams() { return reinterpret_cast<vesk_params*>(&params); }
};

int roundTripWith(const vesk_params* params) {
    const std::string data = textLike(50000, 81);
    std::string packed(vesk_compress_bound(data.size(), 0, 8192), '\0');
    size_t size = 0;
    int status =
        vesk_compress_ex(&packed[0], packed.size(), &size, data.data(), data.size(), 0, 8192, params);
    if (status != VESK_OK) return status;
    std::string restored(data.size(), '\0');
    size_t restoredSize = 0;
    status = vesk_decompress_ex(&restored[0], restored.size(), &restoredSize, packed.data(), size, params);
    if (status == VESK_OK && restored != data) return -100;
    return status;
}

TEST(ParamsAbi, ACallerOfAnOlderHeaderGetsItsOwnSizeFilled) {
    Guarded<ParamsOf11> older;
    vesk_params_init_sized(older.asParams(), sizeof older.params);
    EXPECT_TRUE(older.guardIntact());
    EXPECT_EQ(older.params.size, sizeof(ParamsOf11));
    EXPECT_EQ(older.params.threads, 1u);
    EXPECT_EQ(older.params.allocator, nullptr);
    older.params.threads = 3;
    EXPECT_EQ(roundTripWith(older.asParams()), VESK_OK);
}

TEST(ParamsAbi, TheFunctionOf11FillsTheStructOf11Only) {
    // Called by its address, as a program built against 1.1 calls it.
    void (*init11)(vesk_params*) = &vesk_params_init;
    Guarded<ParamsOf11> older;
    init11(older.asParams());
    EXPECT_TRUE(older.guardIntact()) << "the 1.1 function wrote past the struct of 1.1";
    EXPECT_EQ(older.params.size, sizeof(ParamsOf11));
    EXPECT_EQ(older.params.threads, 1u);
    EXPECT_EQ(roundTripWith(older.asParams()), VESK_OK);
}

TEST(ParamsAbi, ACallerOfANewerHeaderIsReadWhileItAsksNothingUnknown) {
    Guarded<ParamsOfLater> later;
    vesk_params_init_sized(later.asParams(), sizeof later.params);
    EXPECT_TRUE(later.guardIntact());
    EXPECT_EQ(later.params.known.size, sizeof(ParamsOfLater));
    EXPECT_EQ(later.params.future, 0u) << "fields this library does not know are zeroed";
    EXPECT_EQ(later.params.more, 0u);
    EXPECT_EQ(roundTripWith(later.asParams()), VESK_OK);
    later.params.more = 1;  // a request this library cannot honour
    EXPECT_EQ(roundTripWith(later.asParams()), VESK_ERROR_ARGUMENT);
}

TEST(ParamsAbi, TheHeadersInitialiserPassesTheCallersSize) {
    Guarded<vesk_params> current;
    vesk_params_init(&current.params);
    EXPECT_TRUE(current.guardIntact());
    EXPECT_EQ(current.params.size, sizeof(vesk_params));
    EXPECT_EQ(current.params.threads, 1u);
    // Below the size field nothing can be written.
    unsigned char tiny[4] = {1, 2, 3, 4};
    vesk_params_init_sized(reinterpret_cast<vesk_params*>(tiny), sizeof tiny);
    EXPECT_EQ(tiny[0], 1);
    vesk_params_init_sized(nullptr, sizeof(vesk_params));
}

}  // namespace
}  // namespace test
}  // namespace vesk
