// Command history and completion for the console input fields.
#include "engine/sys/ConsoleField.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "engine/core/Command.h"
#include "engine/core/Log.h"
#include "engine/core/SecretText.h"
#include "engine/filesystem/File.h"

namespace Console {

namespace {

// Keeps one command history for the console input fields and completes commands at the cursor.
// Each field browses the shared list through its own historyPos and savedLine, with historyMutex
// held while the list is read or changed. RunCommand queues a line, records it and then calls
// SaveHistory, whose file LoadHistory reads back. The mutex is not recursive, so release it before
// calling a function here that locks.
std::mutex historyMutex;
std::vector<std::string> consoleHistory;

bool IsBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::string HistoryFileName() {
    return "conhistory";
}

void LoadHistory() {
    std::string name = HistoryFileName();
    std::string text;
    try {
        FS::File f = FS::HomePath::Open(name, FS::OpenMode::MODE_READ);
        text = f.ReadAll();
    } catch (const std::system_error& e) {
        Log::Warn("Couldn't read %s: %s", name, e.what());
        std::lock_guard<std::mutex> lock(historyMutex);
        consoleHistory.clear();
        return;
    }
    std::lock_guard<std::mutex> lock(historyMutex);
    consoleHistory.clear();
    size_t start = 0;
    // The text "a\nbc\n" gives nl 1 and then 4, so "a" and "bc" are stored. Whatever follows the
    // last line feed is dropped.
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        consoleHistory.emplace_back(text, start, nl - start);
        start = nl + 1;
    }
}

void SaveHistory() {
    FS::File f = FS::HomePath::Open(HistoryFileName(), FS::OpenMode::MODE_WRITE, FS::FilePerms::SECRET);
    {
        std::lock_guard<std::mutex> lock(historyMutex);
        std::string text;
        // With 600 entries first is 88, with 10 it is 0; the min keeps the unsigned subtraction
        // from wrapping.
        size_t first = consoleHistory.size() - std::min(consoleHistory.size(), SAVED_HISTORY_LINES);
        for (size_t i = first; i < consoleHistory.size(); i++) {
            text += consoleHistory[i];
            text += '\n';
        }
        f.Write(text.data(), text.size());
    }
    f.Close();
}

std::vector<std::string> GetHistory() {
    std::lock_guard<std::mutex> lock(historyMutex);
    return consoleHistory;
}

void SetHistory(std::vector<std::string> entries) {
    std::lock_guard<std::mutex> lock(historyMutex);
    consoleHistory = std::move(entries);
}

void InputField::HistoryPrevious() {
    std::string text = Str::UTF32To8(line);
    std::unique_lock<std::mutex> lock(historyMutex);
    if (consoleHistory.empty()) {
        lock.unlock();
        SetText(Str::UTF8To32(text));
        return;
    }
    size_t size = consoleHistory.size();
    // Text that differs from the recalled entry was typed or edited, so it is kept for
    // HistoryNext. The size test comes first because historyPos starts at UINT64_MAX and the list
    // may have shrunk since the last call.
    if (!text.empty() && (historyPos >= size || consoleHistory[historyPos] != text)) {
        savedLine = text;
    }
    if (historyPos >= size) {
        historyPos = size - 1;
    } else if (historyPos != 0) {
        historyPos--;
    }
    text = consoleHistory[historyPos];
    lock.unlock();
    SetText(Str::UTF8To32(text));
}

void InputField::HistoryNext() {
    std::string text = Str::UTF32To8(line);
    std::unique_lock<std::mutex> lock(historyMutex);
    size_t size = consoleHistory.size();
    // An empty list is tested first, since size - 1 would wrap. With 3 entries, position 1 moves
    // to 2; the next call restores savedLine and sets 3.
    if (size == 0 || historyPos >= size - 1) {
        text = std::move(savedLine);
        savedLine.clear();
        historyPos = size;
    } else {
        historyPos++;
        text = consoleHistory[historyPos];
    }
    lock.unlock();
    SetText(Str::UTF8To32(text));
}

void InputField::RunCommand(Str::StringRef defaultCommand) {
    if (line.empty()) return;
    std::string text = Str::UTF32To8(line);
    std::string command;
    if (text[0] == '/' || text[0] == '\\') {
        command = text.substr(1);
        command.resize(std::min(command.size(), command.find('\0')));
    } else if (!defaultCommand.empty()) {
        command = defaultCommand.str() + " " + Cmd::Escape(text);
    } else {
        command = text;
    }
    Cmd::InsertTerminalText(command, true);

    // A line with a password stays out of the history and its file.
    bool secret = Cmd::HoldsSecret(command);
    {
        std::lock_guard<std::mutex> lock(historyMutex);
        // The line is stored as typed, slash included, while the secret test looks at the command.
        // Only a repeat of the last entry is skipped: A, B, A keeps all three.
        if (!secret && (consoleHistory.empty() || consoleHistory.back() != text)) {
            consoleHistory.push_back(text);
        }
        savedLine.clear();
        historyPos = consoleHistory.size();
    }

    try {
        SaveHistory();
    } catch (const std::system_error& e) {
        Log::Warn("Couldn't write %s: %s", HistoryFileName(), e.what());
    }
    Clear();
}

void InputField::AutoComplete() {
    if (line.empty() || (line[0] != '\\' && line[0] != '/')) {
        line.insert(line.begin(), U'/');
        cursor++;
        UpdateScroll();
    }

    // With "/map foo" and the cursor at 6 this is "map f"; text after the cursor plays no part in
    // the lookup.
    std::string text = Str::UTF32To8(line.substr(1, static_cast<size_t>(std::max(0, cursor - 1))));
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    for (;;) {
        bool separated = false;
        const char* next = Cmd::detail::FindCommandEnd(begin, end, separated);
        if (!separated) break;
        begin = next;
    }
    Cmd::Args args(Str::StringRef(begin, static_cast<size_t>(end - begin)));
    int argNum = args.Argc();
    std::string prefix;
    // A non-blank before the cursor means the last argument is unfinished: "map f" gives argNum 1
    // and prefix "f", while "map " gives argNum 1 and an empty prefix.
    if (argNum > 0 && cursor > 0 && !IsBlank(line[static_cast<size_t>(cursor - 1)])) {
        argNum--;
        prefix = args.Argv(argNum);
    }

    Cmd::CompletionResult candidates = Cmd::CompleteArgument(args, argNum);
    if (candidates.empty()) return;
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    const std::string& first = candidates[0].first;
    std::string firstLower = Str::ToLower(first);
    size_t common = first.size();
    size_t maxLen = 0;
    // Shrinks common to the prefix shared by all candidates, ignoring case: "g_Spawn" and
    // "g_speed" leave 4, so "g_Sp" is inserted in the first one's spelling.
    for (const Cmd::CompletionItem& candidate : candidates) {
        std::string lower = Str::ToLower(candidate.first);
        size_t n = 0;
        while (n < common && n < lower.size() && lower[n] == firstLower[n]) n++;
        common = n;
        maxLen = std::max(maxLen, candidate.first.size());
    }

    std::string completion = first.substr(0, common);
    bool cursorOnBlank = cursor < Length() && IsBlank(line[static_cast<size_t>(cursor)]);
    // A lone match is finished with a space, unless a blank already follows or it ends in '/',
    // where a path can go on.
    if (candidates.size() == 1 && !cursorOnBlank && (completion.empty() || completion.back() != '/')) {
        completion += ' ';
    }

    // The cursor counts UTF-32 characters, so the prefix is measured in them and not in bytes.
    DeleteBeforeCursor(static_cast<int>(Str::UTF8To32(prefix).size()));
    std::u32string inserted = Str::UTF8To32(completion);
    line.insert(static_cast<size_t>(cursor), inserted);
    cursor += static_cast<int>(inserted.size());
    UpdateScroll();

    if (candidates.size() < 2) return;
    Log::DispatchNotice(Str::Format("^3-> ^*%s", Cmd::HideSecrets(Str::UTF32To8(line))));
    for (const Cmd::CompletionItem& candidate : candidates) {
        Log::DispatchNotice(Str::Format("   %s%s %s", candidate.first,
            std::string(maxLen - candidate.first.size(), ' '), candidate.second));
    }
}

} // namespace Console
