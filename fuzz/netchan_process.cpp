// Fuzzes the channel's receive side: the input is a run of packets (2-byte
// little-endian length, then the bytes), each taken by a server-side and a
// client-side channel. Receive buffers are exactly as large as the packet,
// or MAX_MSGLEN, so reads and reassembly past the data show up.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/LegacyCvar.h"
#include "engine/network/netchan.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static netchan_t* server = new netchan_t;
    static netchan_t* client = new netchan_t;
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    const netadr_t loopback = {NETADR_LOOPBACK, {}, {}, 0, 0, 0, 0};
    Netchan_Start(server, NETSRC_SERVER, loopback, 0);
    Netchan_Start(client, NETSRC_CLIENT, loopback, 0);

    size_t pos = 0;
    for (int packets = 0; packets < 64 && pos + 2 <= size; packets++) {
        size_t length = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
        pos += 2;
        if (length > size - pos) length = size - pos;
        if (length > size_t(MAX_MSGLEN)) length = MAX_MSGLEN;
        for (netchan_t* channel : {server, client}) {
            // Small packets get a buffer of their own size; large ones the full one.
            bool exact = length < 64;
            std::unique_ptr<uint8_t[]> own(exact ? new uint8_t[length ? length : 1] : nullptr);
            uint8_t* room = exact ? own.get() : buffer.data();
            int maxsize = exact ? int(length) : MAX_MSGLEN;
            if (length) std::memcpy(room, data + pos, length);
            msg_t msg;
            MSG_InitOOB(&msg, room, maxsize);
            msg.length = int(length);
            int32_t before = channel->inSequence;
            if (Netchan_Process(channel, &msg)) {
                Check(msg.readOffset >= 0 && msg.readOffset <= msg.length && msg.length <= maxsize);
                Check(channel->inSequence != before);
            } else {
                Check(channel->inSequence == before);
            }
            Check(channel->fragmentLength >= 0 && channel->fragmentLength <= MAX_MSGLEN);
        }
        pos += length;
    }
    return 0;
}
