// The in-game console: the scroll-back of logged lines wrapped to the line
// width, its layout and drawing through the renderer's export table, its
// input field and keys, and "clear", "condump", "search", "searchDown",
// "grep" and "toggleConsole". Main thread only, but Con_QueueLine, which
// any thread that logs may call.
#pragma once

#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/sys/ConsoleField.h"
#include "engine/sys/Key.h"

struct fontInfo_t;
struct glyphInfo_t;

namespace ClientConsole {

// The scroll-back keeps this many lines, dropping the oldest.
constexpr size_t MAX_LINES = 16384;
// The width used while the screen has none.
constexpr int FALLBACK_WIDTH = 78;

struct Layout {
    int borderWidth = 0, sideBorder = 0, topBorder = 0;
    int horizontalMargin = 0, verticalMargin = 0;
    int topPadding = 0, bottomPadding = 0, horizontalPadding = 0;
    int height = 0, visibleRows = 0;
    float alpha = 1;
};

struct State {
    std::vector<std::string> lines;
    int lineWidth = 0;
    int targetLine = -1;
    float scrollLine = -1;
    int closeMarker = -1;
    bool open = false;
    float fraction = 0;
    Layout layout;
    bool initialised = false;
    bool overstrike = false;
    Console::InputField field;
};
State& GetState();
// Where lines that arrive while the console is closed go besides the
// scroll-back: the client game module's message 10, set by its host.
void SetModuleNotify(void (*notify)(const std::string& line));
// The screen refresh the console asks for after a line is entered outside a
// game; set by the refresh at program start.
void SetScreenRefresh(void (*refresh)());

// The console font's metrics in pixels: the TrueType font registered at
// client start, or the built-in 16 x 16-cell sheet (8 wide, 16 high, no
// descent) while none is loaded.
const fontInfo_t* TrueTypeFont();
// The font's line height in pixels: its record's height less the glyph scale.
int FontPixelHeight(const fontInfo_t* font);
int LineHeight();
int Descent();
// The font's glyph record of a code point, one of a ring of the last 8
// (all zero with the sheet).
const glyphInfo_t& Glyph(int codePoint);
// A character's advance: the glyph's plus "cl_consoleFontKerning".
float CharWidth(int codePoint);
// The advances of the first count UTF-8 characters (count < 0: all).
float TextWidth(const std::string& text, int count = -1);

// Appends a text as it would arrive from the log: colour codes kept,
// newlines start lines, words wrapped at the line width.
void AppendText(const std::string& text);
// Recomputes the line width from a screen width in pixels (cells as wide as 'W'),
// splitting stored lines; false while no width can be computed.
bool CheckResize(int screenWidth);
// The layout of the given screen for the current cvars.
Layout UpdateLayout(int width, int height);
// Empties the scroll-back.
void Clear();
// Lines from the view's bottom line in the direction asked that hold one
// of the words; the first becomes the target line. False without a match.
bool Search(const std::vector<std::string>& words, bool down);

} // namespace ClientConsole

// The log's text for the console; any thread.
void Con_QueueLine(std::string text);
// Makes the console the log's slot-0 target (client start).
void Con_RegisterLogTarget();
// Takes the queued lines into the scroll-back and animates; once per frame.
void Con_ProcessPendingLines(int frameMsec);
void Con_ToggleConsole();
void Con_Close();
void Con_KeyEvent(Keyboard::Key key);
// One code point typed into the client console's field.
void Con_CharEvent(int ch);
// Draws the console for a screen of the given size through the client's
// export table.
void Con_DrawConsole(int width, int height);
// The console commands and the console's key routes.
void Con_Init(void (*addCommand)(const char* name, xcommand_t handler));
// Takes the console's key routes back (client shutdown).
void Con_Shutdown();
