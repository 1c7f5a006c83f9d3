// block_coder.h - the common base of BlockEncoder and BlockDecoder, through
// which the drivers delete either coder.
#pragma once

namespace vesk {

class BlockCoder {
public:
    BlockCoder() = default;
    BlockCoder(const BlockCoder&) = delete;
    BlockCoder& operator=(const BlockCoder&) = delete;
    virtual ~BlockCoder();
};

}  // namespace vesk
