// The console's resources from the renderer at each start.
#include "engine/client/screen/ConsoleResources.h"

#include <algorithm>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/materials/tr_font.h"

namespace {

// Loads what the console needs for drawing and keeps it in one record that other code reads
// through CL_GetConsoleResources. CL_InitConsoleFont fills the record after a renderer start, and
// a nonzero charSetShader marks it as filled. The record must be emptied by CL_ReleaseConsoleFont
// or CL_ForgetConsoleResources before a later start can fill it again.
CL_ConsoleResources resources;

// The face's descender in 26.6 pixels, as whole pixels below the baseline.
int FontDescent(const fontInfo_t* font) {
    const auto* face = static_cast<const FT_FaceRec*>(font->face);
    if (!face || !face->size) return 0;
    // FreeType gives the descender as a negative number below the baseline: -250 becomes 250 >> 6
    // = 3, the part pixel dropped.
    return std::max(0, static_cast<int>(-face->size->metrics.descender >> 6));
}

} // namespace

const CL_ConsoleResources& CL_GetConsoleResources() { return resources; }

int CL_ConsoleFontSize(int width, int height, float scaling, int size) {
    if (scaling == 0) return size;
    // Scaling acts as a switch: any nonzero value gives the same result. Both divisions cut:
    // 1366x768 at size 16 gives 768 / 90 = 8, then 8 * 16 / 12 = 10.
    return ((std::min(width, height) / 90) * size) / 12;
}

void CL_InitConsoleFont() {
    // Once per renderer start: a second call would register the font again.
    if (!re.RegisterShader || resources.charSetShader) return;
    Cvar_RegisterLegacy("cl_consoleFont", "fonts/unifont.ttf", CVAR_LATCH);
    Cvar_RegisterLegacy("cl_consoleFontSize", "16", CVAR_LATCH);
    Cvar_RegisterLegacy("cl_consoleFontScaling", "1", CVAR_LATCH);

    resources.charSetShader = re.RegisterShader("gfx/2d/bigchars", 0);
    // Set before the font is tried, so a missing file or a failed registration leaves the console
    // on the glyph sheet.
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
    // The font must be unregistered while its pointer is still held; the next line wipes it.
    if (resources.consoleFont && re.UnregisterFont) re.UnregisterFont(resources.consoleFont);
    resources = CL_ConsoleResources{};
}

void CL_ForgetConsoleResources() { resources = CL_ConsoleResources{}; }
