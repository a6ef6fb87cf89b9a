// Fuzzes the PO reader, the Plural-Forms evaluator, the server-print
// expansion, and the locale and language texts a user or the environment
// gives ("language", LANG and the like). The first byte picks the target;
// the rest is its input. With bit 2 set, the PO texts (cut at "@@") are
// catalogues in a home directory, "translation/game/fr.po",
// "translation/game/fr_CA.po" and the client's "fr.po" and "fr_CA.po", read
// through the engine's file adaptor once French (bit 3: Canadian French) is
// chosen, and the game's texts are looked up in them.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "ClientFixture.h"
#include "engine/core/Translation.h"
#include "engine/core/TranslationDictionary.h"
#include "engine/core/TranslationLanguage.h"
#include "engine/core/TranslationPo.h"
#include "engine/core/TranslationFileSystem.h"
#include "engine/core/TranslationPlural.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/LegacyFile.h"
#include "support/TempDir.h"

namespace {

const unsigned long counts[] = {0, 1, 2, 3, 5, 11, 21, 101, 1000000, ULONG_MAX};

void FuzzPo(const std::string& text) {
    Translation::PoCatalogue catalogue;
    if (!Translation::ParsePo(text, "fuzz.po", catalogue)) return;
    std::vector<Translation::PoEntry> entries = catalogue.entries;
    for (const Translation::PoEntry& e : entries) {
        if (!Translation::IsValidUTF8(e.id)) __builtin_trap();
        for (const std::string& s : e.strings)
            if (!Translation::IsValidUTF8(s)) __builtin_trap();
    }
    TranslationDictionary dict;
    dict.AddCatalogue(std::move(catalogue), "fuzz.po");
    for (const Translation::PoEntry& e : entries) {
        dict.Translate(e.id);
        if (e.hasContext && !Translation::IsValidUTF8(dict.TranslateContext(e.context, e.id))) __builtin_trap();
        for (unsigned long n : counts) {
            if (e.hasContext)
                dict.TranslateContextPlural(e.context, e.id, e.idPlural, n);
            else
                dict.TranslatePlural(e.id, e.idPlural, n);
        }
    }
}

void FuzzCatalogues(const std::string& text, bool canadian) {
    static TestSupport::TempDir* home = [] {
        auto* dir = new TestSupport::TempDir;
        FS::SetHomePath(dir->Path());
        OrvaneFileSystem::SetLegacyCalls(
            {&FS_ListFiles, &FS_FreeNameList, &FS_FOpenFileRead, &FS_Read, &FS_FCloseFile});
        return dir;
    }();
    std::vector<std::string> parts = FuzzInput::Split(text, 3, 3);
    home->WriteFile("translation/game/fr.po", parts[0]);
    home->WriteFile("translation/game/fr_CA.po", parts[1]);
    home->WriteFile("translation/client/fr.po", parts[2]);
    home->WriteFile("translation/client/fr_CA.po", parts[2]);
    // A manager keeps its dictionary: each input starts from new ones.
    Trans_Init([] { return std::make_unique<OrvaneFileSystem>(); });
    Trans_SetLanguage(canadian ? "fr_CA" : "fr");
    Trans_ClientManager().GetDictionary();
    for (const std::string& part : parts) {
        Translation::PoCatalogue catalogue;
        if (!Translation::ParsePo(part, "fuzz.po", catalogue)) continue;
        for (const Translation::PoEntry& e : catalogue.entries) {
            const char* id = e.id.c_str();
            const char* plural = e.idPlural.c_str();
            const char* out[] = {e.hasContext ? Trans_PgettextGame(e.context.c_str(), id) : Trans_GettextGame(id),
                                 e.hasContext ? Trans_PgettextGamePlural(e.context.c_str(), id, plural, 2)
                                              : Trans_GettextGamePlural(id, plural, 2)};
            for (const char* text : out)
                if (!Translation::IsValidUTF8(text)) __builtin_trap();
        }
    }
    Trans_Shutdown();
}

void FuzzPlural(const std::string& text) {
    Translation::PluralForms rule;
    std::string error;
    if (!Translation::PluralForms::Parse(text, rule, error)) return;
    for (unsigned long n : counts) {
        if (rule.Evaluate(n) >= rule.NumForms()) __builtin_trap();
    }
}

void FuzzServerPrint(const std::string& text) {
    // NUL-separated arguments; the first decides singular or plural.
    std::vector<std::string> args(1);
    for (char c : text) {
        if (c == '\0')
            args.emplace_back();
        else
            args.back() += c;
    }
    bool plural = !args[0].empty() && (args[0][0] & 1);
    const char* out = Trans_TranslateServerPrint(plural, args);
    if (std::char_traits<char>::length(out) > 1023) __builtin_trap();
}

// A locale reads as lower-case language and upper-case country; a language
// read back from its own code is the same language, and matches itself best.
void FuzzLocale(const std::string& text) {
    transLocale_t locale;
    if (Trans_ParseLocale(text, locale)) {
        if (locale.language.empty()) __builtin_trap();
        for (char c : locale.language)
            if (c >= 'A' && c <= 'Z') __builtin_trap();
        for (char c : locale.country)
            if (c >= 'a' && c <= 'z') __builtin_trap();
    } else if (!locale.language.empty() || !locale.country.empty() || !locale.variant.empty()) {
        __builtin_trap();
    }
    Translation::Language language = Translation::Language::FromSpec(text);
    if (!language) {
        if (!language.Code().empty() || !language.EnglishName().empty()) __builtin_trap();
        return;
    }
    Translation::Language again = Translation::Language::FromSpec(language.Code());
    if (again != language) __builtin_trap();
    if (Translation::Language::Match(language, again) != 9) __builtin_trap();
    if (language.EnglishName().empty()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        if (data[0] & 4)
            FuzzCatalogues(text, data[0] & 8);
        else
            FuzzPo(text);
        break;
    case 1: FuzzPlural(text); break;
    case 2: FuzzServerPrint(text); break;
    default: FuzzLocale(text); break;
    }
    return 0;
}
