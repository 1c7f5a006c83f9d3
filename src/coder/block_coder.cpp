// block_coder.cpp - the out-of-line virtual destructor of BlockCoder.
#include "coder/block_coder.h"

namespace vesk {

BlockCoder::~BlockCoder() = default;

}  // namespace vesk
