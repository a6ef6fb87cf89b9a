// Fuzzes entity and player-state delta reading with arbitrary streams, and
// checks that whatever was read codes and reads back to the same state.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/network/msg.h"
#include "engine/network/net_seam.h"
#include "support/Drops.h"
#include "support/ExactMsg.h"

namespace {

// In bytes, so 50 words of four; the last field of the table, at offset 196, ends exactly here.
constexpr int PS_SIZE = 200;

// Both sides get the same table because CheckPlayer writes with the server's and reads back with
// the client's; the flag keeps this to once per process.
void InstallTable() {
    static bool done = false;
    if (done) return;
    done = true;
    std::vector<netField_t> table = {
        {"commandTime", 0, 32, 0}, {"pm_type", 4, 8, 0},      {"delta", 8, -12, 0}, {"origin[0]", 12, 0, 0},
        {"origin[1]", 16, 0, 0},   {"stats", 20, NETF_ARRAY, 0}, {"clientNum", 84, 8, 0}, {"weapon", 196, 5, 0},
    };
    MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, table, PS_SIZE);
    MSG_InstallPlayerStateTable(PS_TABLE_SERVER, table, PS_SIZE);
}

// Equal, except that a written -0.0 or NaN float arrives as +0.0.
bool SameWord(uint32_t first, uint32_t second, bool isFloat) {
    if (first == second) return true;
    if (!isFloat) return false;
    float f;
    std::memcpy(&f, &first, 4);
    // Only the read-back side may be the zero: a written 0x80000000 (-0.0) passes against 0, but
    // not the other way round.
    return second == 0 && (f == 0.0f || std::isnan(f));
}

void CheckEntity(const entityState_t& base, const entityState_t& read, int number) {
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    MSG_WriteDeltaEntity(&msg, &base, &read, true);
    // Rewinds the bytes and the bits together, so that reading starts at what was just written.
    msg.readOffset = msg.bitPos = 0;
    // The number comes ahead of the delta and has to be taken off first, since MSG_ReadDeltaEntity
    // gets it as an argument.
    if (MSG_ReadBits(&msg, 10) != number) __builtin_trap();
    entityState_t again;
    MSG_ReadDeltaEntity(&msg, &base, &again, number);
    if (again.number != read.number) __builtin_trap();
    for (const netField_t& f : MSG_EntityStateFields()) {
        uint32_t a, b;
        std::memcpy(&a, reinterpret_cast<const uint8_t*>(&read) + f.offset, 4);
        std::memcpy(&b, reinterpret_cast<const uint8_t*>(&again) + f.offset, 4);
        if (!SameWord(a, b, f.bits == 0)) __builtin_trap();
    }
}

void CheckPlayer(const playerState_t& base, const playerState_t& read) {
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    MSG_WriteDeltaPlayerstate(&msg, PS_TABLE_SERVER, &base, &read);
    msg.readOffset = msg.bitPos = 0;
    playerState_t again;
    MSG_ReadDeltaPlayerstate(&msg, PS_TABLE_CLIENT, &base, &again);
    for (int w = 0; w < PS_SIZE / 4; w++) {
        // The two origin fields, at offsets 12 and 16, are words 3 and 4; the other words must
        // match bit for bit.
        bool isFloat = w == 3 || w == 4;
        if (!SameWord(uint32_t(read.words[w]), uint32_t(again.words[w]), isFloat)) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TestSupport::SpaceOutDrops();
    if (size > 8192) return 0;
    InstallTable();
    TestSupport::ExactMsg exact(data, size);
    msg_t& msg = exact.msg;

    entityState_t entityBase = {};
    entityBase.eType = 2;
    entityBase.origin[0] = 12.5f;
    playerState_t playerBase = {};
    playerBase.words[1] = 3;
    try {
        // Ends once reading has passed the message's end, or after 512 deltas.
        for (int i = 0; i < 512 && msg.readOffset <= msg.length; i++) {
            if (MSG_ReadBits(&msg, 1)) {
                playerState_t ps;
                MSG_ReadDeltaPlayerstate(&msg, PS_TABLE_CLIENT, &playerBase, &ps);
                CheckPlayer(playerBase, ps);
                // The state just read is the next delta's base, so later deltas build on values
                // from the input.
                playerBase = ps;
            } else {
                int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
                entityState_t es;
                MSG_ReadDeltaEntity(&msg, &entityBase, &es, number);
                // A result numbered ENTITYNUM_NONE under another number is no state to write back:
                // CheckEntity would find the wrong number in the stream and trap. It does not
                // become the next base either.
                if (es.number != ENTITYNUM_NONE || number == ENTITYNUM_NONE) CheckEntity(entityBase, es, number);
                if (es.number != ENTITYNUM_NONE) entityBase = es;
            }
        }
    } catch (const Sys::DropErr&) {
        // Bad field counts end the game; nothing more to read.
    }
    return 0;
}
