// fuzz_transform.cpp - libFuzzer entry of the transform target (the checks
// and the input layout are in transform_check.h).
#include "transform_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vesk::fuzz::checkTransform(data, size) ? 0 : -1;
}
