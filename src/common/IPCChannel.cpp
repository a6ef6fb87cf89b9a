// Whole-message receive on a channel.
#include "common/IPCChannel.h"

namespace IPC {

Reader Channel::RecvRawMsg() const {
    Reader reader = Reader::WithRecycledStorage();
    while (socket_.RecvMsg(reader)) {}
    return reader;
}

std::pair<uint32_t, Reader> Channel::RecvMsg() const {
    Reader reader = RecvRawMsg();
    uint32_t id = reader.Read<uint32_t>();
    return {id, std::move(reader)};
}

} // namespace IPC
