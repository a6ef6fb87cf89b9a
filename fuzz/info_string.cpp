// Info strings: any text is read and set without overrun; on well-formed
// strings pairs set from the input read back or are refused whole; the map
// conversions round-trip.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string cstr = text.substr(0, text.find('\0'));
    if (cstr.size() >= BIG_INFO_STRING) return 0;

    InfoMap map = InfoStringToMap(cstr);
    std::string back = InfoMapToString(map);
    // What the map holds comes back after one more round.
    if (InfoStringToMap(back) != [&] {
            InfoMap kept;
            for (const auto& e : map)
                if (!e.second.empty() && e.first.find_first_of("\\;\"") == std::string::npos &&
                    e.second.find_first_of("\\;\"") == std::string::npos)
                    kept.insert(e);
            return kept;
        }())
        if (back.size() + 2 < BIG_INFO_STRING) abort();

    // Raw input as an info string: read and set without overrun.
    static char info[BIG_INFO_STRING];
    Q_strncpyz(info, cstr.c_str(), sizeof(info));
    Info_ValueForKey(info, "name");
    try {
        Info_SetValueForKey(info, "name", "x", true);
    } catch (const Sys::DropErr&) {
    }
    if (std::strlen(info) >= BIG_INFO_STRING) abort();

    // On a well-formed string, a key and value taken from the input are
    // either set exactly or refused, and the text never reaches its limit.
    Q_strncpyz(info, back.c_str(), sizeof(info));
    size_t cut = cstr.size() / 3;
    std::string key = cstr.substr(0, cut), value = cstr.substr(cut, cut);
    try {
        Info_SetValueForKey(info, key.c_str(), value.c_str(), true);
    } catch (const Sys::DropErr&) {
        return 0;
    }
    if (std::strlen(info) >= BIG_INFO_STRING) abort();
    bool forbidden = (key + value).find_first_of("\\;\"") != std::string::npos;
    std::string got = Info_ValueForKey(info, key.c_str());
    if (!forbidden && !key.empty() && !value.empty() && got != value) {
        // Only a pair that did not fit may be missing.
        if (std::strlen(info) + key.size() + value.size() + 2 < BIG_INFO_STRING) abort();
    }
    return 0;
}
