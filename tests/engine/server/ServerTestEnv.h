// A server on our map package with our sgame, for the server's tests: a
// temporary home, the build's packages and modules, the network off, and a
// frame clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/server/GameVM.h"
#include "engine/server/Server.h"
#include "engine/server/ServerLocal.h"
#include "engine/sys/FrameLoop.h"
#include "engine/vm/VMEnvironment.h"
#include "support/CommandOutput.h"
#include "support/Drops.h"
#include "support/TempDir.h"

namespace ServerTest {

class StepClock : public Sys::FrameClock {
public:
    int64_t Milliseconds() override { return now; }
    void Sleep(int msec) override { now += msec; }
    int64_t now = 1000;
};

class ServerEnv : public testing::Test {
protected:
    void SetUp() override {
        TestSupport::SpaceOutDrops();
        FS::SetHomePath(home.Path());
        FS::SetPakSearchPaths({ORVANE_BINARY_DIR "/pkg"});
        FS::RefreshPaks();
        VM::SetLibPath(ORVANE_BINARY_DIR "/game");
        Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
        Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
        // No sockets: the tests run side by side on one machine.
        Cvar_RegisterLegacy("net_enabled", "0", 0);
        Cvar_SetString("net_enabled", "0");
        SV_RegisterCvars();
        // The same banner lines come with every start.
        Cvar::SetValue("logs.suppression.enabled", "0");
        Cvar::SetValue("vm.sgame.type", "3");
        Cvar::SetValue("vm.sgame.logSyscalls", "0");
        Cvar::SetValue("sv_privateClients", "0");
        Cvar_SetString("sv_maxclients", "20");
        NextFrame();
    }
    void TearDown() override {
        SV_Shutdown("test over");
        FS::UnloadAllPaks();
        FS::SetPakSearchPaths({});
        FS::RefreshPaks();
    }

    // A new frame time, so that commands that act once per frame act again.
    void NextFrame() {
        clock.now += 8;
        Sys::RecordFrameTime(clock);
    }

    std::vector<std::string> Run(const std::string& command) { return TestSupport::RunCommand(command); }

    void StartMap() {
        ASSERT_EQ(Run("map plaza"), std::vector<std::string>{});
        ASSERT_TRUE(SV_Running());
        NextFrame();
    }

    // Has the module make the calls of the script and returns its lines.
    std::vector<std::string> Script(const std::string& lines) {
        home.WriteFile("calls.txt", lines);
        Cvar::SetValue("sgame.script", home.Join("calls.txt"));
        return Run("sgame_script");
    }

    TestSupport::TempDir home;
    StepClock clock;
};

} // namespace ServerTest
