// inverse_lender.h - a few inverse transforms shared by the streams that a
// pool's workers decode side by side (the segments of a file), each lent to
// one job's inverse at a time: their tables of about 5n bytes exist as many
// times as there are transforms, not once per stream being decoded, and are
// kept from block to block and from stream to stream instead of made afresh.
//
// Ownership: the lender belongs to whoever made it (the segment decoder) and
// outlives every borrower; a transform belongs to the thread that took it
// until that thread gives it back. The free list is guarded by the lender's
// mutex; the transforms' tables are touched only by their borrower.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "io/allocator.h"
#include "transform/inverse_transform.h"

namespace vesk {

class InverseLender {
public:
    // `count` transforms (at least one); their tables are made by the first
    // block each inverts, through the allocator in effect there.
    explicit InverseLender(unsigned count);
    InverseLender(const InverseLender&) = delete;
    InverseLender& operator=(const InverseLender&) = delete;

    unsigned size() const { return static_cast<unsigned>(owned.size()); }
    // A free transform, once one is.
    InverseTransform* take();
    // REQUIRES: `inverse` was taken from this lender and not given back since.
    void giveBack(InverseTransform* inverse);

    // A transform taken for as long as the loan lives.
    class Loan {
    public:
        explicit Loan(InverseLender* lender) : lender(lender), inverse(lender->take()) {}
        ~Loan() { lender->giveBack(inverse); }
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        InverseTransform& operator*() const { return *inverse; }
        InverseTransform* operator->() const { return inverse; }

    private:
        InverseLender* lender;
        InverseTransform* inverse;
    };

private:
    struct Slot : LargeObject {
        InverseTransform inverse;
    };
    std::vector<std::unique_ptr<Slot>> owned;
    std::mutex lock;
    std::condition_variable returned;
    std::vector<InverseTransform*> free;  // guarded by lock
};

}  // namespace vesk
