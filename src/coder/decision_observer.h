// decision_observer.h - a testing hook that sees every adaptive decision of
// the merge tree as the block encoder codes it in range-coder mode.
//
// The encoder calls it only when one is installed, so the hot path pays one
// well-predicted test of a null pointer per decision.
#pragma once

#include <cstdint>

namespace vesk {

class DecisionObserver {
public:
    virtual ~DecisionObserver() = default;
    // A SplitModel decision for `symbol` in context `context` (its bit 0 is
    // the recentBit); outcome is SplitModel::LEFT_HEAVY, RIGHT_HEAVY or EVEN.
    virtual void splitDecision(uint32_t context, uint8_t symbol, uint32_t outcome) = 0;
    // One BisectionModel step; outcome is BisectionModel::LOWER or UPPER.
    virtual void bisectionDecision(uint32_t context, uint32_t outcome) = 0;
};

}  // namespace vesk
