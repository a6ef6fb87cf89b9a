// The window, its OpenGL context and the render-thread hand-over, through SDL2.
#include "engine/sys/sdl_glimp.h"

#include <GL/glew.h>
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/sys/System.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace {

Log::Logger glconfigLogger("glconfig");

// The window and context pair that the whole client draws with, both null while no window is up.
// SearchContext fills them in; GLW_StartOpenGL, GLimp_Shutdown and GLimp_QuitVideo destroy them
// and set them back to null, which the null checks elsewhere rely on.
SDL_Window* sdlWindow = nullptr;
SDL_GLContext glContext = nullptr;
// Width over height of the desktop, set by GLW_StartOpenGL before it calls
// GLimp_DetectAvailableModes, whose sort reads it.
float displayAspect = 0.0f;

// The program's 32 x 32 icon: a dark ring around an amber core, made once.
struct WindowIcon {
    uint32_t pixels[32 * 32];
    WindowIcon() {
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // The centre lies between pixels 15 and 16, so the disc is symmetric. Pixel (15,
                // 15) is about 0.71 away and turns amber, (1, 15) is about 14.5 away and turns
                // dark, and (0, 15) at about 15.51 stays fully transparent, as do the corners.
                float dx = x - 15.5f, dy = y - 15.5f;
                float r = std::sqrt(dx * dx + dy * dy);
                uint32_t rgba = 0;
                if (r < 8.0f)
                    rgba = 0xFF1E9CF0; // a b g r
                else if (r < 15.5f)
                    rgba = 0xFF30241C;
                pixels[y * 32 + x] = rgba;
            }
        }
    }
};
// Lives as long as the program, because the SDL surface made from it in GLW_StartOpenGL points at
// these pixels instead of copying them.
const WindowIcon windowIcon;

// Without any display SDL falls back on drivers that show nothing: "dummy"
// has no GL at all, and an "offscreen" window is one nobody sees, so both
// count as no display; "offscreen" serves only when asked for by name.
bool DriverShowsAWindow(const char* driver) {
    if (Q_stricmp(driver, "dummy") == 0) return false;
    if (Q_stricmp(driver, "offscreen") != 0) return true;
    // An unset variable gives null, which counts as not asked for. The match must be on the whole
    // name, though letter case is ignored.
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return asked && Q_stricmp(asked, driver) == 0;
}

// Xlib's own answer to a lost display is exit(), whose handlers then wait
// for the GL driver's threads or free what other threads still use.
int OnDisplayLost(Display* display) { Sys::EndOnLostDisplay(DisplayString(display)); }

// Set again after each window start: SDL and the GL driver may set their
// own.
void WatchDisplayConnection() {
    const char* driver = SDL_GetCurrentVideoDriver();
    // The handler is an Xlib matter, so it is installed just for the x11 driver; under another
    // driver there may be no Xlib connection at all.
    if (driver && Q_stricmp(driver, "x11") == 0) XSetIOErrorHandler(&OnDisplayLost);
}

int IntVar(const char* name) { return Cvar_IntegerValue(name); }
const char* StringVar(const char* name) { return Cvar_StringValue(name); }

// Sets a cvar at once, even when it is latched.
void SetLatchedNow(const char* name, const std::string& value) {
    legacyCvar_t* cvar = Cvar_FindLegacy(name);
    // Remembers which of the two flags the cvar really had, so that line by line the same ones are
    // removed and put back. A latched cvar would hold the new value back until later, so the flags
    // must be off before the set. An unknown name gives 0 and is simply set.
    int held = cvar ? cvar->flags & (CVAR_LATCH | CVAR_CHEAT) : 0;
    if (held) Cvar::ClearFlags(name, held);
    Cvar_SetString(name, value.c_str());
    if (held) Cvar::AddFlags(name, held);
}

// One combination to ask SDL for: a core or compatibility profile, the total colour depth, and the
// bits for each of red, green and blue.
struct ContextAttempt {
    bool core;
    int colorBits;
    int channelBits;
};
// The order is the order of preference, since the first attempt that yields a context wins: 24-bit
// colour before 16-bit, and core before compatibility at the same depth.
constexpr ContextAttempt contextAttempts[] = {
    {true, 24, 8},
    {false, 24, 8},
    {true, 16, 4},
    {false, 16, 4},
};

// Turns the version cvars into one that suits the profile, raising what is too low. Core profiles
// exist from OpenGL 3.2 on, so a core request for 2.1 becomes 3.2 while 4.5 stays. Without core
// the floor is 2.1, the least GLW_StartOpenGL accepts, so 1.4 and 2.0 both become 2.1.
void ContextVersion(bool core, int& major, int& minor) {
    major = IntVar("r_glMajorVersion");
    minor = IntVar("r_glMinorVersion");
    if (core) {
        if (major < 3 || (major == 3 && minor < 2)) {
            major = 3;
            minor = 2;
        }
        return;
    }
    if (major < 2 || (major == 2 && minor <= 0)) {
        major = 2;
        minor = 1;
    }
}

// One pass over the four attempts. True when a context was made.
bool SearchContext(int x, int y, Uint32 flags, SDL_Surface* icon, int requestedColorBits, int depthBits,
                   bool glewHasCore, glimpConfig_t& config) {
    const char* profile = StringVar("r_glProfile");
    for (const ContextAttempt& attempt : contextAttempts) {
        // Attempts deeper than the requested colour are passed over: a request for 16 leaves just
        // the two 16-bit ones.
        if (attempt.colorBits > requestedColorBits) continue;
        // "compat" rules out the core attempts and "core" the others; any other value of
        // r_glProfile leaves both kinds open. Core is also skipped when the GLEW in use is too old
        // to support it.
        if (attempt.core && (Q_stricmp(profile, "compat") == 0 || !glewHasCore)) continue;
        if (!attempt.core && Q_stricmp(profile, "core") == 0) continue;

        // SDL reads these attributes when it creates the window and the context, so they have to
        // be set before both calls below.
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, attempt.channelBits);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, attempt.channelBits);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, attempt.channelBits);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthBits);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, IntVar("r_stencilbits"));
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, IntVar("r_glAllowSoftware") != 0 ? 0 : 1);
        int major, minor;
        ContextVersion(attempt.core, major, minor);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                            attempt.core ? SDL_GL_CONTEXT_PROFILE_CORE : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, IntVar("r_glDebugProfile") != 0 ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);

        // A window left from an earlier attempt whose context failed is used again; a new one is
        // made just when there is none.
        if (!sdlWindow) {
            sdlWindow = SDL_CreateWindow("Korvessa", x, y, config.windowWidth, config.windowHeight, flags);
            if (!sdlWindow) {
                glconfigLogger.Warn("SDL_CreateWindow failed: %s\n", SDL_GetError());
                continue;
            }
        }
        if (icon) SDL_SetWindowIcon(sdlWindow, icon);
        glContext = SDL_GL_CreateContext(sdlWindow);
        if (!glContext) {
            glconfigLogger.Warn("SDL_GL_CreateContext failed: %s\n", SDL_GetError());
            // The window is kept for the next attempt, which then tries another kind of context on
            // it.
            continue;
        }
        // The swap interval belongs to the current context, and SDL_GL_CreateContext has just made
        // the new one current in this thread.
        SDL_GL_SetSwapInterval(IntVar("r_swapInterval"));
        // Clears and swaps once, so that the new window shows a plain dark grey instead of
        // undefined contents while the renderer loads.
        glClearColor(0.08f, 0.08f, 0.08f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        GLimp_EndFrame();

        // Report what SDL gave, which may differ from what was asked.
        int gotDepth = 0, gotStencil = 0;
        SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &gotDepth);
        SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &gotStencil);
        // These fields change just on success. Depth and stencil are what SDL reports, whereas
        // colorBits is the figure of the attempt, not a measured one.
        config.coreProfile = attempt.core;
        config.colorBits = attempt.colorBits;
        config.depthBits = gotDepth;
        config.stencilBits = gotStencil;
        glconfigLogger.Notice("Using %d Color bits, %d depth, %d stencil display.", config.colorBits,
                              config.depthBits, config.stencilBits);
        return true;
    }
    return false;
}

} // namespace

// Gives code outside this file the same "glconfig" logger, so that its messages appear under one
// name.
const Log::Logger& GLimp_Logger() { return glconfigLogger; }

// Indexed directly by the mode number in GLW_StartOpenGL: mode 3 is 640x480. Inserting or moving
// an entry therefore changes what a stored mode number means; a new one belongs at the end,
// together with a larger NUM_VIDEO_MODES.
const vidmode_t videoModeTable[NUM_VIDEO_MODES] = {
    {" 320x240", 320, 240, 1.0f},
    {" 400x300", 400, 300, 1.0f},
    {" 512x384", 512, 384, 1.0f},
    {" 640x480", 640, 480, 1.0f},
    {" 800x600", 800, 600, 1.0f},
    {" 960x720", 960, 720, 1.0f},
    {"1024x768", 1024, 768, 1.0f},
    {"1152x864", 1152, 864, 1.0f},
    {"1280x720  (16:9)", 1280, 720, 1.0f},
    {"1280x768  (16:10)", 1280, 768, 1.0f},
    {"1280x800  (16:10)", 1280, 800, 1.0f},
    {"1280x1024", 1280, 1024, 1.0f},
    {"1360x768  (16:9)", 1360, 768, 1.0f},
    {"1440x900  (16:10)", 1440, 900, 1.0f},
    {"1680x1050 (16:10)", 1680, 1050, 1.0f},
    {"1600x1200", 1600, 1200, 1.0f},
    {"1920x1080 (16:9)", 1920, 1080, 1.0f},
    {"1920x1200 (16:10)", 1920, 1200, 1.0f},
    {"2048x1536", 2048, 1536, 1.0f},
    {"2560x1600 (16:10)", 2560, 1600, 1.0f},
};

// Corrects a cvar in place, with a warning, and does nothing for null. A fraction is replaced by
// the cvar's integer first, and the range is tested on the value after that. With two displays the
// range for r_displayIndex is 0 to 1, so a value of 5 is set to 1. The writes go through
// SetLatchedNow so that they take effect even on a latched cvar.
void GLimp_CheckCvarRange(legacyCvar_t* cvar, float minimum, float maximum, bool integral,
                          const Log::Logger& logger) {
    if (!cvar) return;
    if (integral && cvar->value != static_cast<float>(cvar->integer)) {
        logger.Warn("cvar '%s' must be integral (%f)", cvar->name, cvar->value);
        SetLatchedNow(cvar->name, Str::Format("%d", cvar->integer));
    }
    if (cvar->value < minimum) {
        logger.Warn("cvar '%s' out of range (%f < %f)", cvar->name, cvar->value, minimum);
        SetLatchedNow(cvar->name, Str::Format("%f", minimum));
    } else if (cvar->value > maximum) {
        logger.Warn("cvar '%s' out of range (%f > %f)", cvar->name, cvar->value, maximum);
        SetLatchedNow(cvar->name, Str::Format("%f", maximum));
    }
}

// Sorts the modes closest to the given aspect first, and smaller areas first among equals. For an
// aspect of 1.778, 1920x1080 comes before 1280x1024, whose ratio of 1.25 is 0.528 off; 1280x720
// comes before 1920x1080, as both ratios match and its area is smaller. Heights must not be zero.
bool GLimp_CompareModes(int aWidth, int aHeight, int bWidth, int bHeight, float aspect) {
    float da = std::fabs(static_cast<float>(aWidth) / aHeight - aspect);
    float db = std::fabs(static_cast<float>(bWidth) / bHeight - aspect);
    // Differences of up to 0.001 count as the same aspect, which absorbs rounding in the float
    // divisions and lets the area decide.
    if (da - db > 0.001f) return false;
    if (da - db < -0.001f) return true;
    // The products are taken in 64 bits so that large sizes cannot overflow an int.
    return static_cast<int64_t>(aWidth) * aHeight < static_cast<int64_t>(bWidth) * bHeight;
}

// Builds the list in r_availableModes from the modes of the display the window is on, so it needs
// a window and runs after one is made. When it returns early, the cvar keeps the value it had.
void GLimp_DetectAvailableModes() {
    constexpr size_t MAX_TEXT = 1024;
    constexpr size_t MAX_MODES = 128;
    if (!sdlWindow) return;
    int display = SDL_GetWindowDisplayIndex(sdlWindow);
    SDL_DisplayMode windowMode;
    if (display < 0 || SDL_GetWindowDisplayMode(sdlWindow, &windowMode) < 0) {
        glconfigLogger.Warn("Couldn't get window display mode: %s", SDL_GetError());
        return;
    }
    std::vector<SDL_DisplayMode> modes;
    // A negative count, SDL's sign of failure, makes the loop run zero times, and the empty text
    // then leaves the cvar alone.
    int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count && modes.size() < MAX_MODES; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) < 0) continue;
        // A mode without a size means there is no fixed list to offer. This test also keeps zero
        // heights away from the division in GLimp_CompareModes.
        if (!mode.w || !mode.h) {
            glconfigLogger.Notice("Display supports any resolution");
            return;
        }
        // Keeps the modes with the window's own pixel format and refresh rate; otherwise the same
        // size would be listed once for each rate.
        if (mode.format == windowMode.format && mode.refresh_rate == windowMode.refresh_rate) modes.push_back(mode);
    }
    if (modes.size() > 1) {
        std::stable_sort(modes.begin(), modes.end(), [](const SDL_DisplayMode& a, const SDL_DisplayMode& b) {
            return GLimp_CompareModes(a.w, a.h, b.w, b.h, displayAspect);
        });
    }
    std::string text;
    for (const SDL_DisplayMode& mode : modes) {
        std::string entry = Str::Format("%ux%u ", static_cast<unsigned>(mode.w), static_cast<unsigned>(mode.h));
        // Keeps the text below 1024 characters, so the subtraction cannot wrap round. With 1020
        // characters used, 4 are left and the 10 of "1920x1080 " do not fit. The loop goes on
        // after a skipped mode, since a shorter one may still fit.
        if (entry.size() < MAX_TEXT - text.size()) {
            text += entry;
        } else {
            glconfigLogger.Warn("Skipping mode %ux%u, buffer too small", static_cast<unsigned>(mode.w),
                                static_cast<unsigned>(mode.h));
        }
    }
    if (text.empty()) return;
    glconfigLogger.Notice("Available modes: '%s'", text);
    Cvar_SetString("r_availableModes", text.c_str());
}

// Works out the size, replaces any existing window and context with new ones, loads the GL entry
// points and checks the version. SDL's video must already be running, which GLimp_SetMode sees to.
// An invalid mode is refused before anything is destroyed, so the old window then stays.
glimpStatus_t GLW_StartOpenGL(int mode, bool fullscreen, bool noBorder, glimpConfig_t& config) {
    glconfigLogger.Notice("Initializing OpenGL display");

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    if (IntVar("r_allowResize") != 0) flags |= SDL_WINDOW_RESIZABLE;
    int displayIndex = IntVar("r_displayIndex");
    int x = IntVar("r_centerWindow") != 0 ? SDL_WINDOWPOS_CENTERED_DISPLAY(displayIndex)
                                           : SDL_WINDOWPOS_UNDEFINED_DISPLAY(displayIndex);
    // The SDL position macros give a special value that names the display, not a coordinate, and
    // the same value serves for both axes.
    int y = x;

    // The surface borrows the pixels of windowIcon and has to be freed on each way out. Rows are
    // 128 bytes, and red is the lowest byte: 0xFF1E9CF0 is red F0, green 9C, blue 1E and opaque.
    SDL_Surface* icon = SDL_CreateRGBSurfaceFrom(const_cast<uint32_t*>(windowIcon.pixels), 32, 32, 32, 32 * 4,
                                                 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);

    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(displayIndex, &desktop) == 0 && desktop.h > 0) {
        displayAspect = static_cast<float>(desktop.w) / desktop.h;
        glconfigLogger.Notice("Display aspect: %.3f", displayAspect);
    } else {
        glconfigLogger.Notice("Cannot determine display aspect (%s), assuming 1.333", SDL_GetError());
        displayAspect = 1.333f;
        // A height of zero is the mark for an unknown desktop that mode -2 tests below.
        desktop.w = desktop.h = 0;
    }

    glconfigLogger.Notice("...setting mode %d:", mode);
    // Mode -2 takes the size of the desktop, -1 the custom size from the cvars, and 0 upwards an
    // entry of videoModeTable.
    if (mode == -2) {
        if (desktop.h <= 0) {
            config.windowWidth = 640;
            config.windowHeight = 480;
            glconfigLogger.Notice("Cannot determine display resolution, assuming 640x480");
        } else {
            config.windowWidth = desktop.w;
            config.windowHeight = desktop.h;
        }
    } else if (mode == -1) {
        config.windowWidth = IntVar("r_customwidth");
        config.windowHeight = IntVar("r_customheight");
    } else if (mode >= 0 && mode < NUM_VIDEO_MODES) {
        config.windowWidth = videoModeTable[mode].width;
        config.windowHeight = videoModeTable[mode].height;
    } else {
        glconfigLogger.Notice(" invalid mode");
        if (icon) SDL_FreeSurface(icon);
        return GLIMP_INVALID_MODE;
    }
    glconfigLogger.Notice(" %d %d", config.windowWidth, config.windowHeight);
    // Records the size really chosen, whatever the mode, so that the two cvars match the window; a
    // later switch to mode -1 starts from this size.
    SetLatchedNow("r_customwidth", Str::Format("%d", config.windowWidth));
    SetLatchedNow("r_customheight", Str::Format("%d", config.windowHeight));

    int glewMajor = 0, glewMinor = 0, glewPatch = 0;
    // Asks the GLEW library in use for its version, which works before glewInit. The answer is
    // needed now, since it decides whether core profiles may be tried.
    std::sscanf(reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)), "%d.%d.%d", &glewMajor, &glewMinor,
                &glewPatch);
    bool glewHasCore = glewMajor >= 2;
    if (!glewHasCore) glconfigLogger.Warn("GLEW version < 2.0.0 doesn't support GL core profiles");

    // The context goes before the window it draws to, and both pointers must be null afterwards,
    // or SearchContext would take the old window for its own.
    if (glContext) {
        SDL_GL_DeleteContext(glContext);
        glContext = nullptr;
    }
    if (sdlWindow) {
        // Overwrites the position chosen above, so that the new window opens where the old one
        // stood.
        SDL_GetWindowPosition(sdlWindow, &x, &y);
        glconfigLogger.Debug("Existing window at %dx%d before being destroyed", x, y);
        SDL_DestroyWindow(sdlWindow);
        sdlWindow = nullptr;
    }
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    if (noBorder) flags |= SDL_WINDOW_BORDERLESS;
    int colorBits = IntVar("r_colorbits");
    // Zero and anything from 32 up become 24, which opens all four attempts to the search.
    int requestedColorBits = colorBits != 0 && colorBits <= 31 ? colorBits : 24;
    int depthBits = IntVar("r_depthbits") != 0 ? IntVar("r_depthbits") : 24;

    bool found = SearchContext(x, y, flags, icon, requestedColorBits, depthBits, glewHasCore, config);
    legacyCvar_t* multisample = Cvar_FindLegacy("r_ext_multisample");
    if (!found && multisample && multisample->integer != 0) {
        multisample->integer = 0;
        found = SearchContext(x, y, flags, icon, requestedColorBits, depthBits, glewHasCore, config);
    }
    if (icon) SDL_FreeSurface(icon);
    WatchDisplayConnection();

    // Makes GLEW load the entry points it can find even when the driver's extension list does not
    // name them; older GLEW versions need this with a core profile. It must be set before
    // glewInit.
    glewExperimental = GL_TRUE;
    GLenum glewResult = glewInit();
    // GLEW's GLX part fails without a GLX display (another window system);
    // the GL entry points are loaded all the same.
    if (glewResult != GLEW_OK && glewResult != GLEW_ERROR_NO_GLX_DISPLAY) {
        Sys::FatalError("GLW_StartOpenGL() - could not load OpenGL subsystem: %s",
                        reinterpret_cast<const char*>(glewGetErrorString(glewResult)));
    }
    glconfigLogger.Notice("Using GLEW %s", reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)));

    int glMajor = 0, glMinor = 0;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // Reads just the leading "major.minor" of the version text. Without a text both stay 0, and
    // the test below reports the GL as too old.
    if (version) std::sscanf(version, "%d.%d", &glMajor, &glMinor);
    if (glMajor < 2 || (glMajor == 2 && glMinor < 1)) return GLIMP_OLD_GL;
    // Starts at 3.2, where core profiles begin, so a 3.1 context counts as GL 2.x here.
    config.openGL3 = glMajor > 3 || (glMajor == 3 && glMinor >= 2);
    glconfigLogger.Notice(config.openGL3 ? "Using enhanced (GL3) Renderer in GL 3.x mode..."
                                         : "Using enhanced (GL3) Renderer in GL 2.x mode...");

    GLimp_DetectAvailableModes();
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    glconfigLogger.Notice("GL_RENDERER: %s", renderer ? renderer : "");
    return GLIMP_OK;
}

// Starts SDL's video on the first call and later calls reuse it. It then corrects the cvars that
// GLW_StartOpenGL reads and turns its status into true or false. No usable display gives false,
// while a missing driver or an empty display list is fatal.
bool GLimp_SetMode(int mode, bool fullscreen, bool noBorder, glimpConfig_t& config) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_version linked;
        SDL_GetVersion(&linked);
        glconfigLogger.Notice("SDL_Init( SDL_INIT_VIDEO )... ");
        glconfigLogger.Notice("Using SDL Version %u.%u.%u", linked.major, linked.minor, linked.patch);
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0) {
            glconfigLogger.Notice("SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) FAILED (%s)", SDL_GetError());
            return false;
        }
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver) Sys::FatalError("No video driver initialized\n");
        if (!DriverShowsAWindow(driver)) {
            glconfigLogger.Notice("SDL fell back on its \"%s\" video driver: there is no display", driver);
            // Undoes the start, so that SDL_WasInit is false again and a later call begins afresh
            // instead of going on with a driver that shows nothing.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return false;
        }
        glconfigLogger.Notice("SDL using driver \"%s\"", driver);
        Cvar_SetString("r_sdlDriver", driver);
        WatchDisplayConnection();
    }
    int displays = SDL_GetNumVideoDisplays();
    if (displays <= 0) Sys::FatalError("SDL_GetNumVideoDisplays FAILED (%s)\n", SDL_GetError());
    // Must come before GLW_StartOpenGL, which passes r_displayIndex straight to SDL. With three
    // displays the highest index is 2.
    GLimp_CheckCvarRange(Cvar_FindLegacy("r_displayIndex"), 0, displays - 1, true, glconfigLogger);

    if (fullscreen && IntVar("in_nograb") != 0) {
        glconfigLogger.Notice("Fullscreen not allowed with in_nograb 1");
        Cvar_SetString("r_fullscreen", "0");
        // Leaves the flag clear, so that code watching it does not take this forced write for a
        // new request to change the mode.
        if (legacyCvar_t* cvar = Cvar_FindLegacy("r_fullscreen")) cvar->modified = false;
        fullscreen = false;
    }

    switch (GLW_StartOpenGL(mode, fullscreen, noBorder, config)) {
    case GLIMP_INVALID_MODE:
        glconfigLogger.Notice("...WARNING: could not set the given mode (%d)", mode);
        return false;
    case GLIMP_OLD_GL:
        glconfigLogger.Notice("...WARNING: OpenGL too old");
        return false;
    case GLIMP_OK: break;
    }
    return true;
}

void GLimp_Minimize() {
    if (sdlWindow) SDL_MinimizeWindow(sdlWindow);
}

// Null before the first window and after shutdown. The window stays owned here, and a mode change
// replaces it, so callers should not keep the pointer.
SDL_Window* GLimp_Window() { return sdlWindow; }

// With r_drawBuffer set to GL_FRONT the drawing goes straight to the visible buffer, so there is
// nothing to swap.
void GLimp_EndFrame() {
    if (Q_stricmp(StringVar("r_drawBuffer"), "GL_FRONT") == 0) return;
    if (sdlWindow) SDL_GL_SwapWindow(sdlWindow);
}

void GLimp_Shutdown() {
    if (glContext) {
        // Detaches the context from this thread before it is deleted. GLimp_QuitVideo then finds
        // both pointers null and just ends SDL's video.
        SDL_GL_MakeCurrent(sdlWindow, nullptr);
        SDL_GL_DeleteContext(glContext);
        glContext = nullptr;
    }
    if (sdlWindow) {
        SDL_DestroyWindow(sdlWindow);
        sdlWindow = nullptr;
    }
    GLimp_QuitVideo();
}

void GLimp_QuitVideo() {
    if (glContext || sdlWindow) {
        // Quitting video destroys the window under us: forget both first.
        if (glContext) SDL_GL_DeleteContext(glContext);
        if (sdlWindow) SDL_DestroyWindow(sdlWindow);
        glContext = nullptr;
        sdlWindow = nullptr;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- Render thread ---------------------------------------------------------

namespace {

SDL_Thread* renderThread = nullptr;
// Set before the thread is created, since the thread reads it as soon as it starts.
renderListExecutor_t renderThreadFunction = nullptr;
// Guards pendingCommandList and commandListReady, the two variables through which the threads hand
// over work.
SDL_mutex* smpMutex = nullptr;
SDL_cond* renderCommandsEvent = nullptr;
SDL_cond* renderCompletedEvent = nullptr;
// Non-null means the render thread still has work. It stays set while the list runs and is cleared
// when the thread turns idle, which is what GLimp_FrontEndSleep waits for.
const void* pendingCommandList = nullptr;
// Says that something was handed over. The pointer alone cannot, because a null list is a message
// too: the order to stop.
bool commandListReady = false;
// True just while a list is being executed. It is atomic because it is read without the mutex.
std::atomic<bool> renderThreadBusy{false};

// Frees the context from the calling thread. A GL context can be current in one thread at a time,
// so each side lets go before the other takes it.
void ReleaseContext() { SDL_GL_MakeCurrent(sdlWindow, nullptr); }

// The render thread's loop: idle until a list comes, run it, repeat; a null
// list stops it with the context current here.
void RB_RenderThread(renderListExecutor_t execute) {
    for (;;) {
        // Has to come before the signal below: once the front end wakes, it may make the context
        // current itself.
        ReleaseContext();
        SDL_LockMutex(smpMutex);
        pendingCommandList = nullptr;
        commandListReady = false;
        SDL_CondSignal(renderCompletedEvent);
        while (!commandListReady) SDL_CondWait(renderCommandsEvent, smpMutex);
        // Copied under the mutex. pendingCommandList itself stays set, so the front end goes on
        // waiting until this list is done.
        const void* list = pendingCommandList;
        SDL_UnlockMutex(smpMutex);
        GLimp_MakeCurrent();
        if (!list) return;
        renderThreadBusy = true;
        execute(list);
        renderThreadBusy = false;
    }
}

int GLimp_RenderThreadEntry(void*) {
    glconfigLogger.Notice("Render thread starting\n");
    RB_RenderThread(renderThreadFunction);
    // Lets go of the context that the loop left current here, so that the main thread can take it
    // once this one has ended.
    ReleaseContext();
    glconfigLogger.Notice("Render thread terminating\n");
    return 0;
}

} // namespace

// Creates the mutex, the two conditions and the thread, and returns once the thread is idle. The
// first step that fails picks the message, and the shutdown then frees whatever was made before
// it. The executor runs on the new thread with the context current there.
bool GLimp_SpawnRenderThread(renderListExecutor_t executor) {
    const char* failure = nullptr;
    if (!(smpMutex = SDL_CreateMutex())) {
        failure = "smpMutex creation failed: %s\n";
    } else if (!(renderCommandsEvent = SDL_CreateCond())) {
        failure = "renderCommandsEvent creation failed: %s\n";
    } else if (!(renderCompletedEvent = SDL_CreateCond())) {
        failure = "renderCompletedEvent creation failed: %s\n";
    } else {
        renderThreadFunction = executor;
        // Busy until the thread first reaches its wait: a list (or the stop)
        // handed over before that would be cleared by its first idle step and
        // lost, and the thread would then wait for ever.
        static const char notYetIdle = 0;
        // Any non-null address will do: the thread overwrites it with null before it looks at a
        // list, so it is not read as one.
        pendingCommandList = &notYetIdle;
        commandListReady = false;
        renderThread = SDL_CreateThread(&GLimp_RenderThreadEntry, "render thread", nullptr);
        if (!renderThread) {
            pendingCommandList = nullptr;
            failure = "SDL_CreateThread() returned %s";
        } else {
            GLimp_FrontEndSleep();
        }
    }
    if (!failure) {
        Log::Notice("...succeeded.");
        return true;
    }
    glconfigLogger.Notice(failure, SDL_GetError());
    GLimp_ShutdownRenderThread();
    Log::Notice("...failed.");
    return false;
}

// Sends the null list, waits for the thread to end and only then destroys the mutex and conditions
// it uses. Each part is tested for null, so it also cleans up after a half-finished start and may
// be called twice.
void GLimp_ShutdownRenderThread() {
    if (renderThread) {
        GLimp_WakeRenderer(nullptr);
        SDL_WaitThread(renderThread, nullptr);
        renderThread = nullptr;
    }
    if (smpMutex) SDL_DestroyMutex(smpMutex);
    if (renderCommandsEvent) SDL_DestroyCond(renderCommandsEvent);
    if (renderCompletedEvent) SDL_DestroyCond(renderCompletedEvent);
    smpMutex = nullptr;
    renderCommandsEvent = nullptr;
    renderCompletedEvent = nullptr;
    renderThreadFunction = nullptr;
}

bool GLimp_RenderThreadExists() { return renderThread != nullptr; }

// Hands a list, or null to stop, to the render thread and gives up the caller's context first so
// that the thread can take it. The thread must be idle, as it is after GLimp_FrontEndSleep:
// turning idle clears both variables, so a list passed while another runs would be lost.
void GLimp_WakeRenderer(const void* list) {
    ReleaseContext();
    SDL_LockMutex(smpMutex);
    pendingCommandList = list;
    commandListReady = true;
    SDL_CondSignal(renderCommandsEvent);
    SDL_UnlockMutex(smpMutex);
}

// Waits until the render thread has finished its list and released the context. It does not take
// the context; a caller that wants to draw calls GLimp_MakeCurrent next. Without a render thread
// there is no mutex, and it returns at once.
void GLimp_FrontEndSleep() {
    if (!smpMutex) return;
    SDL_LockMutex(smpMutex);
    while (pendingCommandList) SDL_CondWait(renderCompletedEvent, smpMutex);
    SDL_UnlockMutex(smpMutex);
}

void GLimp_MakeCurrent() {
    if (sdlWindow && glContext) SDL_GL_MakeCurrent(sdlWindow, glContext);
}

bool GLimp_RenderThreadBusy() { return renderThreadBusy; }
