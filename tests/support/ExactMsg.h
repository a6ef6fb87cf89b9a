// A message for reading hostile bytes, held in a buffer exactly their size
// so the sanitizer sees any read past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/network/msg.h"

namespace TestSupport {

struct ExactMsg {
    ExactMsg(const uint8_t* data, size_t size) : buffer(std::make_unique<uint8_t[]>(size ? size : 1)) {
        std::memcpy(buffer.get(), data, size);
        MSG_InitOOB(&msg, buffer.get(), int(size));
        msg.outOfBand = false;
        msg.length = int(size);
    }
    ExactMsg(const ExactMsg&) = delete;
    ExactMsg& operator=(const ExactMsg&) = delete;

    std::unique_ptr<uint8_t[]> buffer;
    msg_t msg;
};

} // namespace TestSupport
