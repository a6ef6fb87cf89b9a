// Translation dictionaries (one language's catalogues) and the managers that pick and load them.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/TranslationFileSystem.h"
#include "engine/core/TranslationLanguage.h"
#include "engine/core/TranslationPlural.h"

namespace Translation {
struct PoCatalogue;
}

// The translations of one language: entries without a context and, per context,
// entries of their own. Lookups of a text without a translation report the
// warning "Couldn't translate: <text>" and give the text back. Main thread only.
class TranslationDictionary {
public:
    // msgid -> msgstr, or msgstr[0..n] of a plural entry
    using Entries = std::unordered_map<std::string, std::vector<std::string>>;

    TranslationDictionary() = default;

    // Adds a catalogue's entries; the first entry of an id (per context) wins, a
    // later one is reported. The first catalogue with a plural rule sets it.
    void AddCatalogue(Translation::PoCatalogue&& catalogue, const std::string& fileName);

    std::string Translate(const std::string& text) const { return Translate(entries_, text); }
    std::string Translate(const Entries& entries, const std::string& text) const;
    // The form for count n; without a translation, text for n == 1 and pluralText otherwise.
    std::string TranslatePlural(const std::string& text, const std::string& pluralText, unsigned long n) const {
        return TranslatePlural(entries_, text, pluralText, n);
    }
    std::string TranslatePlural(const Entries& entries, const std::string& text, const std::string& pluralText,
                                       unsigned long n) const;
    std::string TranslateContext(const std::string& context, const std::string& text) const;
    std::string TranslateContextPlural(const std::string& context, const std::string& text,
                                              const std::string& pluralText, unsigned long n) const;

    // The entries of a context (exact comparison), null when there are none.
    const Entries* FindContext(const std::string& context) const;
    const Entries& GetEntries() const { return entries_; }
    const Translation::PluralForms& GetPluralForms() const { return pluralForms_; }
    size_t Size() const;

private:
    Entries entries_;
    std::unordered_map<std::string, Entries> contexts_;
    Translation::PluralForms pluralForms_;
    bool hasPluralForms_ = false;
};

namespace Translation {

// Finds catalogues "<language code>.po" in its search directories, offers their
// languages and loads the dictionary of the current language on first use.
// Main thread only.
class DictionaryManager {
public:
    // Catalogues are converted to charset; the manager owns its file system.
    explicit DictionaryManager(std::string charset = "UTF-8");

    void SetFileSystem(std::unique_ptr<FileSystem> fileSystem);
    void AddDirectory(const std::string& path);

    // Languages that have a catalogue in a search directory, by code, each once.
    // File names whose code is not a known language are skipped.
    std::vector<Language> GetLanguages() const;

    // A different language drops the loaded dictionary.
    void SetLanguage(const Language& language);
    bool HasLanguage() const { return hasLanguage_; }
    const Language& GetLanguage() const { return language_; }

    // The dictionary of the current language, loaded on first use from the
    // catalogues that match the language best (all of them when several match
    // equally). An unreadable catalogue is reported and contributes nothing.
    TranslationDictionary& GetDictionary();
    // Forgets the loaded dictionary so the next use reads the files again.
    void ClearCache() { dictionary_.reset(); }

private:
    std::string charset_;
    std::unique_ptr<FileSystem> fileSystem_;
    std::vector<std::string> directories_;
    Language language_;
    bool hasLanguage_ = false;
    std::unique_ptr<TranslationDictionary> dictionary_;
};

} // namespace Translation
