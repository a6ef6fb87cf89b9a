// The console's resources from the renderer at client start, and "clientinfo".
#include "engine/client/cl_startup.h"

#include <algorithm>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/audio/SoundRequests.h"
#include "engine/client/Client.h"
#include "engine/client/ClientHooks.h"
#include "engine/client/cl_avi.h"
#include "engine/client/cl_main.h"
#include "engine/client/ClientRenderer.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Hunk.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/materials/tr_font.h"

namespace {

CL_ConsoleResources resources;

// The face's descender in 26.6 pixels, as whole pixels below the baseline.
int FontDescent(const fontInfo_t* font) {
    const auto* face = static_cast<const FT_FaceRec*>(font->face);
    if (!face || !face->size) return 0;
    return std::max(0, static_cast<int>(-face->size->metrics.descender >> 6));
}

} // namespace

const CL_ConsoleResources& CL_GetConsoleResources() { return resources; }

int CL_ConsoleFontSize(int width, int height, float scaling, int size) {
    if (scaling == 0) return size;
    return ((std::min(width, height) / 90) * size) / 12;
}

void CL_InitConsoleFont() {
    // Once per renderer start: a second call would register the font again.
    if (!re.RegisterShader || resources.charSetShader) return;
    Cvar_RegisterLegacy("cl_consoleFont", "fonts/unifont.ttf", CVAR_LATCH);
    Cvar_RegisterLegacy("cl_consoleFontSize", "16", CVAR_LATCH);
    Cvar_RegisterLegacy("cl_consoleFontScaling", "1", CVAR_LATCH);

    resources.charSetShader = re.RegisterShader("gfx/2d/bigchars", 0);
    resources.useLegacyConsoleFont = true;
    resources.useLegacyConsoleFace = true;

    std::string fontName = Cvar_StringValue("cl_consoleFont");
    if (!fontName.empty()) {
        fileHandle_t file = 0;
        if (FS_FOpenFileRead(fontName.c_str(), &file) < 0 || !file) {
            Log::Warn("Font file '%s' not found", fontName);
        } else {
            int size = CL_ConsoleFontSize(cl_glconfig.windowWidth, cl_glconfig.windowHeight,
                                          Cvar_FloatValue("cl_consoleFontScaling"),
                                          Cvar_IntegerValue("cl_consoleFontSize"));
            fontInfo_t* font = re.RegisterFont ? re.RegisterFont(fontName.c_str(), nullptr, size) : nullptr;
            if (font) {
                resources.consoleFont = font;
                resources.useLegacyConsoleFont = false;
                resources.consoleFontDescent = FontDescent(font);
            }
        }
        // Opened only to learn that the file exists.
        if (file) FS_FCloseFile(file);
    }

    resources.whiteShader = re.RegisterShader("white", 1);
    resources.consoleShader = re.RegisterShader("console", 0);
    resources.lineWidth = cl_glconfig.windowWidth / 8 - 2;
}

void CL_ReleaseConsoleFont() {
    if (resources.consoleFont && re.UnregisterFont) re.UnregisterFont(resources.consoleFont);
    resources = CL_ConsoleResources{};
}

void CL_PrintClientInfo_f() {
    Cmd::Print("--------- Client Information ---------");
    Cmd::Print("state: %s", std::to_string(cls.state));
    Cmd::Print("Server: %s", cls.servername);
    Cmd::Print("User info settings:");
    Info_Print(Cvar_InfoString(CVAR_USERINFO, false));
    Cmd::Print("--------------------------------------");
}

void CL_VideoRestart_f() {
    const Client::Hooks& hooks = Client::GetHooks();
    if (CL_VideoRecording()) CL_CloseVideoCapture();
    Audio::StopAllSounds();
    if (hooks.shutdownCGame) hooks.shutdownCGame();
    // Every font goes, the console's with them.
    if (re.UnregisterFont) re.UnregisterFont(nullptr);
    resources = CL_ConsoleResources{};
    if (hooks.shutdownRenderer) hooks.shutdownRenderer(true);
    if (Hunk::GetStats().initialized) Hunk_Clear();
    CL_StartClientSubsystems();
    const CL_ConnectionHooks& connection = CL_GetConnectionHooks();
    if (cls.state > CA_CONNECTED && connection.initCGame) connection.initCGame();
}

void CL_ApplyRecommendedPreset_f() {
    legacyCvar_t* quality = Cvar_RegisterLegacy("r_highQualityVideo", "1", 0);
    if (quality && quality->integer != 0) {
        Log::Notice("Found high quality video and slow CPU\n");
        Cmd::AppendCommandText("preset preset_fast.cfg");
        return;
    }
    Log::Notice("Found low quality video and slow CPU\n");
    Cmd::AppendCommandText("preset preset_fastest.cfg");
}
