// Linked into every test executable above the common layer: state that the
// engine keeps for the whole process and that one test's output would carry
// into the next is reset before each test, so tests pass alone, together and
// in any order.
#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "support/LogCapture.h"

namespace {

class ResetBetweenTests : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        // The spam filter counts messages across tests: a message logged often
        // by earlier tests would be suppressed in a later one that looks for it.
        Log::ResetSuppression();
        // Drops thrown by the tests just before would count as a burst of
        // quick drops and turn the next one into a fatal error.
        Sys::ResetDropRate();
        // A game joined without cheats (a server's "sv_cheats" 0) would keep
        // every later test from setting cheat-protected cvars.
        if (const Cvar::CvarRecord* cheats = Cvar::FindCvar("sv_cheats"))
            if (cheats->value != cheats->resetValue) Cvar::SetValueForce("sv_cheats", cheats->resetValue);
        // Lines logged while no test captured the log wait in the capture's
        // slot and would reach the next capture; with the capture's target
        // registered but inactive, one event delivers and drops them.
        { LogCapture registerTarget; }
        Log::DispatchToTargets(Log::Event{""}, 1 << Log::GRAPHICAL);
    }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ResetBetweenTests);
    return true;
}();

} // namespace
