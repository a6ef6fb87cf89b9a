/*
 * Turns the operator's command words into a slot to drop and a line to read back. FindSlot
 * resolves the argument to a connected slot or a negative code. ChooseKick sets the answer's slot
 * only after the refusals are ruled out, so a refused kick keeps the default -1.
 */
#include "Kick.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "TestGame.h"

namespace TestGame {

namespace {

// The slot an argument names: -1 for none, -2 for a name two players share.
int FindSlot(const std::vector<KickSlot>& slots, const std::string& which) {
    bool number = !which.empty() && std::all_of(which.begin(), which.end(), [](unsigned char c) { return std::isdigit(c); });
    if (number) {
        // An argument of digits alone is a slot number and is not tried as a name, even if a
        // player is called that. More than six digits count as no slot, which keeps atol well
        // inside the range of long.
        long slot = which.size() > 6 ? -1 : std::atol(which.c_str());
        bool taken = slot >= 0 && slot < static_cast<long>(slots.size()) && slots[static_cast<size_t>(slot)].connected;
        return taken ? static_cast<int>(slot) : -1;
    }
    std::string wanted = Lower(WithoutColors(which));
    int found = -1;
    for (size_t i = 0; i < slots.size(); i++) {
        if (!slots[i].connected || Lower(WithoutColors(slots[i].name)) != wanted) continue;
        if (found >= 0) return -2;
        found = static_cast<int>(i);
    }
    return found;
}

} // namespace

KickAnswer ChooseKick(const std::vector<KickSlot>& slots, const std::vector<std::string>& words) {
    KickAnswer answer;
    if (words.size() != 2) {
        answer.text = "usage: kick <slot number or name>";
        return answer;
    }
    int num = FindSlot(slots, words[1]);
    if (num == -2) {
        answer.text = "kick: more than one player is called " + words[1] + "; kick by slot number (see status)";
        return answer;
    }
    if (num < 0) {
        answer.text = "kick: no player " + words[1];
        return answer;
    }
    const KickSlot& slot = slots[static_cast<size_t>(num)];
    const std::string who = WithoutColors(slot.name) + " (slot " + std::to_string(num) + ")";
    if (slot.local) {
        answer.text = "kick: " + who + " is the host's own player and stays: its leaving would end the game for everyone";
        return answer;
    }
    answer.slot = num;
    answer.text = "kick: " + who;
    return answer;
}

} // namespace TestGame
