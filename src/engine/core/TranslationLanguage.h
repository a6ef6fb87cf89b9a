// Languages of the translation catalogues: codes, English names and how well two match.
#pragma once

#include <string>

#include "common/String.h"

namespace Translation {

// A language as a catalogue or a locale names it: an ISO 639 code, optionally a
// country and a modifier ("de", "pt_BR", "sr_RS@latin"). A language whose code
// is not in the engine's table is the empty language. Plain value; any thread.
class Language {
public:
    Language() = default;

    // Reads "ll[_CC][.charset][@modifier]" ('-' also separates the country).
    // An unknown code or malformed text gives the empty language.
    static Language FromSpec(Str::StringRef spec);

    bool IsValid() const { return !language_.empty(); }
    explicit operator bool() const { return IsValid(); }

    const std::string& GetLanguage() const { return language_; }
    const std::string& GetCountry() const { return country_; }
    const std::string& GetModifier() const { return modifier_; }
    // "ll", "ll_CC", "ll@mod" or "ll_CC@mod"; empty for the empty language.
    std::string Code() const;
    // The English name, with the country when the table knows the pair
    // ("Portuguese (Brazil)"); empty for the empty language.
    std::string EnglishName() const;

    // 0 when the codes differ (or either is empty); otherwise 1 to 9 by how
    // countries and modifiers compare, 9 for identical languages.
    static int Match(const Language& a, const Language& b);

    friend bool operator==(const Language& a, const Language& b) {
        return a.language_ == b.language_ && a.country_ == b.country_ && a.modifier_ == b.modifier_;
    }
    friend bool operator!=(const Language& a, const Language& b) { return !(a == b); }
    // Orders by code, which is the order in which languages are offered.
    friend bool operator<(const Language& a, const Language& b) { return a.Code() < b.Code(); }

private:
    std::string language_, country_, modifier_;
};

} // namespace Translation
