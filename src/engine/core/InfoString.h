// Info strings: "\key\value" pairs in a flat text. The legacy operations use
// static scratch buffers and belong to the main thread.
#pragma once

#include <map>
#include <string>

constexpr int MAX_INFO_STRING = 1024;
constexpr int BIG_INFO_STRING = 8192;

// Sets, replaces (value non-empty) or removes (value null or empty) a key in
// s, whose buffer holds 8192 (big) or 1024 bytes. Forbidden characters and a
// pair that does not fit are refused with a notice and leave s unchanged; an
// oversize s is a drop.
void Info_SetValueForKey(char* s, const char* key, const char* value, bool big);
// The value of key ("" when absent); valid until the second following call.
const char* Info_ValueForKey(const char* s, const char* key);
// One line per pair, the key padded to 20 characters, as command output.
void Info_Print(const char* s);

using InfoMap = std::map<std::string, std::string>;
InfoMap InfoStringToMap(const std::string& text);
// Entries with a backslash, ';' or '"' are left out with a notice, empty
// values silently; the text stays below the limit (8192 big, else 1024).
std::string InfoMapToString(const InfoMap& map, bool big = true);
