// Fuzzes the receive path of the game-module message layer: one datagram as
// it came off the socket, then the values a handler would read from it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/IPCSocket.h"
#include "common/Serialize.h"
#include "common/SerializeSkeleton.h"
#include "support/Drops.h"

namespace {
struct Bone {
    float values[12];
};
struct Skeleton {
    int type;
    int numBones;
    float bounds[2][3];
    float scale;
    Bone bones[256];
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Linked into the engine, refusals are drops; a long run of them must not
    // count as quick drops.
    TestSupport::SpaceOutDrops();
    IPC::Reader reader;
    try {
        IPC::DecodeDatagram(data, size, nullptr, 0, reader);
        if (reader.BytesLeft() == 0) return 0;
        // The first data byte picks the value kinds, as a message id would.
        uint8_t plan = reader.Read<uint8_t>();
        for (int step = 0; step < 8 && reader.BytesLeft() > 0; step++) {
            switch (((plan >> (step % 4 * 2)) & 3) ^ (step & 1)) {
            case 0: reader.Read<std::string>(); break;
            case 1: reader.Read<std::vector<std::pair<std::string, std::string>>>(); break;
            case 2: reader.Read<std::map<int32_t, Util::optional<std::string>>>(); break;
            default:
                if (step & 2)
                    IPC::SkeletonTraits<Skeleton>::Read(reader);
                else
                    reader.Read<std::tuple<bool, int64_t, std::vector<uint32_t>, float>>();
            }
        }
        reader.CheckEnd();
    } catch (const Sys::DropErr&) {
        // Refused: what every malformed message must come to.
    } catch (const IPC::Error&) {
        // The same without the engine's failure handler.
    }
    return 0;
}
