// Tokenizers for the legacy text formats.
#include "engine/core/Parse.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"

namespace {

char com_token[MAX_TOKEN_CHARS];

[[noreturn]] void ParseFatalError(const char* message) {
    Sys::FatalError(message);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool StartsWord(char c) {
    return IsLetter(c) || c == '_' || c == '/' || c == '\\' || c == '$' || c == '*';
}

bool ContinuesWord(char c) {
    if (IsLetter(c) || IsDigit(c)) return true;
    switch (c) {
    case '_': case '-': case '/': case '\\': case ':': case '.': case '$': case '*': case '@': return true;
    default: return false;
    }
}

bool StartsNumber(const char* p) {
    if (IsDigit(p[0])) return true;
    if (p[0] == '-') return IsDigit(p[1]) || (p[1] == '.' && IsDigit(p[2]));
    return p[0] == '.' && IsDigit(p[1]);
}

// Fills com_token, cutting at MAX_TOKEN_CHARS - 1 bytes; the rest of the token is dropped.
class TokenWriter {
public:
    TokenWriter() { com_token[0] = '\0'; }
    ~TokenWriter() { com_token[len_] = '\0'; }
    void Put(char c) {
        if (len_ < MAX_TOKEN_CHARS - 1) com_token[len_++] = c;
    }

private:
    int len_ = 0;
};

// Moves past blanks and comments to the first byte of the next token. Returns null when the
// text ends first. Newlines inside /* */ comments are not line breaks.
const char* SkipBlanksAndComments(const char* data, bool& sawLineBreak) {
    for (;;) {
        while (static_cast<unsigned char>(*data) <= ' ') {
            if (*data == '\0') return nullptr;
            if (*data == '\n') sawLineBreak = true;
            data++;
        }
        if (data[0] == '/' && data[1] == '/') {
            data += 2;
            while (*data != '\0' && *data != '\n') data++;
            continue;
        }
        if (data[0] == '/' && data[1] == '*') {
            data += 2;
            while (*data != '\0' && !(data[0] == '*' && data[1] == '/')) data++;
            if (*data != '\0') data += 2;
            continue;
        }
        return data;
    }
}

// Common start of both tokenizers: the start of the next token, or null when there is none
// for this call (text or line ended; *data_p is then set accordingly).
const char* StartToken(const char** data_p, int allowLineBreaks) {
    com_token[0] = '\0';
    if (*data_p == nullptr) return nullptr;
    bool sawLineBreak = false;
    const char* data = SkipBlanksAndComments(*data_p, sawLineBreak);
    *data_p = data;
    if (data == nullptr) return nullptr;
    if (sawLineBreak && !allowLineBreaks) return nullptr;
    return data;
}

const char* const operators[] = {"+=", "-=", "*=", "/=", "&=", "|=", "++", "--", "&&", "||", "<=", ">=", "==", "!="};

} // namespace

char* COM_ParseExt(const char** data_p, int allowLineBreaks) {
    if (data_p == nullptr) ParseFatalError("COM_ParseExt: NULL data_p");
    const char* data = StartToken(data_p, allowLineBreaks);
    if (data == nullptr) return com_token;

    TokenWriter token;
    char c = *data;
    if (c == '"') {
        data++;
        while (*data != '\0') {
            // An escaped quote keeps its backslash; the quote itself is dropped.
            if (data[0] == '\\' && data[1] == '"') {
                token.Put('\\');
                data += 2;
                continue;
            }
            char ch = *data++;
            if (ch == '"') break;
            token.Put(ch);
        }
    } else if (StartsNumber(data)) {
        token.Put(*data++);
        while (IsDigit(*data) || *data == '.') token.Put(*data++);
        if (*data == 'e' || *data == 'E') {
            token.Put(*data++);
            if (*data == '+' || *data == '-') token.Put(*data++);
            while (IsDigit(*data)) token.Put(*data++);
        }
    } else if (StartsWord(c)) {
        token.Put(*data++);
        while (ContinuesWord(*data)) token.Put(*data++);
    } else {
        const char* op = nullptr;
        for (const char* candidate : operators) {
            if (data[0] == candidate[0] && data[1] == candidate[1]) {
                op = candidate;
                break;
            }
        }
        if (op) {
            token.Put(op[0]);
            token.Put(op[1]);
            data += 2;
        } else {
            token.Put(*data++);
        }
    }
    *data_p = data;
    return com_token;
}

char* COM_ParseExtSimple(const char** data_p, int allowLineBreaks) {
    // Without this a null address would be dereferenced.
    if (data_p == nullptr) ParseFatalError("COM_ParseExtSimple: NULL data_p");
    const char* data = StartToken(data_p, allowLineBreaks);
    if (data == nullptr) return com_token;

    if (*data == '"') {
        TokenWriter token;
        bool inner = false;
        data++;
        while (*data != '\0') {
            if (data[0] == '\\' && data[1] == '"') {
                token.Put('"');
                data += 2;
                inner = !inner;
                continue;
            }
            char ch = *data++;
            if (ch == '"' && !inner) break;
            token.Put(ch);
        }
        *data_p = data;
        return com_token;
    }

    const char* start = data;
    while (static_cast<unsigned char>(*data) > ' ') data++;
    size_t len = data - start;
    // A cut word would read as a different word, so an over-long one is dropped whole.
    if (len < static_cast<size_t>(MAX_TOKEN_CHARS)) {
        std::memcpy(com_token, start, len);
        com_token[len] = '\0';
    }
    *data_p = data;
    return com_token;
}

bool COM_SkipBlockSimple(const char** data_p, int depth) {
    if (data_p == nullptr) ParseFatalError("COM_SkipBlockSimple: NULL data_p");
    for (;;) {
        // The token as COM_ParseExtSimple reads it: only whether it is a
        // lone brace matters, so nothing is copied.
        char brace = '\0';
        const char* data = StartToken(data_p, 1);
        if (data != nullptr && *data == '"') {
            size_t length = 0;
            bool inner = false;
            data++;
            while (*data != '\0') {
                if (data[0] == '\\' && data[1] == '"') {
                    brace = '"';
                    length++;
                    data += 2;
                    inner = !inner;
                    continue;
                }
                char ch = *data++;
                if (ch == '"' && !inner) break;
                brace = ch;
                length++;
            }
            if (length != 1) brace = '\0';
            *data_p = data;
        } else if (data != nullptr) {
            const char* start = data;
            while (static_cast<unsigned char>(*data) > ' ') data++;
            if (data - start == 1) brace = *start;
            *data_p = data;
        }
        if (brace == '{') depth++;
        else if (brace == '}') depth--;
        if (depth == 0) return true;
        if (*data_p == nullptr) return false;
    }
}

void SkipRestOfLine(const char** data_p) {
    if (data_p == nullptr) ParseFatalError("SkipRestOfLine: NULL data_p");
    const char* data = *data_p;
    // An exhausted text stays exhausted.
    if (data == nullptr) return;
    while (*data != '\0') {
        if (*data++ == '\n') break;
    }
    *data_p = data;
}
