// The client application: its properties, unknown commands, and what its
// event and frame links hand to the client.
#include "engine/client/ClientApplication.h"

#include <gtest/gtest.h>

#include "engine/client/Client.h"
#include "engine/core/LegacyCvar.h"
#include "engine/sys/EventQueue.h"
#include "support/LogCapture.h"

namespace {

TEST(ClientApplication, Properties) {
    const Application::Properties& p = Application::GetClientApplication().GetProperties();
    EXPECT_TRUE(p.isClient);
    EXPECT_EQ(p.nameSuffix, "");
    EXPECT_FALSE(p.cursesByDefault);
    EXPECT_FALSE(p.supportsUri);
}

TEST(ClientApplication, UnknownCommandsWhileDisconnected) {
    CL_Init();
    struct Case {
        std::vector<std::string> args;
        bool reported;
    } cases[] = {
        {{"foo"}, true},
        {{"foo", "bar"}, true},
        {{"+foo"}, true},
        {{"-foo"}, false},
        {{""}, true},
    };
    // A name that begins with a minus is dropped without a message, while "+foo" and even the
    // empty name are reported. The message quotes the first argument alone, so "foo bar" is
    // reported as "foo".
    for (const Case& c : cases) {
        LogCapture log;
        Application::GetClientApplication().HandleUnknownCommand(Cmd::Args(c.args));
        std::string expected = "Unknown command \"" + c.args[0] + "\"";
        EXPECT_EQ(log.Has(expected), c.reported) << c.args[0] << ": " << log.Text();
    }
}

TEST(ClientApplication, EventLoopFeedsTheClientState) {
    CL_Init();
    Application::ClientApplication& app = Application::GetClientApplication();
    Sys::SetEventTargets(&app);
    // Mouse movement adds up in the slot that mouseIndex selects: 3 - 1 = 2 across and 4 + 2 = 6
    // down in slot 1, with slot 0 untouched. A joystick event sets its axis to the value it
    // carries.
    cl.mouseIndex = 1;
    Com_QueueEvent(std::make_unique<Sys::MouseEvent>(3, 4));
    Com_QueueEvent(std::make_unique<Sys::MouseEvent>(-1, 2));
    Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(2, 1234));
    Com_EventLoop();
    // The target is global, so it is taken away again before later tests queue events.
    Sys::SetEventTargets(nullptr);
    EXPECT_EQ(cl.mouseDx[1], 2);
    EXPECT_EQ(cl.mouseDy[1], 6);
    EXPECT_EQ(cl.mouseDx[0], 0);
    EXPECT_EQ(cl.joystickAxis[2], 1234);
    EXPECT_EQ(app.ConnectionState(), CA_DISCONNECTED);
}

TEST(ClientApplication, ClientFrameKeepsTime) {
    CL_Init();
    Application::ClientApplication& app = Application::GetClientApplication();
    // The frame count is compared with its value before the two frames, but realtime with a plain
    // 8 + 16 = 24, so CL_Init has to leave realtime at zero. frametime holds the last frame's
    // length and is not a sum.
    int frames = cls.framecount;
    app.ClientFrame(8);
    app.ClientFrame(16);
    EXPECT_EQ(cls.realtime, 24);
    EXPECT_EQ(cls.frametime, 16);
    EXPECT_EQ(cls.framecount, frames + 2);
}

} // namespace
