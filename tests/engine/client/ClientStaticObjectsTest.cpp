// The client's demo and remote-console commands and cvars, which exist
// before the client starts and stay while it is disconnected.
#include "engine/client/Client.h"

#include <gtest/gtest.h>

#include "engine/core/Errors.h"

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "support/LogCapture.h"
#include "support/CommandOutput.h"

namespace {

using TestSupport::RecordingEnv;
using TestSupport::RunCommand;

TEST(ClientStaticObjects, CvarsAndLoggers) {
    const struct {
        const char* name;
        const char* value;
        int flags;
    } cases[] = {
        {"demo.status.isrecording", "off", CVAR_ROM},
        {"demo.status.filename", "", CVAR_ROM},
        {"rcon.client.destination", "", 0},
        {"rcon.client.password", "", 0},
        {"rcon.client.secure", "0", 0},
        {"cl_downloadCount", "0", 0},
        {"logs.logLevel.client.commandBufferHost", "warning", 0},
        {"logs.logLevel.client.pakDownload", "notice", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Cvar::CvarRecord* record = Cvar::FindCvar(c.name);
        ASSERT_NE(record, nullptr);
        // The registered default: a demo recorded by another test leaves
        // its own value behind.
        EXPECT_EQ(record->resetValue, c.value);
        EXPECT_EQ(record->flags & CVAR_ROM, c.flags);
    }
    EXPECT_TRUE(Cvar::IsSecret("rcon.client.password"));
}

TEST(ClientStaticObjects, DemoCommandsWhileDisconnected) {
    LogCapture log;
    EXPECT_TRUE(RunCommand("demo_record_stop").empty());
    EXPECT_TRUE(log.Has("Not recording a demo."));
    const std::string recordUsage = "usage: demo_record [demoname] — Begins recording a demo from the current position";
    EXPECT_EQ(RunCommand("demo_record a b"), std::vector<std::string>{recordUsage});
    EXPECT_TRUE(RunCommand("demo_record a").empty());
    EXPECT_TRUE(log.Has("You must be in a level to record."));
    // Not recording, in either of the texts it may hold: its default or the
    // value a finished recording leaves.
    std::string recording = Cvar::GetValue("demo.status.isrecording");
    EXPECT_TRUE(recording == "off" || recording == "0") << recording;
    EXPECT_EQ(RunCommand("demo_play"),
              std::vector<std::string>{"usage: demo_play <demoname> — starts playing a demo file"});
    std::string drop;
    try {
        RunCommand("demo_play x");
    } catch (const Sys::DropErr& err) {
        drop = err.message;
    }
    EXPECT_EQ(drop, "couldn't open demos/x.dm_86");
}

TEST(ClientStaticObjects, RemoteConsoleNeedsPasswordThenDestination) {
    LogCapture log;
    EXPECT_TRUE(RunCommand("rcon status").empty());
    EXPECT_TRUE(log.Has("You must set 'rcon.client.password' before issuing an rcon command."));
    Cvar::SetValue("rcon.client.password", "pw");
    EXPECT_TRUE(RunCommand("rcon status").empty());
    EXPECT_TRUE(log.Has("Connect to a server or set the 'rcon.client.destination' cvar to issue rcon commands"));
    EXPECT_TRUE(RunCommand("rconDiscover").empty());
    EXPECT_TRUE(log.Has("Connect to a server or set the 'rcon.client.destination' cvar to discover rcon settings"));
    // With a destination the request goes out quietly (no socket is open here).
    Cvar::SetValue("rcon.client.destination", "127.0.0.1");
    for (const char* command : {"rcon status", "rconDiscover"}) EXPECT_TRUE(RunCommand(command).empty()) << command;
    Cvar::SetValue("rcon.client.destination", "");
    Cvar::SetValue("rcon.client.password", "");
}

} // namespace
