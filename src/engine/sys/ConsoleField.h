// The command line people type into: line editing, the shared command history
// (saved to "conhistory" in the home directory) and tab completion.
// A field belongs to one thread; the history is shared and locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/String.h"
#include "engine/sys/LineEditor.h"

namespace Console {

// Entries the history file keeps; memory keeps every entry.
constexpr size_t SAVED_HISTORY_LINES = 512;

class InputField : public Util::LineEditor {
public:
    InputField() = default;

    // Browse the shared history; the line being typed is kept and comes back
    // after the newest entry.
    void HistoryPrevious();
    void HistoryNext();
    // Queues the line as command text in front of what waits in the buffer,
    // behind lines typed earlier, so a typed line can stop a script that
    // keeps queueing itself (a leading "/" or "\" is dropped;
    // otherwise defaultCommand, when not empty, is put in front), adds it to
    // the history, saves the history and clears the line. An empty line does
    // nothing. A failed save is a warning; the command stays queued.
    // Main thread (it runs completion callbacks of the command system).
    void RunCommand(Str::StringRef defaultCommand);
    // Tab completion of the argument at the cursor; lists the candidates as
    // notices when there are several.
    void AutoComplete();

private:
    uint64_t historyPos = UINT64_MAX;
    std::string savedLine;
};

// The history file's name under the home path.
std::string HistoryFileName();
// Replaces the history with the file's line-feed-ended lines; when the file
// cannot be read (a missing one too) warns "Couldn't read %s: %s" and leaves
// the history empty.
void LoadHistory();
// Writes the newest SAVED_HISTORY_LINES entries (owner-only permissions, the
// lines may hold passwords). Throws std::system_error.
void SaveHistory();
// Copies of / changes to the shared history, for tests and start-up.
std::vector<std::string> GetHistory();
void SetHistory(std::vector<std::string> entries);

} // namespace Console
