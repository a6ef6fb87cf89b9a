/*
 * Replaces passwords and the values of secret cvars in console text with a marker. A line is cut
 * into commands, and each is hidden by one of two routes: a connect is edited in its typed form,
 * anything else is split into words and rebuilt if a secret was found. HideSecrets returns the
 * resulting line and HoldsSecret only the verdict, both from the same walk, so they agree on what
 * counts as a secret.
 */
#include "engine/core/SecretText.h"

#include <algorithm>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"

namespace Cmd {

namespace {

// Expects a name already in lower case.
bool IsSetter(const std::string& lowerName) {
    return lowerName == "set" || lowerName == "seta" || lowerName == "sets" || lowerName == "setu";
}

bool IsConnect(const std::vector<std::string>& words) {
    return !words.empty() && Str::ToLower(words[0]) == "connect";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A connect's text as typed, each word that holds an "@" without its
// password. Words are read loosely (blanks outside quotes and the quotes end
// them), so that the text of a comment is covered too.
bool HideConnectText(std::string& text) {
    bool hid = false;
    std::string out;
    size_t word = 0;
    bool quoted = false;
    auto flush = [&](size_t stop) {
        std::string part = text.substr(word, stop - word);
        hid |= HideConnectPassword(part);
        out += part;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The escaped character is stepped over but stays in the word, so an escaped quote does
        // not end it.
        if (c == '\\' && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (c == '"' || (!quoted && IsBlank(c))) {
            flush(i);
            out += c;
            word = i + 1;
            if (c == '"') quoted = !quoted;
        }
    }
    flush(text.size());
    if (hid) text = std::move(out);
    return hid;
}

// One command of a line: hidden in place; true when it held a secret.
bool HideCommand(std::string& command) {
    std::vector<std::string> words = Args(command).ArgVector();
    if (IsConnect(words)) return HideConnectText(command);
    if (!HideSecretWords(words)) return false;
    // Leading blanks are kept, but the words are rejoined with single spaces.
    std::string out = command.substr(0, std::min(command.size(), command.find_first_not_of(" \t\r")));
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += words[i] == HIDDEN_TEXT ? words[i] : Escape(words[i]);
    }
    command = std::move(out);
    return true;
}

// The line with its secrets hidden into out (when given); true when it held one.
bool HideLine(Str::StringRef line, std::string* out) {
    std::string text = line.str();
    std::string result;
    if (!text.empty() && (text[0] == '/' || text[0] == '\\')) result += text[0];
    const char* begin = text.data() + result.size();
    const char* end = text.data() + text.size();
    bool hid = false;
    while (begin < end) {
        bool separated = false;
        const char* next = detail::FindCommandEnd(begin, end, separated);
        // When a separator was found, next is already past it, so the command ends one byte
        // earlier and the separator is copied back unchanged.
        const char* stop = separated ? next - 1 : next;
        std::string command(begin, stop);
        hid |= HideCommand(command);
        result += command;
        if (separated) result += *stop;
        begin = next;
    }
    if (out) *out = hid ? std::move(result) : std::move(text);
    return hid;
}

} // namespace

bool HideConnectPassword(std::string& server) {
    size_t at = server.rfind('@');
    if (at == std::string::npos) return false;
    size_t start = Str::IsIPrefix("kor://", server) ? 6 : 0;
    if (start > at) start = 0;
    server.replace(start, at - start, HIDDEN_TEXT);
    return true;
}

bool HideSecretWords(std::vector<std::string>& words) {
    if (words.empty()) return false;
    if (IsSetter(Str::ToLower(words[0])) && words.size() > 2 && Cvar::IsSecret(words[1])) {
        // Surplus words are dropped, since an unquoted value may span several.
        words.resize(3);
        words[2] = HIDDEN_TEXT;
        return true;
    }
    // A secret cvar's name typed without a value reveals nothing and is left alone.
    if (words.size() > 1 && Cvar::IsSecret(words[0])) {
        words.resize(2);
        words[1] = HIDDEN_TEXT;
        return true;
    }
    if (!IsConnect(words)) return false;
    bool hid = false;
    for (size_t i = 1; i < words.size(); ++i) hid |= HideConnectPassword(words[i]);
    return hid;
}

std::string HideSecrets(Str::StringRef line) {
    std::string out;
    HideLine(line, &out);
    return out;
}

bool HoldsSecret(Str::StringRef line) { return HideLine(line, nullptr); }

} // namespace Cmd
