// The operator's "kick" in our test game: the player its argument names
// (slot number or name, colours and case aside), the answers when it names
// nobody or two players, and the host's own player, who is never kicked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kick.h"

namespace {

TEST(Kick, NamesOnePlayerAndNeverTheHostsOwn) {
    // Slot 0 is free, slot 1 the host's own player, 2 and 3 joined from
    // elsewhere, two of them with one name.
    const std::vector<TestGame::KickSlot> slots = {
        {false, "", false}, {true, "^1Host", true}, {true, "Alice", false}, {true, "^2Bob", false}, {true, "bob", false}};
    const struct {
        std::vector<std::string> words;
        int slot;
        std::string text;
    } cases[] = {
        {{"kick", "2"}, 2, "kick: Alice (slot 2)"},
        {{"kick", "alice"}, 2, "kick: Alice (slot 2)"},
        {{"kick", "^3ALICE"}, 2, "kick: Alice (slot 2)"},
        {{"kick", "1"}, -1, "kick: Host (slot 1) is the host's own player and stays: its leaving would end the game for everyone"},
        {{"kick", "Host"}, -1, "kick: Host (slot 1) is the host's own player and stays: its leaving would end the game for everyone"},
        {{"kick", "Bob"}, -1, "kick: more than one player is called Bob; kick by slot number (see status)"},
        {{"kick", "3"}, 3, "kick: Bob (slot 3)"},
        {{"kick", "0"}, -1, "kick: no player 0"},
        {{"kick", "7"}, -1, "kick: no player 7"},
        {{"kick", "99999999999"}, -1, "kick: no player 99999999999"},
        {{"kick", "Carol"}, -1, "kick: no player Carol"},
        {{"kick"}, -1, "usage: kick <slot number or name>"},
        {{"kick", "Alice", "now"}, -1, "usage: kick <slot number or name>"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        TestGame::KickAnswer answer = TestGame::ChooseKick(slots, c.words);
        EXPECT_EQ(answer.slot, c.slot);
        EXPECT_EQ(answer.text, c.text);
    }
}

} // namespace
