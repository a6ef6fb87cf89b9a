// Whole-message receive on a channel.
#include "common/IPCChannel.h"

namespace IPC {

namespace {
// On failure the reader, as it goes, closes the descriptors gathered so far.
void CheckJoinedLimits(Reader& reader) {
    if (reader.Data().size() > MAX_JOINED_MESSAGE_SIZE)
        Fail("IPC: Message larger than %zu bytes", MAX_JOINED_MESSAGE_SIZE);
    if (reader.Handles().size() > MAX_JOINED_MESSAGE_HANDLES)
        Fail("IPC: Message with more than %zu handles", MAX_JOINED_MESSAGE_HANDLES);
}
} // namespace

Reader Channel::RecvRawMsg() const {
    Reader reader = Reader::WithRecycledStorage();
    bool more;
    do {
        more = socket_.RecvMsg(reader);
        CheckJoinedLimits(reader);
    } while (more);
    return reader;
}

std::pair<uint32_t, Reader> Channel::RecvMsg() const {
    Reader reader = RecvRawMsg();
    uint32_t id = reader.Read<uint32_t>();
    return {id, std::move(reader)};
}

} // namespace IPC
