// The console's resources from the renderer: the glyph sheet, the console
// font, the "white" and "console" materials and the line width, registered
// at each renderer start. Main thread only; the renderer must have started.
#pragma once

#include "engine/renderer/shared/tr_public.h"

struct CL_ConsoleResources {
    qhandle_t charSetShader = 0;
    qhandle_t whiteShader = 0;
    qhandle_t consoleShader = 0;
    // Null while no TrueType font is loaded.
    fontInfo_t* consoleFont = nullptr;
    // Pixels below the baseline the TrueType font reaches (0 with the sheet).
    int consoleFontDescent = 0;
    // On until the TrueType font loads: the console draws with the glyph sheet.
    bool useLegacyConsoleFont = false;
    bool useLegacyConsoleFace = false;
    int lineWidth = 0;
};
const CL_ConsoleResources& CL_GetConsoleResources();

// Registers the font cvars, the glyph sheet, the font named by
// "cl_consoleFont" (a missing file is a warning; the glyph sheet stays),
// the materials and the line width. Needs a started renderer.
void CL_InitConsoleFont();
// Unregisters the console font (before the renderer goes down).
void CL_ReleaseConsoleFont();
// The point size of the console font for a window (integer steps, as the
// font cvars ask).
int CL_ConsoleFontSize(int width, int height, float scaling, int size);
// Forgets them without unregistering (the renderer's fonts went already).
void CL_ForgetConsoleResources();
