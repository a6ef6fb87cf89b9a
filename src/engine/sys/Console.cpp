// Terminal console: tty and plain modes, the shared lock and the settings.
// The curses screen lives in ConsoleCurses.cpp.
#include "engine/sys/Console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "engine/core/Color.h"
#include "engine/core/Log.h"
#include "engine/sys/ConsoleField.h"
#include "engine/sys/ConsoleState.h"
#include "engine/sys/ConsoleText.h"

namespace Console {
namespace detail {

// Recursive because CON_Print holds it while calling CON_Hide, CON_AnsiColorPrint and CON_Show,
// which lock it again.
std::recursive_mutex& Lock() {
    static std::recursive_mutex m;
    return m;
}

volatile sig_atomic_t redrawPending = 0;
bool cursesActive = false;

namespace {
// Atomic because printing threads read it while CON_SetAnsiColor stores without the lock. Relaxed
// order is enough, as no other data depends on the flag.
std::atomic<bool> ansiColor{true};
std::string consoleCommand;
ConsoleWriteErrorHandler writeErrorHandler = nullptr;
} // namespace

bool AnsiColor() {
    return ansiColor.load(std::memory_order_relaxed);
}

const std::string& ConsoleCommand() {
    return consoleCommand;
}

void SetAnsiColorValue(bool on) {
    ansiColor.store(on, std::memory_order_relaxed);
}

void SetConsoleCommandValue(std::string command) {
    consoleCommand = std::move(command);
}

void SetWriteErrorHandlerValue(ConsoleWriteErrorHandler handler) {
    writeErrorHandler = handler;
}

void ReportWriteError(int error) {
    if (writeErrorHandler) writeErrorHandler(Str::Format("Error writing to the terminal: %d", error));
}

// Loops because write may take only part of the data: if 60 of 100 bytes go out, the next round
// sends the remaining 40. An interrupted call is retried without using up the single wait for
// room. Any other error, or a second EAGAIN, is reported and the rest of the text is dropped.
bool WriteFd(int fd, const char* data, size_t length) {
    bool waited = false;
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n >= 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        // Standard input's O_NONBLOCK also applies to an output stream that
        // shares its terminal: wait once for room, then give up.
        if (errno == EAGAIN && !waited) {
            waited = true;
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            select(fd + 1, nullptr, &set, nullptr, nullptr);
            continue;
        }
        ReportWriteError(errno);
        return false;
    }
    return true;
}

} // namespace detail
} // namespace Console

using namespace Console::detail;

namespace {

bool ttyConsoleOn = false;
bool stdinActive = false;
bool termiosSaved = false;
termios savedTermios;
// Zero means no erase character is known, and PollTTY then ignores it.
unsigned char ttyErase = 0;
// Depth of nested hides. Only the step from 0 to 1 erases the line, and only the return to 0 draws
// it again.
int ttyHideCount = 0;
volatile sig_atomic_t continuePending = 0;
constexpr size_t STDIN_READ_SIZE = 256;
Console::LineBuffer stdinLines;
// Backs the pointer PollPlain returns, so the text lasts until the next line is taken.
std::string stdinLine;

Console::InputField ttyField;
// What the tty line shows, kept apart from the field: the field changes
// outside the lock (commands and completion log), printing threads read this.
std::u32string ttyShownLine;

// Call with the lock held and the old line hidden: CON_Hide erases as many characters as this copy
// holds, so it must match what is on the screen.
void PublishTTYLine() {
    ttyShownLine = ttyField.GetText();
}

void WriteErr(const std::string& text) {
    WriteFd(STDERR_FILENO, text.data(), text.size());
}

// Only sets a flag, since the terminal work is done by the next PollTTY rather than inside a
// signal handler.
void OnContinueSignal(int) {
    continuePending = 1;
}

bool IsTerminalTypeUsable() {
    const char* term = getenv("TERM");
    return !term || (strcmp(term, "raw") != 0 && strcmp(term, "dumb") != 0);
}

// Starts from the saved settings each time, so applying it again after SIGCONT gives the same
// mode. Without ECHO and ICANON, keys arrive one by one and the console draws them itself. VMIN 1
// and VTIME 0 make a single byte enough for a read.
void ApplyTTYMode() {
    termios tc = savedTermios;
    tc.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    tc.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INPCK);
    tc.c_cc[VMIN] = 1;
    tc.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &tc);
}

void SetStdinNonBlocking(bool on) {
    int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
    if (flags < 0) return;
    fcntl(STDIN_FILENO, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// False means no byte is waiting, end of input or an error. It relies on O_NONBLOCK being set;
// otherwise it would block the main loop.
bool ReadByte(unsigned char& c) {
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Drops the tail of a key sequence, which would otherwise be typed into the line. For ESC [ 5 ~
// the handler stops at '5', and this removes the '~'.
void DiscardPendingInput() {
    unsigned char c;
    while (ReadByte(c)) {}
}

// Runs a change of the tty line with the line hidden, outside the lock (it may
// log), then shows the new line.
template <typename F> void EditTTYLine(std::unique_lock<std::recursive_mutex>& lock, F&& change) {
    // The hide comes first because it needs the length of the old line. While the lock is released
    // the hide count stays at 1, so a print from another thread goes to 2 and back to 1 without
    // drawing a half-changed line.
    CON_Hide();
    lock.unlock();
    change();
    lock.lock();
    PublishTTYLine();
    CON_Show();
}

// Gets every byte PollTTY has no case for, of which ESC is the useful one. Two more bytes must
// follow: '[' or 'O', then the key letter, so ESC [ A recalls the previous history entry.
void HandleTTYEscape(std::unique_lock<std::recursive_mutex>& lock) {
    unsigned char c;
    if (!ReadByte(c) || (c != '[' && c != 'O') || !ReadByte(c)) {
        DiscardPendingInput();
        return;
    }
    switch (c) {
    case 'A':
        EditTTYLine(lock, [] { ttyField.HistoryPrevious(); });
        DiscardPendingInput();
        break;
    case 'B':
        EditTTYLine(lock, [] { ttyField.HistoryNext(); });
        DiscardPendingInput();
        break;
    // Left and right do nothing here. The sequence is already read in full, so input waiting
    // behind it is kept.
    case 'C':
    case 'D':
        break;
    default:
        DiscardPendingInput();
        break;
    }
}

// Handles at most one key per call; further typed characters wait for the next poll.
void PollTTY() {
    std::unique_lock<std::recursive_mutex> lock(Lock());
    if (continuePending) {
        // Cleared before the work, so that a signal arriving meanwhile is not lost. Another
        // program may have changed the terminal settings while this one was stopped.
        continuePending = 0;
        SetStdinNonBlocking(true);
        ApplyTTYMode();
    }
    unsigned char c;
    if (!ReadByte(c)) return;
    // Terminals send DEL (127) or backspace (8) for this key, and the user may have configured
    // another character.
    if (c == 127 || c == 8 || (ttyErase != 0 && c == ttyErase)) {
        EditTTYLine(lock, [] { ttyField.DeleteBeforeCursor(1); });
        DiscardPendingInput();
    } else if (c >= 0x20 && c <= 0x7E) {
        EditTTYLine(lock, [c] { ttyField.InsertChar(c); });
    } else if (c == '\n') {
        // The command runs without the lock because it may print and log. Until it returns, the
        // published line is still the typed one, so prints in between erase and redraw the right
        // text; the line feed and "]" then open a new prompt.
        std::string command = ConsoleCommand();
        lock.unlock();
        ttyField.RunCommand(command);
        lock.lock();
        PublishTTYLine();
        Sys_WriteTerminal("\n]");
    } else if (c == '\t') {
        EditTTYLine(lock, [] { ttyField.AutoComplete(); });
    } else if (c == 21) {
        EditTTYLine(lock, [] { ttyField.Clear(); });
    } else {
        HandleTTYEscape(lock);
    }
}

// Lines already buffered go out before standard input is read again: a read of "a\nb\n" yields "a"
// now and "b" on the next call. A partial line stays in the buffer.
const char* PollPlain() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (stdinLines.NextLine(stdinLine)) return stdinLine.c_str();
    if (!stdinActive) return nullptr;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDIN_FILENO, &set);
    timeval timeout = {0, 0};
    // The zero timeout makes select a mere check, so a quiet terminal never delays the caller.
    if (select(STDIN_FILENO + 1, &set, nullptr, nullptr, &timeout) <= 0) return nullptr;
    char buffer[STDIN_READ_SIZE];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n < 0) return nullptr;
    if (n == 0) {
        // At end of file select would report the descriptor ready on every poll, so reading stops
        // for good. The buffer is asked once more below for what was left in it.
        stdinActive = false;
        stdinLines.FeedEnd();
    } else {
        stdinLines.Feed(buffer, static_cast<size_t>(n));
    }
    if (stdinLines.NextLine(stdinLine)) return stdinLine.c_str();
    return nullptr;
}

} // namespace

void CON_SetAnsiColor(bool on) {
    SetAnsiColorValue(on);
}

bool CON_GetAnsiColor() {
    return AnsiColor();
}

void CON_SetConsoleCommand(std::string command) {
    SetConsoleCommandValue(std::move(command));
}

void CON_SetWriteErrorHandler(ConsoleWriteErrorHandler handler) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    SetWriteErrorHandlerValue(handler);
}

bool CON_IsCursesActive() {
    return cursesActive;
}

bool CON_IsTTYConsoleOn() {
    return ttyConsoleOn;
}

int CON_MapColor(float r, float g, float b) {
    return Console::MapColor(r, g, b);
}

void Sys_WriteTerminal(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    WriteFd(STDOUT_FILENO, text, strlen(text));
}

void CON_InitTTY() {
    {
        std::lock_guard<std::recursive_mutex> lock(Lock());
        // A background process that reads the terminal or changes its settings would otherwise be
        // stopped by these signals.
        signal(SIGTTIN, SIG_IGN);
        signal(SIGTTOU, SIG_IGN);
        struct sigaction action = {};
        action.sa_handler = OnContinueSignal;
        sigemptyset(&action.sa_mask);
        // Lets interrupted system calls elsewhere in the program resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(SIGCONT, &action, nullptr);

        SetStdinNonBlocking(true);

        if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) && IsTerminalTypeUsable()) {
            // Only the first start saves: a second one would take our own
            // mode for the terminal's.
            if (!termiosSaved && tcgetattr(STDIN_FILENO, &savedTermios) == 0) {
                termiosSaved = true;
                ttyErase = savedTermios.c_cc[VERASE];
            }
            if (termiosSaved) {
                ApplyTTYMode();
                ttyConsoleOn = true;
                return;
            }
        }
        ttyConsoleOn = false;
        stdinActive = true;
    }
    // Logging comes back through CON_Print under the log's own locks: not
    // with the console lock held.
    Log::Notice("tty console mode disabled");
}

void CON_Hide() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (!ttyConsoleOn) return;
    if (ttyHideCount == 0) {
        std::string erase;
        // One step more than the text has characters, for the "]" prompt: "map" takes four. Each
        // step goes back, overwrites with a blank and goes back again.
        for (size_t i = 0; i <= ttyShownLine.size(); i++) erase += "\b \b";
        Sys_WriteTerminal(erase.c_str());
    }
    ttyHideCount++;
}

void CON_Show() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (!ttyConsoleOn) return;
    // A show without a matching hide brings the count to -1; it is reset to 0 and the line is
    // drawn.
    if (--ttyHideCount > 0) return;
    ttyHideCount = 0;
    // History entries come from a file: show them harmless.
    std::string line = "]" + Console::SanitizeTerminalText(Str::UTF32To8(ttyShownLine));
    Sys_WriteTerminal(line.c_str());
}

void CON_AnsiColorPrint(Str::StringRef text) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    WriteErr(Console::AnsiColorText(text));
}

void CON_Print(Str::StringRef text) {
    std::string clean = Console::SanitizeTerminalText(text);
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (cursesActive) {
        PrintCurses(clean);
        return;
    }
    // Hide and show return at once outside tty mode, so plain mode shares this path.
    CON_Hide();
    if (ttyConsoleOn && AnsiColor()) {
        CON_AnsiColorPrint(clean);
    } else {
        // A plain terminal, a pipe or a file shows no colours: no codes either.
        WriteErr(Color::StripColors(clean));
    }
    CON_Show();
}

const char* CON_Input() {
    // In the curses and tty modes the poll runs finished lines itself, so there is nothing to hand
    // to the caller.
    if (cursesActive) {
        PollCurses();
        return nullptr;
    }
    if (ttyConsoleOn) {
        PollTTY();
        return nullptr;
    }
    return PollPlain();
}

void CON_Start(bool useCurses) {
    // Set here as well as in CON_InitTTY, since a successful curses start returns without reaching
    // it.
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    if (useCurses && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && StartCurses()) return;
    CON_InitTTY();
}

void CON_Shutdown() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (cursesActive) {
        ShutdownCurses();
        return;
    }
    if (ttyConsoleOn) {
        // Rubs out the "]" of an empty prompt before the saved settings return. Once the flag is
        // cleared, a second call only switches O_NONBLOCK off again.
        Sys_WriteTerminal("\b \b");
        tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTermios);
        ttyConsoleOn = false;
    }
    SetStdinNonBlocking(false);
}
