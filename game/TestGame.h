// What our two test games share beside the player state: the run of the
// module's connection with the handshake tests' ABI override, and script
// mode (the words of a script line, the lines of a script file), and the
// words of a command line.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/IPCModule.h"

namespace TestGame {

// Sends the ABI version (abiEnv in the environment overrides it: tests of the
// engine's handshake run the in-process form with another version), then
// serves the engine until the exit message. False on a failure, reported on
// standard error with the module's name.
inline bool RunConnection(IPC::ModuleConnection& conn, const char* name, const char* abiEnv) {
    const char* abi = std::getenv(abiEnv);
    try {
        conn.SendAbiVersion(abi ? std::atoi(abi) : IPC::ABI_VERSION);
        conn.Run();
    } catch (IPC::Error& err) {
        std::fprintf(stderr, "%s: %s\n", name, err.what());
        return false;
    }
    return true;
}

// Splits a script line at blanks; double quotes group.
inline std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') i++;
        if (i >= line.size()) break;
        size_t end;
        if (line[i] == '"') {
            end = line.find('"', i + 1);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            end = line.find(' ', i);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

// The words of a command line as the engine's console reads them: blanks
// separate, double quotes group, a backslash escapes the next character.
inline std::vector<std::string> CommandWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') i++;
        if (i >= line.size()) break;
        std::string word;
        bool quoted = false;
        for (; i < line.size() && (quoted || line[i] != ' '); i++) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                word += line[++i];
            } else if (line[i] == '"') {
                quoted = !quoted;
            } else {
                word += line[i];
            }
        }
        words.push_back(word);
    }
    return words;
}

// The length of the colour code at text[i], a caret, as the engine reads
// codes: "^*", "^" and one of the 32 index characters, "^x" and 3 hex
// digits, "^#" and 6; 0 when the caret is an ordinary character.
inline size_t ColorCodeLength(const std::string& text, size_t i) {
    auto hex = [&text](size_t from, size_t count) {
        if (from + count > text.size()) return false;
        for (size_t k = from; k < from + count; k++)
            if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
        return true;
    };
    if (i + 1 >= text.size()) return 0;
    char c = text[i + 1];
    char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (c == '*' || (upper >= '0' && upper <= 'O')) return 2;
    if ((c == 'x' || c == 'X') && hex(i + 2, 3)) return 5;
    if (c == '#' && hex(i + 2, 6)) return 8;
    return 0;
}

// What a token of coloured text is, as the engine walks such text.
enum class TokenKind { CHARACTER, ESCAPED_CARET, COLOR };

// The length of the token at text[i] (i before the end and before any NUL,
// where the engine's reading stops): "^^", a colour code, or one character.
// A caret that starts no code is a character of one byte; any other byte
// starts a character as long as its lead byte says in UTF-8 (one byte for a
// byte that leads no sequence), whatever the bytes after it are, so a caret
// after a broken lead byte belongs to that character and starts no code.
inline size_t TokenLength(const std::string& text, size_t i, TokenKind& kind) {
    kind = TokenKind::CHARACTER;
    if (text[i] == '^') {
        if (i + 1 < text.size() && text[i + 1] == '^') {
            kind = TokenKind::ESCAPED_CARET;
            return 2;
        }
        size_t code = ColorCodeLength(text, i);
        if (code) kind = TokenKind::COLOR;
        return code ? code : 1;
    }
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t width = 1;
    if (lead >= 0xC2 && lead <= 0xDF) width = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) width = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) width = 4;
    size_t length = 1;
    while (length < width && i + length < text.size() && text[i + length] != '\0') length++;
    return length;
}

// The text without its colour codes; "^^" is one caret, a caret that starts
// no code stays, and the text ends at a NUL.
// The text with ASCII letters in lower case.
inline std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

inline std::string WithoutColors(const std::string& text) {
    std::string out;
    TokenKind kind;
    for (size_t i = 0; i < text.size() && text[i] != '\0';) {
        size_t length = TokenLength(text, i, kind);
        if (kind == TokenKind::ESCAPED_CARET) out += '^';
        if (kind == TokenKind::CHARACTER) out.append(text, i, length);
        i += length;
    }
    return out;
}

// The text with every caret doubled, so that it reads as itself where colour
// codes are read.
inline std::string EscapeCarets(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '^') out += '^';
    }
    return out;
}

// The value of a key in an info string (\key\value\key\value...); empty when missing.
inline std::string InfoValue(const std::string& info, const std::string& key) {
    size_t pos = 0;
    while (pos < info.size()) {
        if (info[pos] == '\\') pos++;
        size_t keyEnd = info.find('\\', pos);
        if (keyEnd == std::string::npos) return {};
        size_t valueEnd = info.find('\\', keyEnd + 1);
        if (valueEnd == std::string::npos) valueEnd = info.size();
        if (info.compare(pos, keyEnd - pos, key) == 0) return info.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        pos = valueEnd;
    }
    return {};
}

inline int32_t Arg(const std::vector<std::string>& w, size_t i) { return i < w.size() ? std::atoi(w[i].c_str()) : 0; }
inline std::string Text(const std::vector<std::string>& w, size_t i) { return i < w.size() ? w[i] : std::string(); }

// Calls call with the words of every line of the file that is neither empty
// nor a comment; false when the file cannot be read.
inline bool RunScriptFile(const std::string& path, const std::function<void(const std::vector<std::string>&)>& call) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        call(Words(line));
    }
    return true;
}

} // namespace TestGame
