// Fuzzes the static-code bit reader and the connect-packet decoder with
// arbitrary bytes; every buffer is exactly as large as its data.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/network/msg.h"
#include "engine/network/net_seam.h"
#include "support/ExactMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0 only seeds the choice of reads and is then cut off, so a one-byte input runs both
    // parts with no data at all.
    if (size < 1 || size > 4096) return 0;
    uint32_t pattern = data[0] * 2654435761u;
    data++;
    size--;

    // Bit-stream reads of every width over the data.
    {
        TestSupport::ExactMsg exact(data, size);
        msg_t& msg = exact.msg;
        // The count bounds the loop even if reads stop advancing the offset; "<=" still lets a
        // read start right at the end of the data.
        for (int reads = 0; reads < 4096 && msg.readOffset <= msg.length; reads++) {
            pattern = pattern * 1103515245u + 12345u;
            // Widths run from 1 to 32. With byte 0 zero, the first pattern is 12345, giving width
            // 1 and case 0, a string read.
            int width = int((pattern >> 16) % 32) + 1;
            switch ((pattern >> 24) % 8) {
            case 0: MSG_ReadString(&msg); break;
            case 1: MSG_ReadStringLine(&msg); break;
            case 2: {
                uint8_t out[37];
                MSG_ReadData(&msg, out, sizeof(out));
                break;
            }
            // A negative width stops at -31, so a drawn 32 becomes -31.
            case 3: MSG_ReadBits(&msg, -width < -31 ? -31 : -width); break;
            default: MSG_ReadBits(&msg, width); break;
            }
        }
    }

    // The connect-packet decoder, then a round trip of what it produced.
    {
        const int offset = 12;
        int capacity = offset + int(size);
        auto buffer = std::make_unique<uint8_t[]>(capacity);
        std::memset(buffer.get(), 0xFF, offset);
        std::memcpy(buffer.get() + offset, data, size);
        msg_t msg;
        MSG_InitOOB(&msg, buffer.get(), capacity);
        msg.length = capacity;
        Huff_Decompress(&msg, offset);
        if (msg.length > capacity) __builtin_trap();

        // Copied out as the reference for the comparison below, since compression rewrites its
        // message in place.
        std::vector<uint8_t> text(buffer.get() + offset, buffer.get() + msg.length);
        std::vector<uint8_t> big(MAX_MSGLEN);
        msg_t again;
        MSG_InitOOB(&again, big.data(), MAX_MSGLEN);
        // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
        if (!text.empty()) std::memcpy(big.data() + offset, text.data(), text.size());
        again.length = offset + int(text.size());
        Huff_Compress(&again, offset);
        // Text whose compressed form did not fit cannot come back whole, so it is not compared.
        if (!again.overflowed) {
            Huff_Decompress(&again, offset);
            if (again.length != offset + int(text.size())) __builtin_trap();
            if (!text.empty() && std::memcmp(big.data() + offset, text.data(), text.size()) != 0) __builtin_trap();
        }
    }
    return 0;
}
