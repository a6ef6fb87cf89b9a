// State shared by the tty and curses halves of the terminal console.
// Private to engine/sys.
#pragma once

#include <csignal>
#include <mutex>
#include <string>

#include "engine/sys/Console.h"

namespace Console {
namespace detail {

// Held by printing threads and by the input poll while they touch the
// terminal. Recursive: the poll's own log output comes back through CON_Print.
// The poll never logs while holding it, so the log targets' locks are always
// taken first.
std::recursive_mutex& Lock();

extern volatile sig_atomic_t redrawPending;
extern bool cursesActive;

bool AnsiColor();
const std::string& ConsoleCommand();
void SetAnsiColorValue(bool on);
void SetConsoleCommandValue(std::string command);
void SetWriteErrorHandlerValue(ConsoleWriteErrorHandler handler);
void ReportWriteError(int error);
// Writes everything; false after reporting a write error.
bool WriteFd(int fd, const char* data, size_t length);

// Curses half (lock held by the caller unless noted).
bool StartCurses(); // takes the lock itself
void PrintCurses(const std::string& text);
void PollCurses(); // takes the lock itself
void ShutdownCurses();

} // namespace detail
} // namespace Console
