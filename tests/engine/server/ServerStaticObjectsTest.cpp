// The server's commands and cvars that exist before any server starts.
#include "engine/server/Server.h"

#include <gtest/gtest.h>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "support/LogCapture.h"
#include "support/CommandOutput.h"

namespace {

using TestSupport::RecordingEnv;
using TestSupport::RunCommand;

// Reads the cvar records and runs the commands that exist without a server, then compares what
// each holds or prints. The cases set a value and read it back, so a refused value shows up as the
// earlier one. Cvars live for the whole process and are shared by the tests here, which is why
// values are forced to a known start or put back after use.
TEST(ServerStaticObjects, DefaultsBeforeAnyServerStarts) {
    const struct {
        const char* name;
        const char* value;
        int flags;
    } cases[] = {
        {"server.private", "3", CVAR_ROM},
        {"server.challenge.timeout", "5", 0},
        {"server.challenge.length", "8", 0},
        {"server.challenge.count", "1024", 0},
        {"sv_privateClients", "0", CVAR_SERVERINFO},
        {"rcon.server.password", "", 0},
        {"rcon.server.secure", "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Cvar::CvarRecord* record = Cvar::FindCvar(c.name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->value, c.value);
        // The mask limits the comparison to these two flags, so a record may carry others without
        // failing, and an expected 0 means neither of the two is set.
        EXPECT_EQ(record->flags & (CVAR_ROM | CVAR_SERVERINFO), c.flags);
    }
    EXPECT_TRUE(Cvar::IsSecret("rcon.server.password"));
    EXPECT_TRUE(Cvar::IsSecret("sv_privatePassword"));
}

TEST(ServerStaticObjects, ServerPrivateTakesOnlyTheFourLevels) {
    const struct {
        const char* text;
        const char* after;
    } cases[] = {
        {"0", "0"}, {"2", "2"}, {"4", "2"}, {"-1", "2"}, {"x", "2"}, {"1.5", "2"}, {"", "2"}, {"3", "3"},
    };
    // The rows depend on their order, because a refused text keeps what the row before left: "2"
    // is taken, then "4", "-1", "x", "1.5" and "" all still read "2". The last row brings back the
    // default "3".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Cvar::SetValueForce("server.private", c.text);
        EXPECT_EQ(Cvar::GetValue("server.private"), c.after);
    }
    const Cvar::CvarRecord* record = Cvar::FindCvar("server.private");
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->description.find("server private - Controls how much the server advertises"), std::string::npos)
        << record->description;
}

// Read-only: "-set" and the console leave our server at its LAN-only level.
TEST(ServerStaticObjects, ServerPrivateStaysAtThreeForTheCommandLineAndTheConsole) {
    Cvar::SetValueForce("server.private", "3");
    Cvar::SetValue("server.private", "0");
    EXPECT_EQ(Cvar::GetValue("server.private"), "3");
    RunCommand("set server.private 1");
    EXPECT_EQ(Cvar::GetValue("server.private"), "3");
}

TEST(ServerStaticObjects, RangesHoldTheirBounds) {
    // Out of range means refused, not clamped: 65 leaves 0 rather than 64.
    Cvar::SetValue("sv_privateClients", "65");
    EXPECT_EQ(Cvar::GetValue("sv_privateClients"), "0");
    Cvar::SetValue("sv_privateClients", "64");
    EXPECT_EQ(Cvar::GetValue("sv_privateClients"), "64");
    Cvar::SetValue("sv_privateClients", "0");
    Cvar::SetValue("server.challenge.length", "0");
    EXPECT_EQ(Cvar::GetValue("server.challenge.length"), "8");
    Cvar::SetValue("rcon.server.secure", "3");
    EXPECT_EQ(Cvar::GetValue("rcon.server.secure"), "0");
}

TEST(ServerStaticObjects, MapCommandsNeedAMapNameThatAPackageHolds) {
    EXPECT_EQ(RunCommand("map"), std::vector<std::string>{"usage: map <mapname> (layoutname) — loads a new map"});
    EXPECT_EQ(RunCommand("devmap"), std::vector<std::string>{"usage: devmap <mapname> (layoutname) — loads a new map"});
    // Saved first, because a devmap that fails on the map name must leave the cheat setting as it
    // was, whatever that is.
    std::string cheats = Cvar::GetValue("sv_cheats");
    EXPECT_EQ(RunCommand("devmap somewhere"), std::vector<std::string>{"Can't find map somewhere"});
    EXPECT_EQ(Cvar::GetValue("sv_cheats"), cheats);

    LogCapture log;
    EXPECT_TRUE(RunCommand("status").empty());
    EXPECT_TRUE(log.Has("Server is not running."));
}

} // namespace
