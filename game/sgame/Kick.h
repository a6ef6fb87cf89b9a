// The operator's "kick": which player the argument names (a slot number, or
// a name whatever its colours and letter case) and what the operator is
// told. The host's own player, who plays in the server's process, is never
// kicked: its leaving would end the server, and every other player's game.
#pragma once

#include <string>
#include <vector>

namespace TestGame {

// One client slot as the kick sees it.
struct KickSlot {
    bool connected = false;
    std::string name;
    bool local = false; // the host's own player
};

struct KickAnswer {
    int slot = -1;    // the slot to drop, -1 for none
    std::string text; // the line the operator reads
};

// The answer to the command line words ("kick" and its argument).
KickAnswer ChooseKick(const std::vector<KickSlot>& slots, const std::vector<std::string>& words);

} // namespace TestGame
