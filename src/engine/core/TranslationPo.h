// Reader of gettext PO catalogues, with the header's character set and plural rule.
#pragma once

#include <string>
#include <vector>

#include "common/String.h"
#include "engine/core/TranslationPlural.h"

namespace Translation {

// One translated message. strings holds msgstr, or msgstr[0..n] for a plural entry.
struct PoEntry {
    bool hasContext = false;
    std::string context;
    std::string id;
    bool hasPlural = false;
    std::string idPlural;
    std::vector<std::string> strings;
    int line = 0; // where the entry starts, for messages
};

struct PoCatalogue {
    std::string charset;         // as the header names it; empty when it names none
    bool hasPluralForms = false; // the header had a usable Plural-Forms line
    PluralForms pluralForms;
    // Translated entries in file order, converted to the target character set.
    // The header, fuzzy entries and entries without any translation are left out.
    std::vector<PoEntry> entries;
};

// Parses a whole PO file. Malformed entries are reported as errors with the file
// name and line, and skipped; entries whose text cannot be converted are reported
// and skipped. Returns false, with an error reported and no entries, when the file
// as a whole cannot be used (a character set that cannot be converted).
// Touches only its arguments and the report callbacks; main thread.
bool ParsePo(Str::StringRef data, Str::StringRef fileName, PoCatalogue& out,
             Str::StringRef targetCharset = "UTF-8");

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUTF8(Str::StringRef text);

} // namespace Translation
