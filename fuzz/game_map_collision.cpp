// Fuzzes our test game's map collision and movement: bytes -> map file ->
// the world's brushes, then player moves through them with commands taken
// from the same bytes. A broken map is refused with a reason; no input
// crashes, hangs or reads outside the file.
#include <cstdint>
#include <cstring>
#include <string>

#include "MapCollision.h"
#include "PlayerMove.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TestGame::MapCollision map;
    std::string error;
    if (!map.Load(data, size, error)) return 0;
    TestGame::PlayerState ps{};
    ps.origin[2] = 64;
    usercmd_t cmd{};
    // Commands from the file's last bytes: moves, turns and jumps in steps
    // of up to a fifth of a second.
    size_t at = size > 64 ? size - 64 : 0;
    for (int i = 0; i < 16 && at + 4 <= size; i++, at += 4) {
        cmd.serverTime += 1 + data[at] % 200;
        cmd.angles[0] = data[at + 1] << 8;
        cmd.angles[1] = data[at + 2] << 8;
        cmd.forwardmove = static_cast<int8_t>(data[at + 3]);
        cmd.rightmove = static_cast<int8_t>(data[at + 3] * 7);
        cmd.upmove = static_cast<int8_t>(data[at] ^ data[at + 3]);
        TestGame::PlayerMove(ps, cmd, map, TestGame::DEFAULT_GRAVITY);
    }
    const float mins[3] = {-15, -15, -24}, maxs[3] = {15, 15, 32}, far[3] = {1e6f, -1e6f, 1e6f};
    map.Trace(ps.origin, far, mins, maxs, TestGame::MASK_PLAYERSOLID);
    return 0;
}
