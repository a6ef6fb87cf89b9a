// The screen refresh: begin the renderer's frame, let the module draw its
// active frame and its UI frame, draw the console over them, end the frame.
#include "engine/client/cl_scrn.h"

#include <cstdint>

#include "engine/client/Client.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/cl_startup.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/client/screen/cl_console.h"
#include "engine/core/Color.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"

namespace {

bool refreshing = false;

// Clears the flag however the refresh ends (a module's drop leaves through it).
class RefreshGuard {
public:
    RefreshGuard() { refreshing = true; }
    ~RefreshGuard() { refreshing = false; }
    RefreshGuard(const RefreshGuard&) = delete;
    RefreshGuard& operator=(const RefreshGuard&) = delete;
};

void SetColor(float r, float g, float b, float a) {
    Color::Color c{r, g, b, a};
    if (re.SetColor) re.SetColor(&c);
}

bool ConsoleShows() {
    const ClientConsole::State& s = ClientConsole::GetState();
    if (s.open || s.fraction > 0) return true;
    return cls.state == CA_DISCONNECTED && !(cls.keyCatchers & KEYCATCH_CGAME);
}

} // namespace

void SCR_UpdateScreen() {
    if (!CL_ScreenReady() || refreshing || !CL_CGameRunning()) return;
    RefreshGuard guard;
    if (re.BeginFrame) re.BeginFrame();
    const int width = cl_glconfig.windowWidth, height = cl_glconfig.windowHeight;
    // Outside a game the module draws a 4:3 menu: the sides of a wider
    // screen would show whatever the last frame left there.
    if (cls.state != CA_ACTIVE && int64_t(width) * 480 > int64_t(height) * 640) {
        SetColor(0, 0, 0, 1);
        if (re.DrawStretchPic)
            re.DrawStretchPic(0, 0, float(width), float(height), 0, 0, 0, 0, CL_GetConsoleResources().whiteShader);
        SetColor(1, 1, 1, 1);
    }
    if (cls.state < CA_DISCONNECTED || cls.state > CA_ACTIVE) Sys::FatalError("SCR_DrawScreenField: bad cls.state");
    CL_CGameRendering();
    if (ConsoleShows()) Con_DrawConsole(width, height);
    if (!re.EndFrame) return;
    if (Cvar_IntegerValue("com_speeds") != 0) {
        int frontEnd = 0, backEnd = 0;
        re.EndFrame(&frontEnd, &backEnd);
    } else {
        re.EndFrame(nullptr, nullptr);
    }
}

namespace {

// The console shows an entered line at once outside a game.
struct ConsoleRefreshInstaller {
    ConsoleRefreshInstaller() { ClientConsole::SetScreenRefresh(&SCR_UpdateScreen); }
} consoleRefreshInstaller;

} // namespace
