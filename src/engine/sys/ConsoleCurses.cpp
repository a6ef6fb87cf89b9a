// The curses screen of the terminal console: title and border rows, the
// scrollable log pad, the clock and the input line.
#include "engine/sys/Console.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/SecretText.h"
#include "engine/sys/ConsoleField.h"
#include "engine/sys/ConsoleState.h"
#include "engine/sys/ConsoleText.h"

// Functions only: the curses macros (erase, clear, move...) would clash with
// the standard library.
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <curses.h>

using namespace Console::detail;

namespace {

// The pad scrolls when full, so paging back reaches at most this many rows.
constexpr int LOG_PAD_ROWS = 1024;
constexpr int CLOCK_WIDTH = 8;
constexpr int PROMPT_COLUMN = 8;
// Lies clear of pairs 1 to 16, which hold the sixteen console colours.
constexpr short DEFAULT_PAIR = 32;
const char* const TITLE = "^2[ ^3Korvessa Console ^2]";
const char* const PROMPT = "^3-> ";

SCREEN* cursesScreen = nullptr;
WINDOW* logPad = nullptr;
WINDOW* inputWin = nullptr;
WINDOW* clockWin = nullptr;
// Number of pad rows in use; scrollLine is the first of them shown on the screen.
int lastLine = 1;
int scrollLine = 0;
int lastClockTime = -1;
// What the keyboard has proved to send: 0 undecided, 1 single-byte characters, 2 UTF-8.
// InsertInputByte moves it on as bytes above 0x7F arrive.
int utf8Mode = 0;
Console::Scrollback scrollback;
int savedStderr = -1;
bool cursesStarted = false;
bool haveColors = false;
short defaultPair = 0;

Console::InputField cursesField;
// What the input window shows; printing threads place the cursor from this
// while the main thread may be changing the field outside the lock.
std::string cursesView;
int cursesViewCursor = 0;

// Call with the lock held after a change of the field, or PrintCurses would put the cursor at its
// old place.
void PublishView() {
    cursesView = Str::UTF32To8(cursesField.GetViewText());
    cursesViewCursor = cursesField.GetViewCursorPos();
}

void SetDefaultColor(WINDOW* win) {
    wattrset(win, static_cast<int>(COLOR_PAIR(defaultPair)));
}

void CON_SetColor(WINDOW* win, Console::RGBA color) {
    if (!haveColors || !AnsiColor()) {
        SetDefaultColor(win);
        return;
    }
    // Pair numbers are one above the colour, because pair 0 is reserved by curses. With only 8
    // colours, colour 9 uses pair 10, which was set up as colour 1, and bold makes it bright.
    int n = Console::MapColor(color.r, color.g, color.b);
    attr_t attr = COLOR_PAIR(n + 1);
    if (n >= 8 && COLORS < 16) attr |= A_BOLD;
    wattrset(win, static_cast<int>(attr));
}

// With strip unset the colour codes are printed as well as obeyed, which the input line needs so
// that its columns agree with the cursor. Text is gathered and flushed before each colour change,
// since curses applies the attributes in force at the time of the write. A colour with zero alpha
// stands for the default one.
void CON_ColorPrint(WINDOW* win, Str::StringRef text, bool strip) {
    if (!win) return;
    SetDefaultColor(win);
    std::string buffer;
    auto flush = [&] {
        if (buffer.empty()) return;
        waddnstr(win, buffer.data(), static_cast<int>(buffer.size()));
        buffer.clear();
    };
    const Console::RGBA none = {0, 0, 0, 0};
    for (Console::ColorToken t = Console::ParseColorToken(text, 0, none); t.kind != Console::ColorToken::END;
         t = Console::ParseColorToken(text, t.end, none)) {
        switch (t.kind) {
        case Console::ColorToken::COLOR:
            flush();
            if (t.color.a != 0) CON_SetColor(win, t.color);
            else SetDefaultColor(win);
            if (!strip) buffer.append(text.data() + t.begin, t.end - t.begin);
            break;
        case Console::ColorToken::ESCAPED_CARET:
            buffer += strip ? "^" : "^^";
            break;
        default:
            if (text[t.begin] == '\n') {
                // Each line starts in the default colour, so a code left open does not tint the
                // next one.
                flush();
                SetDefaultColor(win);
                waddch(win, '\n');
            } else {
                buffer.append(text.data() + t.begin, t.end - t.begin);
            }
            break;
        }
    }
    flush();
}

int Rows() {
    return getmaxy(stdscr);
}

int Cols() {
    return getmaxx(stdscr);
}

void UpdateLastLine() {
    int y = getcury(logPad);
    int x = getcurx(logPad);
    // A row counts once something is on it: a cursor at row 5, column 0 gives 5, at column 3 it
    // gives 6.
    lastLine = y + (x != 0 ? 1 : 0);
}

// The log fills screen rows 1 to Rows() - 3, between the title row and the lower border: 21 rows
// on a 24-row screen. This only stages the change; doupdate sends it.
void ShowPad() {
    pnoutrefresh(logPad, scrollLine, 0, 1, 0, Rows() - 3, Cols() - 1);
}

// The input window is staged last because the terminal cursor ends up where the last staged window
// has it. The doupdate here also sends what other functions have staged.
void PlaceInputCursor() {
    if (!inputWin) return;
    wmove(inputWin, 0, cursesViewCursor);
    wnoutrefresh(inputWin);
    doupdate();
}

void DrawInput() {
    if (!inputWin) return;
    werase(inputWin);
    CON_ColorPrint(inputWin, cursesView, false);
    wnoutrefresh(inputWin);
    PlaceInputCursor();
}

bool NewestLineInView() {
    return scrollLine + Rows() - 3 >= lastLine;
}

void InsertInputByte(int b) {
    // Only 0xC2 to 0xF4 can start a multi-byte UTF-8 character. Any other high byte is dropped
    // once UTF-8 is established; before that it settles the keyboard as single-byte.
    if (b < 0xC2 || b > 0xF4) {
        if (b >= 0x80) {
            if (utf8Mode == 2) return;
            if (utf8Mode == 0) utf8Mode = 1;
        }
        cursesField.InsertChar(static_cast<char32_t>(b));
        return;
    }
    if (utf8Mode == 1) {
        cursesField.InsertChar(static_cast<char32_t>(b));
        return;
    }
    int need = b <= 0xDF ? 1 : b <= 0xEF ? 2 : 3;
    std::vector<int> bytes = {b};
    for (int i = 0; i < need; i++) {
        // The rest of a character should follow at once, so 2 milliseconds are allowed for each
        // byte. Non-blocking input is restored right after, because PollCurses ends its loop on
        // ERR.
        wtimeout(stdscr, 2);
        int k = wgetch(stdscr);
        nodelay(stdscr, TRUE);
        if (k == ERR) {
            if (utf8Mode == 2) return;
            utf8Mode = 1;
            for (int byte : bytes) cursesField.InsertChar(static_cast<char32_t>(byte));
            return;
        }
        // Not a continuation byte, so the bytes read so far become characters of their own. A
        // value above 0xFF is a function key and is discarded.
        if (k < 0x80 || k > 0xBF) {
            utf8Mode = 1;
            if (k <= 0xFF) bytes.push_back(k);
            for (int byte : bytes) cursesField.InsertChar(static_cast<char32_t>(byte));
            return;
        }
        bytes.push_back(k);
    }
    utf8Mode = 2;
    // The lead byte gives its low 5, 4 or 3 bits and each later byte adds 6: for 0xC3 0xA9, 3
    // shifted left by 6 is 0xC0, and 0x29 added gives 0xE9.
    char32_t c = static_cast<char32_t>(b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07));
    for (size_t i = 1; i < bytes.size(); i++) c = (c << 6) | static_cast<char32_t>(bytes[i] & 0x3F);
    cursesField.InsertChar(c);
}

// Swaps the characters on both sides of the cursor and steps past them: "abc" with the cursor at 1
// becomes "bac" with it at 2. At the end of the line the last two are swapped. The scroll position
// is saved and put back around SetText.
void TransposeAtCursor() {
    std::u32string text = cursesField.GetText();
    int cursor = cursesField.GetCursorPos();
    if (text.size() < 2 || cursor == 0) return;
    if (cursor == static_cast<int>(text.size())) cursor--;
    std::swap(text[static_cast<size_t>(cursor - 1)], text[static_cast<size_t>(cursor)]);
    int scroll = cursesField.GetScrollPos();
    cursesField.SetText(std::move(text));
    cursesField.SetScroll(scroll);
    cursesField.SetCursor(cursor + 1);
    cursesField.UpdateScroll();
}

void PageUp() {
    if (scrollLine > 0) {
        scrollLine = std::max(0, scrollLine - 5);
        ShowPad();
    }
    // True while newer lines lie below the visible part, the opposite of NewestLineInView.
    if (lastLine + 3 - Rows() > scrollLine) {
        CON_SetColor(stdscr, {1, 0, 0, 1});
        mvwaddstr(stdscr, Rows() - 2, Cols() - 7, "(more)");
        SetDefaultColor(stdscr);
        wnoutrefresh(stdscr);
    }
}

void PageDown() {
    if (scrollLine + Rows() - 3 < lastLine) {
        // Stops where the newest line reaches the bottom row: with 24 rows and 100 lines,
        // scrollLine goes no higher than 79.
        scrollLine = std::min(scrollLine + 5, lastLine - (Rows() - 3));
        ShowPad();
    }
    if (NewestLineInView()) {
        CON_SetColor(stdscr, {0, 1, 0, 1});
        // Draws the border back over the six cells of "(more)".
        mvwhline(stdscr, Rows() - 2, Cols() - 7, ACS_HLINE, 6);
        SetDefaultColor(stdscr);
        wnoutrefresh(stdscr);
    }
}

// Entered and left with the lock held, but Enter and Tab release it in between. State read before
// such a key may have changed afterwards, including whether curses still runs.
void HandleKey(int key, std::unique_lock<std::recursive_mutex>& lock) {
    switch (key) {
    case 10:
    case 13:
    case KEY_ENTER: {
        std::string line = Str::UTF32To8(cursesField.GetText());
        std::string command = ConsoleCommand();
        // Logging takes the log targets' locks: never with ours held.
        lock.unlock();
        // Logged before the command runs, so that the line stands above its output.
        Log::DispatchNotice(Str::Format("^3-> ^*%s", Cmd::HideSecrets(line)));
        cursesField.RunCommand(command);
        lock.lock();
        werase(inputWin);
        break;
    }
    case 9:
    case KEY_STAB:
        lock.unlock();
        cursesField.AutoComplete();
        lock.lock();
        break;
    case 8:
    case 127:
    case KEY_BACKSPACE:
        cursesField.DeleteBeforeCursor(1);
        break;
    case 4:
    case KEY_DC:
        cursesField.DeleteAfterCursor(1);
        break;
    case 11:
        cursesField.DeleteAfterCursor(INT_MAX);
        break;
    case 1:
    case KEY_HOME:
        cursesField.SetCursor(0);
        cursesField.SetScroll(0);
        break;
    case 5:
    case KEY_END:
        cursesField.SetCursor(INT_MAX);
        cursesField.UpdateScroll();
        break;
    case 21:
        cursesField.Clear();
        werase(inputWin);
        break;
    case 20:
        TransposeAtCursor();
        break;
    case 12:
        // Ctrl-L takes the same route as a window resize: PollCurses redraws once the waiting keys
        // are handled.
        redrawPending = 1;
        break;
    case KEY_UP:
        cursesField.HistoryPrevious();
        break;
    case KEY_DOWN:
        cursesField.HistoryNext();
        break;
    case KEY_LEFT:
        cursesField.MoveCursorLeft();
        break;
    case KEY_RIGHT:
        cursesField.MoveCursorRight();
        break;
    case KEY_PPAGE:
        PageUp();
        break;
    case KEY_NPAGE:
        PageDown();
        break;
    default:
        if (key >= 32 && key <= 255) InsertInputByte(key);
        break;
    }
    PublishView();
}

} // namespace

void CON_OnResizeSignal(int) {
    redrawPending = 1;
}

// Only stages the clock window; the caller has to follow with a doupdate. The colon shows on odd
// seconds and a blank on even ones, which makes it blink.
void CON_UpdateClock() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (!clockWin) return;
    time_t now = time(nullptr);
    tm local;
    if (!localtime_r(&now, &local)) return;
    werase(clockWin);
    CON_ColorPrint(clockWin, Str::Format("^0[^3%02d%c%02d^0] ", local.tm_hour, local.tm_sec % 2 ? ':' : ' ', local.tm_min), true);
    wnoutrefresh(clockWin);
}

void CON_InitCurses() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    // newterm, unlike initscr, reports a failure instead of exiting.
    cursesScreen = newterm(nullptr, stdout, stdin);
    if (!cursesScreen) return;
    set_term(cursesScreen);
    cbreak();
    noecho();
    // Keeps Enter arriving as carriage return, 13, one of the codes HandleKey accepts for it.
    nonl();
    intrflush(stdscr, FALSE);
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    // Passes all eight bits of a key, without which UTF-8 input could not reach InsertInputByte.
    meta(stdscr, TRUE);
    wnoutrefresh(stdscr);
    if (has_colors()) {
        start_color();
        // Makes -1 valid as a colour below, meaning the terminal's own foreground or background.
        use_default_colors();
        defaultPair = COLOR_PAIRS > DEFAULT_PAIR ? DEFAULT_PAIR : 0;
        if (defaultPair) init_pair(defaultPair, -1, -1);
        for (short i = 0; i < 16; i++) {
            short color = i < COLORS ? i : static_cast<short>(i & 7);
            init_pair(static_cast<short>(i + 1), color, -1);
        }
        haveColors = true;
    }
}

// Serves the first drawing and every redraw. An existing pad marks a redraw, where the windows are
// deleted and rebuilt for the new size and the log is refilled from the scrollback.
void CON_Resize() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (!cursesScreen) return;
    if (logPad) {
        winsize size;
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return;
        // Too small for the layout: the old windows stay until a later redraw finds more room.
        if (size.ws_col < 12 || size.ws_row < 5) return;
        resizeterm(size.ws_row, size.ws_col);
        delwin(logPad);
        delwin(clockWin);
        delwin(inputWin);
        werase(stdscr);
        wnoutrefresh(stdscr);
    }
    int rows = Rows();
    int cols = Cols();

    logPad = newpad(LOG_PAD_ROWS, cols);
    scrollok(logPad, TRUE);
    idlok(logPad, TRUE);
    CON_ColorPrint(logPad, scrollback.Text(), true);
    UpdateLastLine();
    // Starts with the newest lines in view: 100 lines on 24 rows give 79, showing pad rows 79 to
    // 99.
    scrollLine = std::max(0, lastLine + 3 - rows);
    ShowPad();

    int v = Console::VisibleLength(PROMPT);
    inputWin = newwin(1, cols - PROMPT_COLUMN - v, rows - 1, PROMPT_COLUMN + v);
    // One column less than the input window, leaving a cell for the cursor behind the last
    // character.
    cursesField.SetWidth(cols - v - 9);
    PublishView();
    if (inputWin) CON_ColorPrint(inputWin, cursesView, false);

    clockWin = newwin(1, CLOCK_WIDTH, rows - 1, 0);
    CON_UpdateClock();

    CON_SetColor(stdscr, {0, 1, 0, 1});
    mvwhline(stdscr, 0, 0, ACS_HLINE, cols);
    mvwhline(stdscr, rows - 2, 0, ACS_HLINE, cols);

    wmove(stdscr, 0, (cols - Console::VisibleLength(TITLE)) / 2);
    CON_ColorPrint(stdscr, TITLE, true);
    wmove(stdscr, rows - 1, PROMPT_COLUMN);
    CON_ColorPrint(stdscr, PROMPT, true);
    wnoutrefresh(stdscr);
    // The standard screen covers every row, so the pad and the small windows are staged again on
    // top of it.
    ShowPad();
    if (clockWin) wnoutrefresh(clockWin);
    if (inputWin) wnoutrefresh(inputWin);
    PlaceInputCursor();
}

namespace Console {
namespace detail {

bool StartCurses() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (cursesStarted) return false;
    // Set before the attempt, so a failed start is not tried again; false sends CON_Start on to
    // the tty console.
    cursesStarted = true;
    const char* term = getenv("TERM");
    if (term && (strncmp(term, "xterm", 5) == 0 || strncmp(term, "screen", 6) == 0)) {
        // Must precede CON_InitCurses, because newterm reads TERM from the environment.
        setenv("TERM", "xterm-256color", 1);
    }
    setlocale(LC_CTYPE, "");
    CON_InitCurses();
    if (!cursesScreen) return false;

    struct sigaction action = {};
    action.sa_handler = CON_OnResizeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);

    // Standard error points at /dev/null rather than being closed, so that no
    // file opened later can take its descriptor and receive stray writes.
    savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
    cursesActive = true;
    CON_Resize();
    return true;
}

// The caller holds the lock. Whether the newest line is in view is decided before the text is
// added, so a reader who has paged up keeps the position while the log grows below.
void PrintCurses(const std::string& text) {
    if (!logPad) return;
    // An empty log (lastLine 0) counts as in view, or the first text would
    // stay hidden until the next one.
    bool atBottom = scrollLine <= lastLine && NewestLineInView();
    CON_ColorPrint(logPad, text, true);
    UpdateLastLine();
    if (atBottom) {
        scrollLine = std::max(0, lastLine - (Rows() - 3));
        ShowPad();
    }
    // Kept besides the pad, since CON_Resize deletes the pad and redraws from this text.
    scrollback.Append(text);
    PlaceInputCursor();
}

void PollCurses() {
    std::unique_lock<std::recursive_mutex> lock(Lock());
    if (!cursesActive) return;
    bool changed = false;
    int now = static_cast<int>(time(nullptr));
    if (now != lastClockTime) {
        lastClockTime = now;
        CON_UpdateClock();
        changed = true;
    }
    for (int key = wgetch(stdscr); key != ERR; key = wgetch(stdscr)) {
        changed = true;
        HandleKey(key, lock);
        // A command run by the key may have shut the console down while the lock was released;
        // reading on would bring the curses screen back.
        if (!cursesActive) return;
    }
    if (redrawPending) {
        // Cleared first, so that a resize during the redraw asks for another one. CON_Resize draws
        // the input line itself, hence no DrawInput in that case.
        redrawPending = 0;
        CON_Resize();
    } else if (changed) {
        DrawInput();
    }
}

// The caller holds the lock. The screen is given back before standard error is, so that later
// messages appear on the normal terminal. Resetting the descriptor to -1 keeps it from being
// closed twice.
void ShutdownCurses() {
    werase(stdscr);
    wrefresh(stdscr);
    endwin();
    cursesActive = false;
    if (savedStderr >= 0) {
        dup2(savedStderr, STDERR_FILENO);
        close(savedStderr);
        savedStderr = -1;
    }
}

} // namespace detail
} // namespace Console
