// Lexical rules of command text: tokenising, splitting, quoting, cvar references.
#include "engine/core/Command.h"

#include <cstring>

#include "engine/core/CvarSystem.h"

namespace Cmd {

namespace {

// Defines how command text is cut into commands and arguments, and how a value is written to
// survive that cutting. FindCommandEnd finds where one command stops, SubstituteCvars puts values
// in place of $name$, and the Args constructor removes quotes, backslashes and comments. Escape
// and Cmd_QuoteString work the other way round. They depend on the same meaning of backslash,
// quote and comment opener, so a change to one reader or writer can make a value split or run as a
// command.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Position of the first "*/" at or after pos, or null.
const char* FindBlockCommentEnd(const char* pos, const char* end) {
    for (; pos + 1 < end; ++pos)
        if (pos[0] == '*' && pos[1] == '/') return pos;
    return nullptr;
}

} // namespace

bool SkipSpacesAndComments(const char*& pos, const char* end) {
    bool skipped = false;
    while (pos < end) {
        char c = *pos;
        if (IsSeparator(c)) {
            ++pos;
            skipped = true;
            continue;
        }
        if (c == '/' && pos + 1 < end) {
            if (pos[1] == '/') {
                // Takes the rest of the text, not just of the line: a single command is expected
                // here, and FindCommandEnd ends one at the line feed.
                pos = end;
                return true;
            }
            if (pos[1] == '*') {
                const char* close = FindBlockCommentEnd(pos + 2, end);
                pos = close ? close + 2 : end;
                skipped = true;
                continue;
            }
        }
        return skipped;
    }
    // True at the end even when nothing was skipped: the tokeniser relies on it to store an
    // argument that reaches the end.
    return true;
}

Args::Args(Str::StringRef command) {
    const char* pos = command.data();
    const char* end = pos + command.size();
    // Without this, a leading blank would make the loop store an empty argument 0, and a blank
    // text would give one argument instead of none.
    SkipSpacesAndComments(pos, end);
    if (pos == end) return;

    // Plain characters are appended a run at a time: a script runs this for
    // every command it holds.
    args_.reserve(4);
    std::string current;
    while (true) {
        // Only a separator, a comment or the end finishes an argument, so touching pieces join:
        // a"b c"d is the one argument ab cd, and "" on its own is an empty one.
        if (SkipSpacesAndComments(pos, end)) {
            args_.push_back(std::move(current));
            if (pos == end) break;
            current.clear();
        }
        char c = *pos;
        if (c == '"') {
            ++pos;
            while (pos < end && *pos != '"') {
                if (*pos == '\\' && pos + 1 < end) {
                    current += pos[1];
                    pos += 2;
                } else {
                    // Starting one byte on guarantees progress and keeps a lone backslash at the
                    // very end as an ordinary character.
                    const char* run = pos + 1;
                    while (run < end && *run != '"' && *run != '\\') ++run;
                    current.append(pos, run);
                    pos = run;
                }
            }
            if (pos < end) ++pos; // closing quote
        } else if (c == '\\' && pos + 1 < end) {
            current += pos[1];
            pos += 2;
        } else {
            // Up to what may end or change the argument; a '/' is looked at
            // again, as it may open a comment.
            const char* run = pos + 1;
            while (run < end && !IsSeparator(*run) && *run != '"' && *run != '\\' && *run != '/') ++run;
            current.append(pos, run);
            pos = run;
        }
    }
}

std::string Args::ConcatArgs(int start) const {
    std::string out;
    int first = start < 0 ? 0 : start;
    if (first == Argc() - 1) return args_.back();
    for (int i = first; i < Argc(); ++i) {
        if (i > first) out += ' ';
        out += args_[static_cast<size_t>(i)];
    }
    return out;
}

std::string Args::EscapedArgs(int start) const {
    std::string out;
    int first = start < 0 ? 0 : start;
    for (int i = first; i < Argc(); ++i) {
        if (i > first) out += ' ';
        out += Escape(args_[static_cast<size_t>(i)]);
    }
    return out;
}

std::string Escape(Str::StringRef text) {
    // Without the quotes the argument would vanish and those behind it would move down by one.
    if (text.empty()) return "\"\"";
    std::string body;
    body.reserve(text.size() + 2);
    bool needQuotes = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The tokeniser undoes a backslash inside and outside quotes; the one before '$' also
        // keeps SubstituteCvars from seeing a reference.
        if (c == '\\' || c == '"' || c == '$') {
            body += '\\';
        } else if (c == '\n' || c == '\r') {
            // A bare line feed would end the command even inside the quotes,
            // and the rest of the text would run as a command of its own.
            body += '\\';
            needQuotes = true;
        } else if (IsSeparator(c) || c == ';') {
            needQuotes = true;
        } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
            needQuotes = true;
        }
        body += c;
    }
    if (!needQuotes) return body;
    return '"' + body + '"';
}

const char* FindCommandEnd(const char* begin, const char* end) {
    bool separated;
    return detail::FindCommandEnd(begin, end, separated);
}

const char* detail::FindCommandEnd(const char* begin, const char* end, bool& separated) {
    separated = false;
    enum { NORMAL, QUOTE, LINE_COMMENT } state = NORMAL;
    const char* p = begin;
    while (p < end) {
        char c = *p;
        switch (state) {
        case NORMAL:
            if (c == '/' && p + 1 < end && p[1] == '*') {
                const char* close = FindBlockCommentEnd(p + 2, end);
                if (!close) return end;
                p = close + 2;
                continue;
            }
            if (c == '/' && p + 1 < end && p[1] == '/') {
                state = LINE_COMMENT;
                p += 2;
                continue;
            }
            // The next byte is passed over unseen, so an escaped semicolon, line feed or quote
            // neither ends the command nor changes the state.
            if (c == '\\') {
                if (p + 1 >= end) return end;
                p += 2;
                continue;
            }
            if (c == '"') state = QUOTE;
            else if (c == ';' || c == '\n') {
                separated = true;
                return p + 1;
            }
            ++p;
            break;
        // A line feed ends the command in both states, a semicolon in neither: say "a;b"; quit is
        // cut behind the second semicolon.
        case QUOTE:
        case LINE_COMMENT:
            if (c == '\\') {
                if (p + 1 >= end) return end;
                p += 2;
                continue;
            }
            if (c == '\n') {
                separated = true;
                return p + 1;
            }
            if (state == QUOTE && c == '"') state = NORMAL;
            ++p;
            break;
        }
    }
    return end;
}

std::string SubstituteCvars(Str::StringRef text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    bool inQuotes = false;
    size_t i = 0;
    while (i < n) {
        char c = text[i];
        if (c == '\\') {
            out += c;
            if (i + 1 >= n) break;
            out += text[i + 1];
            i += 2;
            continue;
        }
        if (c == '"') {
            inQuotes = !inQuotes;
            out += c;
            ++i;
            continue;
        }
        if (!inQuotes && c == '/' && i + 1 < n && text[i + 1] == '*') {
            const char* close = FindBlockCommentEnd(text.data() + i + 2, text.data() + n);
            size_t stop = close ? static_cast<size_t>(close - text.data()) + 2 : n;
            out.append(text.data() + i, stop - i);
            i = stop;
            continue;
        }
        if (c == '$') {
            size_t j = i + 1;
            while (j < n && IsNameChar(text[j])) ++j;
            if (j >= n || text[j] != '$') {
                // Stops before the byte that ended the name, as a quote or backslash there needs
                // its own handling.
                out.append(text.data() + i, j - i);
                i = j;
                continue;
            }
            std::string value = Cvar::GetValue(std::string(text.data() + i + 1, j - i - 1));
            for (char v : value) {
                // Keeps a value from closing a quote, opening a comment or ending the command with
                // a semicolon: x;y goes in as x\;y outside quotes and unchanged inside. Blanks
                // stay bare, so outside quotes the value a b becomes two arguments.
                if (v == '\\' || v == '"' || v == '$' || (!inQuotes && (v == '/' || v == ';'))) out += '\\';
                out += v;
            }
            // Goes behind the closing '$', so the inserted value isn't searched for references.
            i = j + 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

bool IsValidCmdName(Str::StringRef name) {
    size_t i = 0;
    // A sign is allowed in front only: +a passes, a-b doesn't.
    if (!name.empty() && (name[0] == '+' || name[0] == '-')) i = 1;
    for (; i < name.size(); ++i)
        if (!IsNameChar(name[i])) return false;
    return true;
}

} // namespace Cmd

const char* Cmd_QuoteString(const char* text) {
    // Content limit: room for two quotes and the terminator.
    constexpr size_t BUFFER_SIZE = 8192;
    constexpr size_t MAX_CONTENT = BUFFER_SIZE - 3;
    static char buffers[4][BUFFER_SIZE];
    static int index = 0;
    // A result is overwritten by the fourth call after the one that returned it.
    index = (index + 1) % 4;
    char* buf = buffers[index];
    buf[0] = '"';
    if (!text || !*text) {
        buf[1] = '"';
        buf[2] = '\0';
        return buf;
    }
    size_t len = 1;
    bool quote = false;
    // The 1 is the opening quote. With 8189 bytes of content len is 8190, so the closing quote
    // goes to 8190 and the terminator to 8191, the last byte. Longer text is cut.
    auto room = [&](size_t n) { return len - 1 + n <= MAX_CONTENT; };
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '$' || c == '\\' || c == '\n' || c == '\r') {
            // Both bytes or neither: a lone backslash at the cut would escape the closing quote.
            if (!room(2)) break;
            buf[len++] = '\\';
            buf[len++] = static_cast<char>(c);
            quote = true;
        } else if (c == '/' && (p[1] == '/' || p[1] == '*')) {
            if (!room(2)) break;
            buf[len++] = '\\';
            buf[len++] = '/';
            quote = true;
            ++p;
            if (!room(2)) break;
            buf[len++] = '\\';
            buf[len++] = *p;
        } else {
            if (c == ';' || (c >= 1 && c <= 32)) quote = true;
            if (!room(1)) break;
            buf[len++] = static_cast<char>(c);
        }
    }
    if (quote) {
        buf[len++] = '"';
        buf[len] = '\0';
        return buf;
    }
    buf[len] = '\0';
    // Skips the opening quote, which was written before it was known whether one is needed.
    return buf + 1;
}
