// The renderer's screenshot commands and cvars without a renderer.
#include "engine/renderer/Renderer.h"

#include <gtest/gtest.h>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "support/CommandOutput.h"

namespace {

using TestSupport::RecordingEnv;

// Without an argument, with one name and with two, each command prints the same single line, so
// the check for a renderer comes before the count of arguments. On a started renderer two
// arguments print the usage instead.
TEST(ScreenshotCommands, RefuseWithoutARenderer) {
    const struct {
        const char* name;
        const char* description;
    } cases[] = {
        {"screenshot", "take a screenshot in tga format"},
        {"screenshotJPEG", "take a screenshot in jpg format"},
        {"screenshotPNG", "take a screenshot in png format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Cmd::CommandRecord* record = Cmd::FindCommand(c.name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->description, c.description);
        // Equality, not a bit test: a second flag on the command fails here too.
        EXPECT_EQ(record->cmd->GetFlags(), Cmd::CMD_RENDERER);
        const std::string name = c.name;
        for (const std::string& command : {name, name + " shot", name + " a b"}) {
            // A fresh environment for each run, so the printed lines hold this command's output
            // alone.
            RecordingEnv env;
            Cmd::ExecuteCommand(command, false, &env);
            EXPECT_EQ(env.printed, std::vector<std::string>{"ScreenshotCmd: renderer not initialized"});
        }
    }
}

// The test registers nothing itself, so the cvars have to exist before a renderer starts. Values
// are compared as text, "off" and not "0".
TEST(RendererCvars, DarkPlacesCompatibilityStartsOff) {
    for (const char* name : {"r_dpMaterial", "r_dpBlend", "logs.logLevel.glconfig"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(Cvar::FindCvar(name), nullptr);
    }
    EXPECT_EQ(Cvar::GetValue("r_dpMaterial"), "off");
    EXPECT_EQ(Cvar::GetValue("r_dpBlend"), "off");
    EXPECT_EQ(Cvar::GetValue("logs.logLevel.glconfig"), "notice");
}

} // namespace
