// The renderer seam: never started. Its logger, cvars and screenshot
// commands exist anyway, so scripts and "listCmds" see them.
#include "engine/renderer/Renderer.h"

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Log.h"

namespace Renderer {

namespace {

Log::Logger glconfigLogger("glconfig");

Cvar::Cvar<bool> r_dpMaterial("r_dpMaterial", "Enable DarkPlaces material compatibility", 0, false);
Cvar::Cvar<bool> r_dpBlend("r_dpBlend", "Enable DarkPlaces blend compatibility, process GT0 as GE128", 0, false);

class ScreenshotCmd : public Cmd::StaticCmd {
public:
    // The format is only needed once frames can be read back.
    ScreenshotCmd(std::string name, const char* formatName)
        : StaticCmd(std::move(name), Cmd::CMD_RENDERER, Str::Format("take a screenshot in %s format", formatName)) {}

    void Run(const Cmd::Args&) const override {
        // Without a renderer there is no frame to read back.
        if (!IsStarted()) {
            Print("ScreenshotCmd: renderer not initialized");
            return;
        }
    }
};

ScreenshotCmd screenshotTGA("screenshot", "tga");
ScreenshotCmd screenshotJPEG("screenshotJPEG", "jpg");
ScreenshotCmd screenshotPNG("screenshotPNG", "png");

} // namespace

bool IsStarted() { return false; }

FrameTimes GetFrameTimes() { return {}; }

} // namespace Renderer
