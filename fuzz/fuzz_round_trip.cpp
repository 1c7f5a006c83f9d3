// fuzz_round_trip.cpp - libFuzzer entry of the round-trip target (the check
// and the input layout are in round_trip_check.h).
#include "round_trip_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vesk::fuzz::checkRoundTrip(data, size) ? 0 : -1;
}
