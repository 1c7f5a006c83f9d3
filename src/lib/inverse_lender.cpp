// inverse_lender.cpp - the free list of shared inverse transforms.
#include "lib/inverse_lender.h"

#include <algorithm>
#include <cassert>

namespace vesk {

InverseLender::InverseLender(unsigned count) {
    if (count < 1) count = 1;
    for (unsigned i = 0; i < count; ++i) {
        // Each slot is allocated on its own, so the pointers in the free list survive the vector's
        // growth.
        owned.emplace_back(new Slot());
        free.push_back(&owned.back()->inverse);
    }
}

InverseTransform* InverseLender::take() {
    std::unique_lock<std::mutex> guard(lock);
    returned.wait(guard, [this] { return !free.empty(); });
    // Last returned, first lent: tables already made are reused before an untouched transform has
    // to make its own.
    InverseTransform* inverse = free.back();
    free.pop_back();
    return inverse;
}

void InverseLender::giveBack(InverseTransform* inverse) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // A transform listed twice could be lent to two threads at once.
        assert(std::find(free.begin(), free.end(), inverse) == free.end());
        assert(std::any_of(owned.begin(), owned.end(),
                           [inverse](const std::unique_ptr<Slot>& s) { return &s->inverse == inverse; }));
        free.push_back(inverse);
    }
    // One transform came back, so one waiter can go on.
    returned.notify_one();
}

}  // namespace vesk
