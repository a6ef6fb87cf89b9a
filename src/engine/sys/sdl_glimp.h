// The program's one window and its OpenGL context through SDL2, the display
// modes it offers, and the hand-over of the context between the main thread
// and the render thread. Main thread only unless a function says otherwise;
// everything here runs while no render thread exists, except the hand-over.
#pragma once

#include "engine/core/Log.h"

struct SDL_Window;
struct legacyCvar_t;

// The logger of window, context and driver messages.
const Log::Logger& GLimp_Logger();

struct vidmode_t {
    const char* description;
    int width;
    int height;
    float pixelAspect;
};
constexpr int NUM_VIDEO_MODES = 20;
extern const vidmode_t videoModeTable[NUM_VIDEO_MODES];
// The mode the start falls back on, and the crash-safe mode.
constexpr int FALLBACK_VIDEO_MODE = 3;

// What the window and context start measured.
struct glimpConfig_t {
    int colorBits = 0;
    // What SDL actually gave for the requested sizes.
    int depthBits = 0;
    int stencilBits = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    bool coreProfile = false;
    // The context is OpenGL 3.2 or newer.
    bool openGL3 = false;
};

enum glimpStatus_t : int {
    GLIMP_OK = 0,
    GLIMP_INVALID_MODE = 2,
    GLIMP_OLD_GL = 3,
};

// Starts SDL video when needed and opens the window and context for a mode:
// -2 the desktop size, -1 "r_customwidth" x "r_customheight", 0..19 the
// table. False (logged) when SDL video does not start, the mode is invalid
// or OpenGL is older than 2.1. No video driver, no display, or no context in
// any attempt are fatal errors. Reads the "r_*" window cvars by name.
bool GLimp_SetMode(int mode, bool fullscreen, bool noBorder, glimpConfig_t& config);
// The window and context part of GLimp_SetMode; SDL video must be up.
glimpStatus_t GLW_StartOpenGL(int mode, bool fullscreen, bool noBorder, glimpConfig_t& config);
// Fills "r_availableModes" with the display's modes of the window's pixel
// format and refresh rate, closest to the display's shape first.
void GLimp_DetectAvailableModes();
// The sort order of display modes: true when a sorts before b.
bool GLimp_CompareModes(int aWidth, int aHeight, int bWidth, int bHeight, float displayAspect);
// Body of "minimize".
void GLimp_Minimize();

SDL_Window* GLimp_Window();
// Swaps the window's buffers unless "r_drawBuffer" is "GL_FRONT". Called on
// whichever thread holds the context.
void GLimp_EndFrame();
// Deletes the context, destroys the window and quits SDL video.
void GLimp_Shutdown();
// Quits SDL video (after a failed start); the window and context go first.
void GLimp_QuitVideo();

// Keeps a cvar inside [min, max] (and whole when integral), warning on the
// logger given and setting the corrected text at once, latched or not.
void GLimp_CheckCvarRange(legacyCvar_t* cvar, float minimum, float maximum, bool integral,
                          const Log::Logger& logger);

// ---- Render thread ---------------------------------------------------------

// Runs one handed-over command list on the render thread.
using renderListExecutor_t = void (*)(const void* list);
// Creates the mutex, the two condition variables and the thread "render
// thread" running the hand-over loop with the executor. On a failure the
// half-built machinery is stopped, the notice and "...failed." logged, and
// false returned. The context stays current on the calling thread.
bool GLimp_SpawnRenderThread(renderListExecutor_t executor);
// Stops the render thread (which must be idle) and destroys its objects;
// tolerates missing ones. Afterwards the context is current on no thread.
void GLimp_ShutdownRenderThread();
bool GLimp_RenderThreadExists();
// Releases the context and hands the list (null: stop) to the render thread.
void GLimp_WakeRenderer(const void* list);
// Waits until the render thread is idle; the context stays where it is.
void GLimp_FrontEndSleep();
// Makes the context current on the calling thread.
void GLimp_MakeCurrent();
// True while the render thread executes a list. Any thread.
bool GLimp_RenderThreadBusy();
