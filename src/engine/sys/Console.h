// The terminal console: the log shown on the terminal the program started
// from, and command lines typed there. One of three modes, chosen once at
// start-up: curses (full screen), tty (a "]" prompt under the log text) or
// plain (standard input read as lines, output written to standard error).
//
// Threads: CON_Print may be called from any thread; everything else belongs
// to the main thread. Printing and the input poll share one lock, so output
// from other threads never meets the poll inside curses or the tty line.
#pragma once

#include <string>

#include "common/String.h"

// Start-up: ignores SIGTTIN/SIGTTOU, then starts curses mode when useCurses is
// set and standard input and output are terminals (at most once per process),
// otherwise the plain terminal console (CON_InitTTY).
void CON_Start(bool useCurses);

// Tty mode when standard input, output and error are terminals and TERM is
// neither "raw" nor "dumb"; plain mode otherwise (with the notice
// "tty console mode disabled"). Also reapplied after SIGCONT by the next
// CON_Input (the signal only raises a flag).
void CON_InitTTY();
// The curses part of start-up (after TERM and the locale are set). CON_Start
// calls it and then draws the screen with CON_Resize.
void CON_InitCurses();
// Puts the terminal back as it was. Safe to call more than once.
void CON_Shutdown();

// Polls input without waiting. Only plain mode returns lines (whole lines,
// the line feed removed), valid until the next call; null otherwise.
const char* CON_Input();
// Shows text (no newline added). Control characters and escape sequences in
// the text are removed; colour codes become the console's colours.
void CON_Print(Str::StringRef text);

// Writes to standard output, waiting once for a full non-blocking terminal.
// A failure goes to the write-error handler (never to the terminal).
void Sys_WriteTerminal(const char* text);

// Text with colour codes to standard error as ANSI colours.
void CON_AnsiColorPrint(Str::StringRef text);
void CON_Hide();
void CON_Show();
void CON_Resize();
void CON_UpdateClock();
// The terminal colour 0..15 for a colour (8..15 are the bright ones).
int CON_MapColor(float r, float g, float b);
// SIGWINCH handler: only raises the redraw flag.
void CON_OnResizeSignal(int);

// ---- Settings, fed from the cvars by their owner --------------------------

// "com_ansiColor": colours on the terminal (default true). Any thread.
void CON_SetAnsiColor(bool on);
bool CON_GetAnsiColor();
// "com_consoleCommand": put in front of typed lines without a leading slash.
// Main thread.
void CON_SetConsoleCommand(std::string command);

// Receives "Error writing to the terminal: %d" texts. The handler must not
// print to the terminal console (the log system sends the text to the client
// console and the log file only). Called with the console lock held.
using ConsoleWriteErrorHandler = void (*)(const std::string& text);
void CON_SetWriteErrorHandler(ConsoleWriteErrorHandler handler);

// Mode flags, for the event loop and tests.
bool CON_IsCursesActive();
bool CON_IsTTYConsoleOn();
