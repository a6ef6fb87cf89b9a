// The renderer as the main loop sees it, and the screenshot commands that
// exist from static initialisation.
#include "engine/renderer/Renderer.h"

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Log.h"
#include "engine/renderer/tr_local.h"

namespace Renderer {

namespace {

Cvar::Cvar<bool> r_dpMaterial("r_dpMaterial", "Enable DarkPlaces material compatibility", 0, false);
Cvar::Cvar<bool> r_dpBlend("r_dpBlend", "Enable DarkPlaces blend compatibility, process GT0 as GE128", 0, false);

class ScreenshotCmd : public Cmd::StaticCmd {
public:
    // The format is only needed once frames can be read back.
    ScreenshotCmd(std::string name, const char* formatName)
        : StaticCmd(std::move(name), Cmd::CMD_RENDERER, Str::Format("take a screenshot in %s format", formatName)) {}

    void Run(const Cmd::Args&) const override {
        if (!IsStarted()) {
            Print("ScreenshotCmd: renderer not initialized");
            return;
        }
        // Reading frames back comes with the render command queue.
        Print("ScreenshotCmd: screenshots are not available in this build of the renderer");
    }
};

ScreenshotCmd screenshotTGA("screenshot", "tga");
ScreenshotCmd screenshotJPEG("screenshotJPEG", "jpg");
ScreenshotCmd screenshotPNG("screenshotPNG", "png");

} // namespace

bool IsStarted() { return tr.registered; }

FrameTimes GetFrameTimes() { return {}; }

} // namespace Renderer
