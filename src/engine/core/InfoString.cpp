// Info strings.
#include "engine/core/InfoString.h"

#include <cstring>
#include <sstream>

#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"

namespace {

// The notice for the first forbidden character class found, or null.
const char* ForbiddenCharacter(const char* key, const char* value) {
    // The key must not be null, but a null value is skipped, so removing a key passes the same
    // check. The tests below run in a fixed order: a text holding both a backslash and a semicolon
    // gets the backslash notice.
    auto has = [&](char c) { return std::strchr(key, c) || (value && std::strchr(value, c)); };
    if (has('\\')) return "Can't use keys or values with a \\\n";
    if (has(';')) return "Can't use keys or values with a semicolon\n";
    if (has('"')) return "Can't use keys or values with a \"\n";
    return nullptr;
}

// The span starts at the pair's leading backslash and ends before the next one, so cutting it out
// leaves the rest well formed. In "\a\1\b\2" the pair for "b" is start 4, length 4.
struct PairSpan {
    size_t start;
    size_t length;
};

// The first pair whose key matches without case, if any.
bool FindPair(const char* s, const char* key, PairSpan& span) {
    size_t len = std::strlen(s);
    size_t pos = 0;
    while (pos < len) {
        size_t start = pos;
        // The first pair may come without its leading backslash; later ones begin at the separator
        // where the previous value stopped.
        if (s[pos] == '\\') ++pos;
        size_t keyStart = pos;
        while (pos < len && s[pos] != '\\') ++pos;
        std::string pairKey(s + keyStart, pos - keyStart);
        if (pos >= len) return false; // the text ends inside a key
        ++pos;
        while (pos < len && s[pos] != '\\') ++pos;
        if (Q_stricmp(pairKey.c_str(), key) == 0) {
            span = {start, pos - start};
            return true;
        }
    }
    return false;
}

} // namespace

void Info_SetValueForKey(char* s, const char* key, const char* value, bool big) {
    const size_t limit = big ? BIG_INFO_STRING : MAX_INFO_STRING;
    size_t len = strnlen(s, limit);
    // strnlen stops at the limit, so a text with no terminator inside its buffer is caught here
    // instead of being read past the end.
    if (len >= limit)
        Sys::ThrowDropError("Info_SetValueForKey: oversize infostring [%s] [%s] [%s]", std::string(s, len), key, value);
    if (const char* notice = ForbiddenCharacter(key, value)) {
        Log::Notice(notice);
        return;
    }
    // Setting "a" to "33" in "\a\1\b\2" finds the span {0, 4}, leaves 4 characters, and appends 5
    // to give "\b\2\a\33". A replaced key therefore moves to the end.
    PairSpan old{0, 0};
    bool hasOld = FindPair(s, key, old);
    auto removeOld = [&] {
        if (!hasOld) return;
        // The + 1 carries the terminator along with the tail. len is lowered too, because the
        // append below writes at s + len.
        std::memmove(s + old.start, s + old.start + old.length, len - old.start - old.length + 1);
        len -= old.length;
    };
    if (!value || !*value) {
        removeOld();
        return;
    }
    std::string pair = std::string("\\") + key + "\\" + value;
    // Checked before the old pair goes, so a refused set never loses the key.
    size_t remaining = len - (hasOld ? old.length : 0);
    // The comparison is >= so that the terminator still fits: at most 1023 characters in a
    // 1024-byte buffer.
    if (remaining + pair.size() >= limit) {
        Log::Notice("Info string length exceeded\n");
        return;
    }
    removeOld();
    std::memcpy(s + len, pair.c_str(), pair.size() + 1);
}

const char* Info_ValueForKey(const char* s, const char* key) {
    static char results[2][BIG_INFO_STRING];
    static int which = 0;
    if (!s || !key) return "";
    size_t len = strnlen(s, BIG_INFO_STRING);
    if (len >= static_cast<size_t>(BIG_INFO_STRING))
        Sys::ThrowDropError("Info_ValueForKey: oversize infostring [%s] [%s]", std::string(s, len), key);
    // Two buffers alternate so that two results can be used in one expression. A lookup that finds
    // nothing also takes its turn and may overwrite the older result.
    which ^= 1;
    char* result = results[which];
    const char* p = s;
    if (*p == '\\') ++p;
    while (true) {
        const char* keyStart = p;
        while (*p && *p != '\\') ++p;
        if (!*p) return "";
        std::string pairKey(keyStart, p);
        ++p;
        // Each value is copied before its key is compared, so a match can return at once. The size
        // check above keeps any value within the buffer.
        size_t n = 0;
        while (*p && *p != '\\') result[n++] = *p++;
        result[n] = '\0';
        if (Q_stricmp(pairKey.c_str(), key) == 0) return result;
        if (!*p) return "";
        ++p;
    }
}

void Info_Print(const char* s) {
    const char* p = s;
    if (*p == '\\') ++p;
    while (*p) {
        // std::string: no scratch buffer to overflow whatever the key length.
        std::string line;
        while (*p && *p != '\\') line += *p++;
        // A key of 20 characters or more is neither cut nor padded, so its value follows without a
        // space.
        if (line.size() < 20) line.append(20 - line.size(), ' ');
        // One line per pair, printed as text: a key or value holding "%" is
        // not a format. Listings are command output and never suppressed.
        if (!*p) {
            Cmd::Print(line + "MISSING VALUE");
            return;
        }
        ++p;
        while (*p && *p != '\\') line += *p++;
        Cmd::Print(line);
        if (*p) ++p;
    }
}

InfoMap InfoStringToMap(const std::string& text) {
    InfoMap map;
    if (text.empty()) return map;
    // The first character is dropped unseen, as it is expected to be the leading backslash.
    std::istringstream stream(text.substr(1));
    while (stream.good()) {
        std::string key, value;
        std::getline(stream, key, '\\');
        std::getline(stream, value, '\\');
        if (key.empty()) continue;
        // With a repeated key the last value wins here, whereas Info_ValueForKey returns the
        // first.
        map[key] = value;
    }
    return map;
}

std::string InfoMapToString(const InfoMap& map, bool big) {
    const size_t limit = big ? BIG_INFO_STRING : MAX_INFO_STRING;
    std::string out;
    for (const auto& entry : map) {
        if (const char* notice = ForbiddenCharacter(entry.first.c_str(), entry.second.c_str())) {
            Log::Notice(notice);
            continue;
        }
        if (entry.second.empty()) continue;
        std::string pair = "\\" + entry.first + "\\" + entry.second;
        if (out.size() + pair.size() >= limit) {
            Log::Notice("Info string length exceeded\n");
            // Only this entry is left out; a shorter one later in key order may still fit.
            continue;
        }
        out += pair;
    }
    return out;
}
