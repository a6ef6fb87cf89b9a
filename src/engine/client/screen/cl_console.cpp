// The in-game console's scroll-back, layout, drawing, keys and commands.
#include "engine/client/screen/cl_console.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>

#include "engine/client/input/Keys.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/client/screen/ConsoleResources.h"
#include "engine/client/shared/ClientFileNames.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Color.h"
#include "engine/core/Command.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/SecretText.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/materials/tr_font.h"
#include "engine/sys/Input.h"

namespace ClientConsole {
namespace {

// Runs the in-game console: log lines wait in a locked queue, are wrapped into a scroll-back and
// drawn above an input line. GraphicalTarget and Con_QueueLine add to the queue;
// Con_ProcessPendingLines moves the animation on, then empties the queue into the state.
// Con_DrawConsole works out the layout, re-wraps the lines when the column count changed, draws,
// and leaves the layout for the key handlers' page steps. Keys move targetLine, and scrollLine
// glides after it. Only the queue has a lock and two settings are atomic; the rest of the state
// has no guard and belongs to one thread.
State state;
std::mutex pendingLock;
std::vector<std::string> pending;
void (*moduleNotify)(const std::string& line) = nullptr;
void (*screenRefresh)() = nullptr;
// What the log target may read from any thread, copied once per frame.
std::atomic<bool> noPrint{false};
std::atomic<int> screenWidth{0};

// The log's slot 0: lines wait for the frame's processing.
class GraphicalTarget : public Log::Target {
public:
    // May run on any thread, so it reads just the two atomics and the locked queue. With noPrint
    // the events are dropped but reported as handled; while the window width is still 0 they are
    // refused with false.
    bool Process(const std::vector<Log::Event>& events) override {
        if (noPrint) return true;
        if (screenWidth == 0) return false;
        std::lock_guard<std::mutex> lock(pendingLock);
        for (const Log::Event& e : events) pending.push_back(e.text);
        return true;
    }
};
GraphicalTarget graphicalTarget;

// The built-in character sheet's cell on screen.
constexpr int SHEET_CHAR_WIDTH = 8;
constexpr int SHEET_LINE_HEIGHT = 16;

} // namespace

const fontInfo_t* TrueTypeFont() {
    // Null means the built-in sheet is in use. Measuring and drawing both branch on this one test,
    // so widths and glyphs always come from the same font.
    const CL_ConsoleResources& res = CL_GetConsoleResources();
    if (res.useLegacyConsoleFont || !res.consoleFont || !re.Glyph) return nullptr;
    return res.consoleFont;
}

// The font record's height is the line height times its glyph scale; the
// glyphs themselves are drawn unscaled.
int FontPixelHeight(const fontInfo_t* font) {
    // A scale of 0 or less would break the division, so the height is used as it is. Otherwise
    // height 50 with scale 3 gives 16.67, rounded up to 17.
    if (font->glyphScale <= 0) return font->height;
    return static_cast<int>(std::ceil(static_cast<float>(font->height) / font->glyphScale));
}

int LineHeight() {
    const fontInfo_t* font = TrueTypeFont();
    if (!font) return SHEET_LINE_HEIGHT;
    // The gap between lines is 0.3 of the size cvar as set, not of the size scaled to the window:
    // 16 adds 4 pixels, so glyphs 17 high give lines of 21.
    return FontPixelHeight(font) + static_cast<int>(0.3f * static_cast<float>(Cvar_IntegerValue("cl_consoleFontSize")));
}

int Descent() { return TrueTypeFont() ? CL_GetConsoleResources().consoleFontDescent : 0; }

const glyphInfo_t& Glyph(int codePoint) {
    // The last 8 glyph records stay valid for callers that hold them.
    static glyphInfo_t ring[8];
    // The mask of 7 fits a ring of 8 and keeps working when the counter wraps. A returned
    // reference is overwritten by the eighth call after it, so callers copy what they need for
    // longer.
    static unsigned next = 0;
    glyphInfo_t& glyph = ring[next++ & 7];
    // Zeroed first, so without a TrueType font the caller gets an empty glyph, not an older one's
    // values.
    glyph = glyphInfo_t{};
    if (const fontInfo_t* font = TrueTypeFont()) re.Glyph(const_cast<fontInfo_t*>(font), codePoint, &glyph);
    return glyph;
}

float CharWidth(int codePoint) {
    if (!TrueTypeFont()) return SHEET_CHAR_WIDTH;
    return static_cast<float>(Glyph(codePoint).advance + Cvar_IntegerValue("cl_consoleFontKerning"));
}

float TextWidth(const std::string& text, int count) {
    // Count is in characters, not bytes, and a negative count measures the whole text. Colour
    // codes are measured like other characters, so text drawn without its codes must be stripped
    // first.
    float width = 0;
    const char* p = text.c_str();
    const char* end = p + text.size();
    for (int i = 0; (count < 0 || i < count) && p < end; i++) {
        width += CharWidth(Q_UTF8_CodePoint(p));
        // A step of at least 1 keeps a malformed byte from stalling the loop, and the upper limit
        // stops a character cut off at the end from carrying p past the text.
        p += std::min<std::ptrdiff_t>(std::max(1, Q_UTF8_Width(p)), end - p);
    }
    return width;
}

namespace {

int LineCount() { return static_cast<int>(state.lines.size()); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The oldest lines go; indexes into the scroll-back move with them.
void DropOldest() {
    // The subtraction is unsigned and would wrap to a huge number, so callers must first check
    // that there are more than MAX_LINES lines.
    size_t excess = state.lines.size() - MAX_LINES;
    state.lines.erase(state.lines.begin(), state.lines.begin() + static_cast<std::ptrdiff_t>(excess));
    int n = static_cast<int>(excess);
    // An index that pointed at a dropped line lands on the oldest one kept: with 5 lines dropped,
    // 3 becomes 0 and 100 becomes 95.
    state.targetLine = std::max(state.targetLine - n, 0);
    state.scrollLine = std::max(state.scrollLine - n, 0.0f);
    state.closeMarker = std::max(state.closeMarker - n, 0);
}

void Linefeed() {
    int n = LineCount();
    int lock = Cvar_IntegerValue("con_scrollLock");
    // n is counted before the new line is added, so it is the new line's index. At lock 0 or less
    // the view always follows; at 1 or 2 it follows only from the last line: with 100 lines a
    // target of 99 moves to 100, while 50 stays. From 3 on it never moves.
    if (lock <= 0)
        state.targetLine = n;
    else if (lock < 3 && state.targetLine >= n - 1)
        state.targetLine++;
    state.lines.emplace_back();
    // Runs after the target has moved, so that DropOldest shifts the new target along with the
    // lines.
    if (state.lines.size() > MAX_LINES) DropOldest();
}

// Visible characters of the word starting at p, up to the next blank.
int WordLength(const Color::Parser& parser, const char* p) {
    int count = 0;
    for (Color::Token t = Color::ParseToken(parser, p); t.kind != Color::Token::END; t = Color::ParseToken(parser, t.end)) {
        if (t.kind == Color::Token::COLOR) continue;
        if (t.kind == Color::Token::CHARACTER && IsBlank(*t.begin)) break;
        count++;
    }
    return count;
}

void EndLineAtWidth() {
    if (static_cast<int>(state.lines.back().size()) >= state.lineWidth) Linefeed();
}

void AppendLine(const std::string& text) {
    // Each text begins on a line of its own; the line before it is not closed at its end.
    Linefeed();
    Color::Parser parser{text.c_str(), Color::White};
    bool inWord = false;
    for (Color::Token t = Color::ParseToken(parser, text.c_str()); t.kind != Color::Token::END;
         t = Color::ParseToken(parser, t.end)) {
        if (t.kind == Color::Token::COLOR) {
            // Colour codes go in without a width check, so no line break is made between the parts
            // of a code.
            state.lines.back().append(t.begin, t.end);
            continue;
        }
        if (t.kind == Color::Token::CHARACTER && *t.begin == '\n') {
            Linefeed();
            inWord = false;
            continue;
        }
        bool blank = t.kind == Color::Token::CHARACTER && IsBlank(*t.begin);
        // Wrapping is decided once, at a word's first character. A word longer than a whole line
        // gets no fresh line when the current one is empty; EndLineAtWidth cuts it where the line
        // is full.
        if (!blank && !inWord) {
            const std::string& line = state.lines.back();
            // With a line width of 80 and 75 bytes on the line, a word of 6 characters makes 81
            // and moves to the next line, while one of 5 still fits.
            if (!line.empty() && WordLength(parser, t.begin) + static_cast<int>(line.size()) > state.lineWidth)
                Linefeed();
        }
        inWord = !blank;
        state.lines.back().append(t.begin, t.end);
        EndLineAtWidth();
    }
}

// Pieces of at most width visible characters; codes stay where they stand.
std::vector<std::string> SplitLine(const std::string& line, int width) {
    // Starts with one empty piece, so a blank line stays a blank line when the scroll-back is
    // wrapped again.
    std::vector<std::string> pieces(1);
    int visible = 0;
    Color::Parser parser{line.c_str(), Color::White};
    for (Color::Token t = Color::ParseToken(parser, line.c_str()); t.kind != Color::Token::END;
         t = Color::ParseToken(parser, t.end)) {
        // The break comes before the first character too many, so a line of exactly the width
        // stays whole: at width 4, "abcd" gives one piece and "abcdef" gives "abcd" and "ef".
        if (t.kind != Color::Token::COLOR && visible == width) {
            pieces.emplace_back();
            visible = 0;
        }
        pieces.back().append(t.begin, t.end);
        if (t.kind != Color::Token::COLOR) visible++;
    }
    return pieces;
}

void ResetWidth() {
    state.lineWidth = FALLBACK_WIDTH;
    state.lines.clear();
    state.targetLine = 0;
    state.scrollLine = 0;
}

int VisiblePromptLength() { return Color::VisibleLength(Cvar_StringValue("con_prompt")); }

} // namespace

State& GetState() { return state; }
void SetModuleNotify(void (*notify)(const std::string& line)) { moduleNotify = notify; }
void SetScreenRefresh(void (*refresh)()) { screenRefresh = refresh; }

void AppendText(const std::string& text) {
    // A width of 0 or less would make EndLineAtWidth break after every character, so text that
    // arrives before the first sizing gets the fallback width.
    if (state.lineWidth <= 0) state.lineWidth = FALLBACK_WIDTH;
    AppendLine(text);
}

// Sets the column count from the window width and wraps the scroll-back again when it changed.
// False means no usable width was found and the fallback took its place, with the scroll-back
// emptied. The parameter hides the atomic of the same name.
bool CheckResize(int screenWidth) {
    bool result = true;
    int columns = 0;
    if (screenWidth > 0) {
        // The height of 480 has no effect here: just the horizontal margin and padding are read,
        // and these depend on the width alone.
        Layout layout = UpdateLayout(screenWidth, 480);
        // Columns are counted in widths of 'W'. On the sheet, 640 pixels with margin 10 and
        // padding 4 leave 640 - 2 * 14 = 612, and 612 / 8 gives 76 columns.
        columns = static_cast<int>((screenWidth - 2 * (layout.horizontalPadding + layout.horizontalMargin)) / CharWidth('W'));
    }
    if (screenWidth <= 0 || columns <= 0) {
        // With no window and a line width still at 0 there is nothing to reset, and the call
        // counts as a success.
        if (screenWidth > 0 || state.lineWidth != 0) {
            ResetWidth();
            result = false;
        }
    } else if (columns != state.lineWidth) {
        int oldWidth = state.lineWidth;
        state.lineWidth = columns;
        std::vector<std::string> lines;
        // An old width of 0 or less means the console was never sized, and its lines are not
        // carried over.
        if (oldWidth > 0) {
            for (const std::string& line : state.lines)
                for (std::string& piece : SplitLine(line, columns)) lines.push_back(std::move(piece));
        }
        state.lines = std::move(lines);
        if (state.lines.size() > MAX_LINES) DropOldest();
        // Splitting changes the line numbers, so an old scroll position would point at other text;
        // the view goes to the newest line, or to -1 when there are none.
        state.targetLine = LineCount() - 1;
        state.scrollLine = static_cast<float>(state.targetLine);
    }
    // DrawInput puts a clock of 8 visible characters, such as "[12:34] ", before con_prompt; the 9
    // covers it with one to spare. Done on every call, since con_prompt can change while the width
    // does not.
    state.field.SetWidth(state.lineWidth - 9 - VisiblePromptLength());
    return result;
}

// Works out the console's box from the cvars and the animation fraction; it changes no state, so
// callers may run it again after resetting a cvar. Margins and paddings are given for a 640x480
// screen and scaled to the real one.
Layout UpdateLayout(int width, int height) {
    Layout l;
    float m = Cvar_FloatValue("con_margin");
    l.borderWidth = std::max(0, Cvar_IntegerValue("con_borderWidth"));
    // The sign of con_margin carries a choice: a positive margin has borders at the sides and the
    // top, a negative one has the same size without them.
    if (m > 0) {
        l.sideBorder = l.topBorder = l.borderWidth;
    } else {
        m = -m;
    }
    // Margin 10 on 1920x1080 gives 30 pixels at the sides and 22.5 at the top, cut to 22; the top
    // padding is then 0.3 * 22.5 = 6.75, cut to 6.
    l.horizontalMargin = static_cast<int>(m * width / 640);
    float v = m * height / 480;
    l.verticalMargin = static_cast<int>(v);
    l.topPadding = static_cast<int>(std::floor(0.3f * v));
    l.bottomPadding = std::max(l.topPadding, 3);
    float padding = Cvar_FloatValue("con_horizontalPadding");
    // A con_horizontalPadding of 0 means "derive it from the margin", not "none"; with a margin of
    // 0 as well, it does come out as 0.
    l.horizontalPadding = padding == 0 ? static_cast<int>(std::floor(0.3f * m * width / 640))
                                       : static_cast<int>(padding * width / 640);
    int type = Cvar_IntegerValue("con_animationType");
    // con_animationType is a set of bits: 2 fades the console and 1 slides it, so 3 does both and
    // 0 neither.
    l.alpha = (type & 2) ? state.fraction : 1;
    int usable = height - l.borderWidth - l.topBorder - 2 * l.verticalMargin;
    int h = static_cast<int>(usable * Cvar_IntegerValue("con_height") * 0.01);
    int pads = l.topPadding + l.bottomPadding, lh = LineHeight();
    // Cuts the height so that whole lines fit. With h 550, paddings of 12 together, lines of 16
    // and no descent, 538 % 16 = 10 goes and 540 stays, room for 33 lines.
    h -= (h - Descent() - pads) % lh;
    // At least three lines, which leaves one row of scroll-back once the two taken off below are
    // gone.
    l.height = std::max(h, 3 * lh + pads);
    // Scaled after the cut to whole lines, so the box slides smoothly and not in steps of one
    // line.
    if (type & 1) l.height = static_cast<int>(l.height * state.fraction);
    l.height = std::min(l.height, height);
    // Two rows are not for scroll-back: the input line and the free row above it. Early in a slide
    // the result can be 0 or negative, so users of it must allow for that.
    l.visibleRows = (l.height - pads) / lh - 2;
    return l;
}

void Clear() {
    state.lines.clear();
    // With no lines left, -1 stands for the last index. The next Linefeed moves the target to 0
    // unless the scroll lock is 3 or more.
    state.targetLine = -1;
    state.scrollLine = -1;
}

// Looks for a line that holds at least one of the words, with case counted and colour codes left
// out. It starts beside the current target, so repeating a search goes on to the next match;
// without a match the target stays.
bool Search(const std::vector<std::string>& words, bool down) {
    auto matches = [&](int i) {
        std::string plain = Color::StripColors(state.lines[static_cast<size_t>(i)]);
        for (const std::string& word : words)
            if (plain.find(word) != std::string::npos) return true;
        return false;
    };
    int step = down ? 1 : -1;
    for (int i = state.targetLine + step; i >= 0 && i < LineCount(); i += step) {
        if (!matches(i)) continue;
        state.targetLine = i;
        return true;
    }
    return false;
}

} // namespace ClientConsole

using ClientConsole::GetState;

namespace {

using Keyboard::Key;

void SetColor(float r, float g, float b, float a) {
    Color::Color c{r, g, b, a};
    if (re.SetColor) re.SetColor(&c);
}

// A rectangle in the current colour, through the "white" material.
void FillRect(float x, float y, float w, float h) {
    if (re.DrawStretchPic) re.DrawStretchPic(x, y, w, h, 0, 0, 0, 0, CL_GetConsoleResources().whiteShader);
}

float CvarColor(const char* name) { return Cvar_FloatValue(name); }

// One character with its baseline at y.
void DrawChar(int codePoint, float x, float y) {
    // A space draws nothing; callers move on by its width themselves.
    if (codePoint == ' ' || !re.DrawStretchPic) return;
    if (ClientConsole::TrueTypeFont()) {
        const glyphInfo_t& g = ClientConsole::Glyph(codePoint);
        // The kerning is split to both sides of the glyph: a kerning of 2 shifts it 1 pixel right
        // within its advance.
        float advance = static_cast<float>(g.advance + Cvar_IntegerValue("cl_consoleFontKerning"));
        re.DrawStretchPic(x + (advance - static_cast<float>(g.advance)) / 2, y - static_cast<float>(g.topOffset),
                          static_cast<float>(g.imageWidth), static_cast<float>(g.imageHeight), g.s1, g.t1, g.s2, g.t2,
                          g.materialHandle);
        return;
    }
    if (y < -16) return;
    // The sheet has 256 cells, so higher code points are drawn with cell 0.
    if (codePoint > 255) codePoint = 0;
    // The sheet is 16 by 16 cells, each 0.0625 of the texture: 'A' is 65, so column 1 and row 4
    // give 0.0625 and 0.25.
    float col = (codePoint % 16) / 16.0f, row = (codePoint / 16) / 16.0f;
    // A cell starts 12 pixels above the baseline and is 16 high, which leaves 4 pixels for the
    // parts below it.
    re.DrawStretchPic(std::trunc(x), std::trunc(y) - 12, 8, 16, col, row, col + 0.0625f, row + 0.0625f,
                      CL_GetConsoleResources().charSetShader);
}

// Draws a character and returns the x after it.
float DrawAdvance(int codePoint, float x, float y) {
    DrawChar(codePoint, x, y);
    // Uses the same width as TextWidth, so the cursor and right-aligned rows measured there line
    // up with what is drawn.
    return x + ClientConsole::CharWidth(codePoint);
}

// With showCodes, typed colour codes are drawn as well as applied.
float DrawText(float x, float y, const std::string& text, float alpha, bool showCodes = false) {
    // Text before the first colour code keeps the colour the caller set, so callers set one before
    // the call.
    Color::Parser parser{text.c_str(), Color::White};
    for (Color::Token t = Color::ParseToken(parser, text.c_str()); t.kind != Color::Token::END;
         t = Color::ParseToken(parser, t.end)) {
        if (t.kind == Color::Token::COLOR) {
            SetColor(t.color.red, t.color.green, t.color.blue, alpha);
            if (!showCodes) continue;
            for (const char* p = t.begin; p < t.end; ++p) x = DrawAdvance(static_cast<unsigned char>(*p), x, y);
            continue;
        }
        int cp = t.kind == Color::Token::ESCAPED_CARET ? '^' : static_cast<unsigned char>(*t.begin);
        if (t.kind == Color::Token::CHARACTER && t.end - t.begin > 1) cp = Q_UTF8_CodePoint(t.begin);
        // An escaped caret normally shows as one '^'; with showCodes a second is drawn, so the
        // input line shows what was typed.
        if (t.kind == Color::Token::ESCAPED_CARET && showCodes) x = DrawAdvance('^', x, y);
        x = DrawAdvance(cp, x, y);
    }
    // Back to the renderer's default colour: the caller must set its own again before it draws
    // more.
    if (re.SetColor) re.SetColor(nullptr);
    return x;
}

void DrawInput(const ClientConsole::Layout& l, float y, float fade) {
    auto& s = GetState();
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // The clock's colon shows in odd seconds and turns into a blank in even ones.
    std::string prompt = Str::Format("^0[^3%02d%c%02d^0]^* %s", local.tm_hour, (local.tm_sec & 1) ? ':' : ' ',
                                     local.tm_min, Cvar_StringValue("con_prompt"));
    if (prompt.size() > 1023) prompt.resize(1023);
    float x = l.horizontalPadding + l.horizontalMargin;
    SetColor(1, 1, 1, fade * l.alpha);
    DrawText(x, y, prompt, fade * l.alpha);
    // The prompt was drawn without its codes, so it must be measured without them, or the typed
    // text would start too far right.
    float x0 = x + ClientConsole::TextWidth(Color::StripColors(prompt));
    const std::u32string& text = s.field.GetText();
    int length = static_cast<int>(text.size());
    int scroll = std::min(s.field.GetScrollPos(), length);
    // One column less than the field is shown, which leaves room for the cursor behind the last
    // character.
    int count = std::max(0, std::min(s.field.GetWidth() - 1, length - scroll));
    // The field holds whole code points; cutting before the conversion to UTF-8 means no character
    // is split.
    std::string visible = Str::UTF32To8(text.substr(static_cast<size_t>(scroll), static_cast<size_t>(count)));
    SetColor(1, 1, 1, fade * l.alpha);
    DrawText(x0, y, visible, fade * l.alpha, true);
    float vw = ClientConsole::TextWidth(visible);
    // The bar below the text shows which part is visible: of 100 characters, 50 shown from 25 on
    // with a visible width of 400 give a bar 200 wide, 100 from the left.
    if (length > count && length > 0) {
        SetColor(1, 1, 0, 0.25f);
        FillRect(x0 + scroll * vw / length, y + 3, count * vw / length, 2);
    }
    // Bit 256 of the clock changes every 256 units, which makes the cursor blink.
    if ((cls.realtime & 256) == 0) {
        float h = s.overstrike ? 160.0f / 13 : 2;
        // A cursor outside the shown part is held at its edge. As scroll is at most length, the
        // upper limit is never negative.
        int before = std::clamp(s.field.GetCursorPos() - scroll, 0, length - scroll);
        std::string typed = Str::UTF32To8(text.substr(static_cast<size_t>(scroll), static_cast<size_t>(before)));
        SetColor(1, 1, 1, 0.66f * l.alpha);
        // The lower edge stays at y + 2, so the thin line and the tall overstrike block stand on
        // the same level.
        FillRect(x0 + ClientConsole::TextWidth(typed), y + 2 - h, 8, h);
    }
}

// A right-aligned row of the console's top: baseline in row r.
void DrawInfoRow(const ClientConsole::Layout& l, int W, int row, const std::string& text) {
    float x = W - ClientConsole::TextWidth(text) - (l.horizontalMargin + l.horizontalPadding);
    // The + 1 is there because y is a baseline: row 0 has its baseline one line below the padding.
    float y = l.topBorder + l.verticalMargin + l.topPadding + ClientConsole::LineHeight() * (row + 1);
    for (const char* p = text.c_str(); *p; p += std::max(1, Q_UTF8_Width(p))) x = DrawAdvance(Q_UTF8_CodePoint(p), x, y);
}

void DrawInfoRows(const ClientConsole::Layout& l, int W) {
    SetColor(1, 1, 1, 0.66f * GetState().fraction);
    DrawInfoRow(l, W, 0, "Korvessa 0.52.1");
    DrawInfoRow(l, W, 1, "Orvane Engine 0.52.1");
}

bool DebugRows() { return Cvar_IntegerValue("con_debug") != 0; }

void DrawDebugRow(const ClientConsole::Layout& l, int W, int row, const std::string& text) {
    SetColor(1, 1, 1, 1);
    DrawInfoRow(l, W, row, text);
}

// Fades a line in over the first line height below the top: with top 10 and lines of 16, a
// baseline at 18 gives 0.5, and from 26 on it is 1.
float LineFade(float top, float bottom, float lh, float y) {
    if (y > bottom && y <= bottom + lh) return (bottom + lh - y) / lh;
    if (y < top || y >= top + lh) return 1;
    return (y - top) / lh;
}

bool KeyHeld(int number) { return Keyboard::IsKeyDown(Keyboard::KeyFromNumber(number)); }

void PageUp(int rows) {
    auto& s = GetState();
    // With fewer lines than a page there is nothing to scroll to.
    if (static_cast<int>(s.lines.size()) < rows) return;
    s.targetLine -= rows / 2;
    // Stops where the oldest line stands in the top row: with 31 rows, a target of 40 first goes
    // to 25 and is then set to 30.
    if (rows >= s.targetLine) s.targetLine = rows - 1;
}

void PageDown(int rows) {
    auto& s = GetState();
    s.targetLine = std::min(s.targetLine + rows / 2, static_cast<int>(s.lines.size()) - 1);
}

void Submit() {
    auto& s = GetState();
    // At lock 0 or 1 a submitted line brings the view back to the end; at 2 or more the reader's
    // place is kept.
    if (Cvar_IntegerValue("con_scrollLock") <= 1) s.targetLine = static_cast<int>(s.lines.size()) - 1;
    // Echoed before the command runs, so the echo stands above the command's own output.
    // HideSecrets comes first because the echo goes to the log and not just to the screen.
    Log::Notice("]%s", Cmd::HideSecrets(Str::UTF32To8(s.field.GetText())));
    s.field.RunCommand(cls.state == CA_ACTIVE ? Cvar_StringValue("cl_consoleCommand") : "");
    // Outside a game nothing else may draw soon: show the line now.
    if (cls.state == CA_DISCONNECTED && ClientConsole::screenRefresh) ClientConsole::screenRefresh();
}

void CharacterKey(int c) {
    auto& s = GetState();
    switch (c) {
    case 'l': Cmd::AppendCommandText("clear"); break;
    case 'p': s.field.HistoryPrevious(); break;
    case 'n': s.field.HistoryNext(); break;
    case 'a': s.field.SetCursor(0); s.field.SetScroll(0); break;
    // The cursor moves first, since UpdateScroll has to work from its new place.
    case 'e': s.field.SetCursor(static_cast<int>(s.field.GetText().size())); s.field.UpdateScroll(); break;
    case 'c': case 'u': s.field.Clear(); break;
    case 'd': s.field.DeleteAfterCursor(1); break;
    // The whole length is passed as the count, which is at least as many characters as can follow
    // the cursor.
    case 'k': s.field.DeleteAfterCursor(static_cast<int>(s.field.GetText().size())); break;
    case 'v': IN_PasteClipboard(); break;
    default: break;
    }
}

void NamedKey(int k, bool ctrl, bool shift) {
    auto& s = GetState();
    // The page size comes from the last drawn frame, as Con_DrawConsole stores the layout there.
    int rows = s.layout.visibleRows;
    int n = static_cast<int>(s.lines.size());
    switch (k) {
    case 13: case 169: Submit(); break;
    case 9: s.field.AutoComplete(); break;
    case 132: case 161: s.field.HistoryPrevious(); break;
    case 133: case 167: s.field.HistoryNext(); break;
    case 184:
        if (shift) { s.field.HistoryPrevious(); break; }
        PageUp(rows);
        // Ctrl adds a full page to PageUp's half: with 30 rows the view moves 15 + 30 = 45 lines,
        // with the same stop at the first page.
        if (ctrl && n >= rows) {
            s.targetLine -= rows;
            if (rows >= s.targetLine) s.targetLine = rows - 1;
        }
        break;
    case 183:
        if (shift) { s.field.HistoryNext(); break; }
        PageDown(rows);
        if (ctrl) s.targetLine = std::min(s.targetLine + rows, n - 1);
        break;
    case 142: case 162: PageUp(rows); break;
    case 141: case 168: PageDown(rows); break;
    case 143: case 160:
        if (ctrl) {
            // The line that fills the page from the oldest entry on. In a short scroll-back this
            // can lie past the end: with 5 lines, 30 rows and closeMarker 2, 29 is above 2 + 4, so
            // the target becomes min(32, 4) = 4.
            s.targetLine = rows - 1;
            if (s.closeMarker != 0 && s.targetLine > s.closeMarker + std::min(rows, n - 1))
                s.targetLine = std::min(s.closeMarker + rows, n - 1);
        } else if (k == 143) {
            s.field.SetCursor(0);
            s.field.SetScroll(0);
        }
        break;
    case 144: case 166:
        if (ctrl) s.targetLine = n - 1;
        else if (k == 144) { s.field.SetCursor(static_cast<int>(s.field.GetText().size())); s.field.UpdateScroll(); }
        break;
    case 127: s.field.DeleteBeforeCursor(1); break;
    case 140: s.field.DeleteAfterCursor(1); break;
    case 134: s.field.MoveCursorLeft(); break;
    case 135: s.field.MoveCursorRight(); break;
    case 139:
        if (shift) IN_PasteClipboard();
        else s.overstrike = !s.overstrike;
        break;
    default: break;
    }
}

void EditLine(const std::string& text) {
    auto& s = GetState();
    // The console is opened before the text is set, because Con_ToggleConsole may clear the field
    // when con_autoclear is on.
    if (!(cls.keyCatchers & KEYCATCH_CONSOLE)) Con_ToggleConsole();
    s.field.SetText(Str::UTF8To32(text));
}

void ClearCmd() { ClientConsole::Clear(); }

void CondumpCmd() {
    const Cmd::Args& args = Cmd::GetCurrentArgs();
    if (args.Argc() > 2) {
        Log::Notice("usage: condump [<filename>]");
        return;
    }
    std::string name;
    if (args.Argc() == 2) {
        // The name is joined to "condump/" below, so it has to be a plain name for the file to end
        // up in that directory.
        if (!Client::IsPlainFileName(args.Argv(1))) {
            Log::Warn("condump: \"%s\" is not a plain file name", args.Argv(1));
            return;
        }
        name = Client::WithExtension(args.Argv(1), ".txt");
    } else {
        char stamp[64];
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        // The stamp with offset and extension takes 24 characters for a four-digit year, well
        // within the 64.
        strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S%z.txt", &local);
        name = stamp;
    }
    std::string path = "condump/" + name;
    fileHandle_t file = FS_FOpenFileWrite(path.c_str());
    if (!file) {
        Log::Warn("couldn't open.");
        return;
    }
    Log::Notice("Dumped console text to %s.\n", path);
    // Writes the lines as they are wrapped in the scroll-back, so a long message takes several
    // lines in the file.
    for (const std::string& line : GetState().lines) {
        std::string plain = Color::StripColors(line) + "\n";
        FS_Write(plain.data(), static_cast<int>(plain.size()), file);
    }
    FS_FCloseFile(file);
}

void SearchCmd() {
    const Cmd::Args& args = Cmd::GetCurrentArgs();
    if (args.Argc() < 2) {
        Log::Notice("usage: %s <string>…", args.Argv(0));
        return;
    }
    std::vector<std::string> words(args.begin() + 1, args.end());
    // One handler serves both commands and picks the direction from the name typed: only an exact
    // "searchDown" searches towards newer lines.
    ClientConsole::Search(words, args.Argv(0) == "searchDown");
}

void GrepCmd() {
    const Cmd::Args& args = Cmd::GetCurrentArgs();
    if (args.Argc() != 2) {
        Log::Notice("usage: grep <string>");
        return;
    }
    std::string found;
    for (const std::string& line : GetState().lines) {
        std::string plain = Color::StripColors(line);
        if (plain.find(args.Argv(1)) == std::string::npos) continue;
        found += plain + "\n";
    }
    // Long results are logged in parts: 10000 bytes go out as 4095, 4095 and 1810. The cut is by
    // bytes and can fall within a line.
    for (size_t at = 0; at < found.size(); at += 4095) Log::Notice("%s", found.substr(at, 4095));
}

} // namespace

// Skips the target's tests for noPrint and width; Con_ProcessPendingLines still drops the line if
// cl_noprint is set or there is no window width by then.
void Con_QueueLine(std::string text) {
    std::lock_guard<std::mutex> lock(ClientConsole::pendingLock);
    ClientConsole::pending.push_back(std::move(text));
}

void Con_RegisterLogTarget() { Log::RegisterTarget(Log::GRAPHICAL, &ClientConsole::graphicalTarget); }

void Con_ProcessPendingLines(int t) {
    auto& s = GetState();
    ClientConsole::noPrint = Cvar_IntegerValue("cl_noprint") != 0;
    ClientConsole::screenWidth = cl_glconfig.windowWidth;
    float sp = Cvar_FloatValue("con_animationSpeed");
    int type = Cvar_IntegerValue("con_animationType");
    int n = static_cast<int>(s.lines.size());
    s.open = (cls.keyCatchers & KEYCATCH_CONSOLE) != 0;
    // Disconnected, the console is the screen (unless the game's menu is open
    // over it): it slides open as an opened one does, or the faded console
    // would take typed lines unseen.
    bool shownAsScreen = cls.state == CA_DISCONNECTED && !(cls.keyCatchers & KEYCATCH_CGAME);
    if (s.open || shownAsScreen) {
        if (s.fraction <= 1) {
            // At speed 3 a step of 16 ms adds 0.048, so the console is fully open after about 333
            // ms. Animation type 0 jumps there at once.
            s.fraction += t * sp * 0.001f;
            if (s.fraction > 1 || type == 0) s.fraction = 1;
        }
    } else {
        if (s.fraction >= 0) s.fraction -= t * sp * 0.001f;
        if (s.fraction <= 0 || type == 0) {
            s.fraction = 0;
            s.closeMarker = n - 1;
            // With nothing on screen there is nothing to glide, so the view is placed at its
            // target before the next opening.
            s.scrollLine = static_cast<float>(s.targetLine);
        }
    }
    if (s.fraction > 0) {
        float target = static_cast<float>(s.targetLine);
        // The step grows with the distance, so long jumps start fast and slow down: at speed 3 and
        // 16 ms, 20 lines away moves 4.8 lines. The lower limit of 0.5 lets it arrive: 0.1 away,
        // the step is 0.12 and the view lands on the target.
        float d = std::max(std::fabs(s.scrollLine - target), 0.5f);
        float step = t * sp * 0.005f * d;
        if (type == 0 || std::fabs(target - s.scrollLine) <= step)
            s.scrollLine = target;
        else
            s.scrollLine += s.scrollLine < target ? step : -step;
    } else {
        s.scrollLine = static_cast<float>(s.targetLine);
    }

    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(ClientConsole::pendingLock);
        // The swap keeps the lock short and releases it before the lines are handled; a
        // moduleNotify that logs would otherwise wait on the lock its own thread holds. Lines
        // queued meanwhile wait for the next call.
        lines.swap(ClientConsole::pending);
    }
    int width = cl_glconfig.windowWidth;
    for (std::string& line : lines) {
        if (Cvar_IntegerValue("cl_noprint") != 0) continue;
        if (!s.initialised) {
            // A width of -1 differs from every real column count, so CheckResize is forced to size
            // the console. It returns false without a window, and the next line tries again.
            s.lineWidth = -1;
            s.initialised = ClientConsole::CheckResize(width);
        }
        if (width == 0) continue;
        // The 12 characters of the mark are cut off and the line skips moduleNotify, but it still
        // goes into the scroll-back.
        if (Str::IsPrefix("[skipnotify]", line))
            line.erase(0, 12);
        else if (!s.open && !Str::IsPrefix("EXCL: ", line) && ClientConsole::moduleNotify)
            ClientConsole::moduleNotify(line);
        ClientConsole::AppendText(line);
    }
}

void Con_ToggleConsole() {
    auto& s = GetState();
    if (Cvar_IntegerValue("con_autoclear") != 0) s.field.Clear();
    s.field.SetWidth(s.lineWidth - 9 - Color::VisibleLength(Cvar_StringValue("con_prompt")));
    // Only the key catcher bit changes here; s.open and the slide follow it in the next
    // Con_ProcessPendingLines.
    if (s.open)
        cls.keyCatchers &= ~KEYCATCH_CONSOLE;
    else
        cls.keyCatchers |= KEYCATCH_CONSOLE;
}

void Con_Close() {
    if (Cvar_IntegerValue("cl_running") == 0) return;
    auto& s = GetState();
    s.field.Clear();
    cls.keyCatchers &= ~KEYCATCH_CONSOLE;
    s.open = false;
    // Closes at once, without the slide. While disconnected the next Con_ProcessPendingLines lets
    // it open again, as the console is then the screen.
    s.fraction = 0;
}

void Con_KeyEvent(Keyboard::Key key) {
    // While one of these four keys is held, the press belongs to a combination and must not edit
    // the line.
    for (int held : {136, 128, 331, 329})
        if (KeyHeld(held)) return;
    bool ctrl = KeyHeld(137), shift = KeyHeld(138);
    if (key.kind == Key::Kind::UNICODE_CHAR) {
        // Without Ctrl a character is ignored here, because its text arrives through Con_CharEvent
        // and would be handled twice.
        if (ctrl) CharacterKey(key.id);
        return;
    }
    if (key.kind == Key::Kind::KEYNUM) NamedKey(key.id, ctrl, shift);
}

void Con_CharEvent(int ch) {
    auto& s = GetState();
    // Disconnected, the console is the screen and takes what is typed.
    bool takes = (cls.keyCatchers & KEYCATCH_CONSOLE) || cls.state == CA_DISCONNECTED;
    if (!takes || ch < 32 || ch == 127) return;
    // Overstrike replaces: the character after the cursor goes first, then the new one takes its
    // place.
    if (s.overstrike) s.field.DeleteAfterCursor(1);
    s.field.InsertChar(static_cast<char32_t>(ch));
}

void Con_DrawConsole(int W, int H) {
    auto& s = GetState();
    // Settings that would leave no usable console are reset while drawing, so a bad value cannot
    // lock the user out of the place to correct it. After each reset that changes the box the
    // layout is worked out again.
    if (Cvar_IntegerValue("con_height") > 100 || Cvar_IntegerValue("con_height") < 1) Cvar_ResetByName("con_height");
    if (Cvar_FloatValue("con_animationSpeed") <= 0) Cvar_ResetByName("con_animationSpeed");
    ClientConsole::Layout l = ClientConsole::UpdateLayout(W, H);
    if (Cvar_FloatValue("con_margin") > Cvar_FloatValue("con_height")) {
        Cvar_ResetByName("con_margin");
        Cvar_ResetByName("con_height");
        l = ClientConsole::UpdateLayout(W, H);
    }
    // Tested only when fully open, because a console still sliding has no rows at first with good
    // settings too.
    if (l.visibleRows <= 0 && s.fraction == 1) {
        Cvar_ResetByName("con_height");
        Cvar_ResetByName("con_margin");
        l = ClientConsole::UpdateLayout(W, H);
    }
    if (2 * Cvar_FloatValue("con_horizontalPadding") >= W - 2 * (l.horizontalPadding + l.horizontalMargin)) {
        Cvar_ResetByName("con_horizontalPadding");
        Cvar_ResetByName("con_borderWidth");
        Cvar_ResetByName("con_margin");
        l = ClientConsole::UpdateLayout(W, H);
    }
    s.layout = l;
    // Comes after the resets, so that the columns match the final margins, and before the lines
    // are counted, because wrapping changes their number.
    ClientConsole::CheckResize(W);
    float a = l.alpha;
    int hm = l.horizontalMargin, vm = l.verticalMargin, sb = l.sideBorder, tb = l.topBorder, b = l.borderWidth;
    SetColor(CvarColor("con_colorRed"), CvarColor("con_colorGreen"), CvarColor("con_colorBlue"),
             CvarColor("con_colorAlpha") * a);
    FillRect(hm, vm, W - 2 * hm, l.height);
    SetColor(CvarColor("con_borderColorRed"), CvarColor("con_borderColorGreen"), CvarColor("con_borderColorBlue"),
             CvarColor("con_borderColorAlpha") * a);
    int iw = W - 2 * hm;
    if (Cvar_IntegerValue("con_margin") != 0) {
        // The four bars meet at the corners without covering each other, so a translucent border
        // does not get darker there. With a negative margin the top and side bars have no size and
        // only the bottom one shows.
        FillRect(hm - sb, vm - tb, iw + sb, tb);
        FillRect(hm - sb, vm, sb, l.height + b);
        FillRect(W - hm, vm - tb, sb, l.height + tb);
        FillRect(hm, vm + l.height + tb - b, iw + sb, b);
    } else {
        FillRect(0, l.height, iw, b);
    }
    float clip[4] = {float(hm + sb), float(vm + tb), float(W - (hm + sb)), float(vm + tb + l.height)};
    // Keeps rows inside the box while it slides; it must be lifted again at the end, or later
    // drawing would be cut as well.
    if (re.SetClipRegion) re.SetClipRegion(clip);

    const float lh = static_cast<float>(ClientConsole::LineHeight());
    const int descent = ClientConsole::Descent();
    DrawInfoRows(l, W);
    if (DebugRows())
        DrawDebugRow(l, W, 8, Str::Format("Animation: target %d current fraction %f alpha %f", s.open ? 1 : 0,
                                          s.fraction, a));
    // Top and bottom are baselines, moved up by the descent so that the parts below the letters
    // stay inside the box. The input line sits on bottom.
    float top = vm + l.topPadding + tb - 1 - descent;
    float bottom = vm + l.height - 1 - l.bottomPadding - tb - descent;
    int n = static_cast<int>(s.lines.size());
    if (top < bottom) {
        float x0 = l.horizontalPadding + hm;
        DrawInput(l, bottom, LineFade(top, bottom, lh, bottom));
        if (top < bottom - lh) {
            if (DebugRows()) {
                DrawDebugRow(l, W, 3, Str::Format("Buffer (lines): ScrollbackLength %d", n));
                DrawDebugRow(l, W, 4, Str::Format("Display (lines): From %d to %d (%d a %i px)", 0, s.targetLine,
                                                  l.visibleRows, static_cast<int>(lh)));
            }
            float sLine = s.scrollLine;
            int f = static_cast<int>(std::floor(sLine));
            if (f < n - 1) {
                // Scrolled back: markers in the free row above the input line.
                SetColor(1, 1, 1, 0.66f * a);
                float caret = ClientConsole::CharWidth('^');
                for (int k = 0; k < s.lineWidth; k += 4) DrawChar('^', x0 + (k + 1.5f) * caret, bottom - lh);
            }
            float firstY = bottom - 2 * lh;
            int first = f;
            if (sLine != std::floor(sLine)) {
                firstY = (f + 1 - sLine) * lh + bottom - 2 * lh;
                first = f + 1;
            }
            int hp = l.horizontalPadding;
            float y = firstY;
            // Goes from the newest visible line upwards. The limit of n - 1 is needed because the
            // scroll position can lie past the end, and with no lines the loop does not run.
            for (int i = std::min(first, n - 1); y > top && i >= 0; --i, y -= lh) {
                if (i == s.closeMarker - 1 && s.closeMarker != n - 1) {
                    // The lines below arrived while the console was closed.
                    SetColor(0.8f, 0, 0, 0.5f * a);
                    FillRect(hm + sb + hp / 2, std::trunc(y) + descent, W - hp / 2 - 2 * (sb + hm) - 2 * (sb + hp), 1);
                }
                float fade = LineFade(top, firstY, lh, y) * a;
                SetColor(1, 1, 1, fade);
                // The baseline is rounded to a whole pixel, as gliding gives positions in between.
                DrawText(x0, std::floor(y + 0.5f), s.lines[static_cast<size_t>(i)], fade);
            }
        }
    }
    float A = l.height - l.topPadding - l.bottomPadding;
    float y0 = l.topPadding + vm + tb;
    float x = W - l.horizontalPadding - hm - 2 * sb;
    SetColor(0.2f, 0.2f, 0.2f, 0.75f * a);
    // The scroll bar's track takes the middle 80 percent of the height; its width of two side
    // borders is 0 unless con_margin is positive.
    FillRect(x, y0 + 0.1f * A, 2 * sb, 0.8f * A);
    if (n > 0) {
        float R = static_cast<float>(l.visibleRows);
        // With 30 rows, 120 lines and a track of 400 pixels the handle is 100 high. The remaining
        // 300 pixels cover 90 lines, so a scroll position of 75 puts it 150 down.
        float handle = std::min(R / n, 1.0f) * 0.8f * A;
        // With as many lines as rows the handle fills the track from its top.
        float position = n == l.visibleRows ? 0 : (0.8f * A - handle) / (n - R) * (s.scrollLine - std::min(R, float(n)));
        if (handle > 0 && position >= 0) {
            SetColor(0.5f, 0.5f, 0.5f, a);
            FillRect(x, y0 + 0.1f * A + position, 2 * sb, handle);
        } else {
            // The position is negative when the view is above the first full page; the handle then
            // stays at the top of the track and takes on red.
            SetColor(-0.5f * position, 0.5f, 0.5f, a);
            FillRect(x, y0 + 0.1f * A, 2 * sb, handle);
        }
        if (DebugRows())
            DrawDebugRow(l, W, 6, Str::Format("Scrollbar (px): Size %d HandleSize %d Position %d",
                                              static_cast<int>(0.8f * A), static_cast<int>(handle),
                                              static_cast<int>(position)));
    }
    // Colour and clip region are the renderer's own state and would carry over to whatever is
    // drawn next.
    if (re.SetColor) re.SetColor(nullptr);
    if (re.SetClipRegion) re.SetClipRegion(nullptr);
}

void Con_Init(void (*addCommand)(const char* name, xcommand_t handler)) {
    addCommand("toggleConsole", &Con_ToggleConsole);
    addCommand("clear", &ClearCmd);
    addCommand("condump", &CondumpCmd);
    addCommand("search", &SearchCmd);
    addCommand("searchDown", &SearchCmd);
    addCommand("grep", &GrepCmd);
    // The key code reaches the console through these pointers; Con_Shutdown sets them back to
    // null.
    Keyboard::KeyRoutes& routes = Keyboard::GetKeyRoutes();
    routes.toggleConsole = &Con_ToggleConsole;
    routes.consoleKey = &Con_KeyEvent;
    routes.editConsoleLine = &EditLine;
}

void Con_Shutdown() {
    // Only the routes are undone here; the commands were added through the caller's addCommand.
    Keyboard::KeyRoutes& routes = Keyboard::GetKeyRoutes();
    routes.toggleConsole = nullptr;
    routes.consoleKey = nullptr;
    routes.editConsoleLine = nullptr;
}
