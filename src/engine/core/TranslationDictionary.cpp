// Dictionary lookups and the managers' catalogue discovery and loading.
#include "engine/core/TranslationDictionary.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "engine/core/TranslationPo.h"
#include "engine/core/TranslationReport.h"

namespace {

// Finds the catalogue files that fit a language, merges them into one dictionary and answers
// lookups from it. The manager loads lazily: changing its adaptor, directories or language only
// drops the dictionary, and GetDictionary builds it again when next called. Entries are kept by
// id, apart for each context, and the first catalogue to define an id wins. A lookup that finds
// nothing reports a warning and returns the caller's own text.
void AddEntry(TranslationDictionary::Entries& entries, Translation::PoEntry&& entry, const std::string& fileName) {
    auto inserted = entries.emplace(entry.id, std::vector<std::string>());
    if (!inserted.second) {
        Translation::ReportWarning(Str::Format("%s:%d: duplicate translation of \"%s\" ignored", fileName, entry.line,
                                               entry.id));
        return;
    }
    inserted.first->second = std::move(entry.strings);
}

} // namespace

void TranslationDictionary::AddCatalogue(Translation::PoCatalogue&& catalogue, const std::string& fileName) {
    // The first catalogue with plural forms sets the formula for the whole dictionary, also for
    // strings merged in from later ones.
    if (catalogue.hasPluralForms && !hasPluralForms_) {
        pluralForms_ = catalogue.pluralForms;
        hasPluralForms_ = true;
    }
    for (Translation::PoEntry& entry : catalogue.entries) {
        // The move is only a cast here, so the context can still be read whichever argument is
        // evaluated first.
        AddEntry(entry.hasContext ? contexts_[entry.context] : entries_, std::move(entry), fileName);
    }
}

std::string TranslationDictionary::Translate(const Entries& entries, const std::string& text) const {
    auto it = entries.find(text);
    // An empty string marks an entry not translated yet and is treated like a missing one.
    if (it != entries.end() && !it->second.empty() && !it->second[0].empty()) return it->second[0];
    Translation::ReportWarning("Couldn't translate: " + text);
    return text;
}

std::string TranslationDictionary::TranslatePlural(const Entries& entries, const std::string& text,
                                                   const std::string& pluralText, unsigned long n) const {
    auto it = entries.find(text);
    if (it != entries.end()) {
        unsigned form = pluralForms_.Evaluate(n);
        // The formula may give an index the entry has no string for, such as 2 with two strings;
        // the untranslated text is then used.
        if (form < it->second.size() && !it->second[form].empty()) return it->second[form];
    }
    Translation::ReportWarning("Couldn't translate: " + text);
    // The untranslated texts follow the English rule: singular for exactly 1, plural for
    // everything else, 0 included.
    return n == 1 ? text : pluralText;
}

// An unknown context does not fall back to the entries without one, so a text that differs by
// context never gets the wrong translation.
std::string TranslationDictionary::TranslateContext(const std::string& context, const std::string& text) const {
    if (const Entries* entries = FindContext(context)) return Translate(*entries, text);
    Translation::ReportWarning("Couldn't translate: " + text);
    return text;
}

std::string TranslationDictionary::TranslateContextPlural(const std::string& context, const std::string& text,
                                                          const std::string& pluralText, unsigned long n) const {
    if (const Entries* entries = FindContext(context)) return TranslatePlural(*entries, text, pluralText, n);
    Translation::ReportWarning("Couldn't translate: " + text);
    return n == 1 ? text : pluralText;
}

// Uses find, as indexing would add an empty context on every miss.
const TranslationDictionary::Entries* TranslationDictionary::FindContext(const std::string& context) const {
    auto it = contexts_.find(context);
    return it == contexts_.end() ? nullptr : &it->second;
}

size_t TranslationDictionary::Size() const {
    size_t size = entries_.size();
    for (const auto& context : contexts_) size += context.second.size();
    return size;
}

namespace Translation {

namespace {

// The language a catalogue's file name stands for; the empty language when it
// is not "<known code>.po".
Language CatalogueLanguage(const std::string& name) {
    // A bare ".po" has no code and is refused. "de.po" has five characters, so the first two,
    // "de", are read as the code.
    if (name.size() <= 3 || !Str::IsSuffix(".po", name)) return {};
    return Language::FromSpec(Str::StringRef(name).substr(0, name.size() - 3));
}

} // namespace

DictionaryManager::DictionaryManager(std::string charset) : charset_(std::move(charset)) {}

// References to the old dictionary end here, as they do in AddDirectory and on a change of
// language.
void DictionaryManager::SetFileSystem(std::unique_ptr<FileSystem> fileSystem) {
    fileSystem_ = std::move(fileSystem);
    dictionary_.reset();
}

void DictionaryManager::AddDirectory(const std::string& path) {
    directories_.push_back(path);
    dictionary_.reset();
}

std::vector<Language> DictionaryManager::GetLanguages() const {
    // The set lists a language once even if several directories have it, and gives the result a
    // fixed order.
    std::set<Language> languages;
    if (!fileSystem_) return {};
    for (const std::string& dir : directories_) {
        for (const std::string& name : fileSystem_->ListDirectory(dir)) {
            if (!Str::IsSuffix(".po", name)) continue;
            Language language = CatalogueLanguage(name);
            if (!language) {
                ReportInfo(Str::Format("%s/%s: not a known language code, ignored", dir, name));
                continue;
            }
            languages.insert(language);
        }
    }
    return {languages.begin(), languages.end()};
}

void DictionaryManager::SetLanguage(const Language& language) {
    // Setting the same language again keeps the loaded dictionary. The flag is tested too, so that
    // a first call with a language equal to the initial value still counts.
    if (hasLanguage_ && language == language_) return;
    language_ = language;
    hasLanguage_ = true;
    dictionary_.reset();
}

// The result is kept even when it is empty, so failed files are not tried again until a setter
// drops the dictionary.
TranslationDictionary& DictionaryManager::GetDictionary() {
    if (dictionary_) return *dictionary_;
    dictionary_ = std::make_unique<TranslationDictionary>();
    if (!hasLanguage_ || !fileSystem_) return *dictionary_;

    struct Candidate {
        std::string path;
        int score;
    };
    std::vector<Candidate> candidates;
    // Two passes are needed because the best score is known only after all directories are listed.
    // With scores 3, 7 and 7, only the two files with 7 are loaded, in directory order, which
    // decides between duplicates.
    int best = 0;
    std::set<std::string> seen;
    for (const std::string& dir : directories_) {
        for (const std::string& name : fileSystem_->ListDirectory(dir)) {
            std::string path = dir + "/" + name;
            // A name found in a package and in the home directory is listed twice
            // but opens the same file.
            if (!seen.insert(path).second) continue;
            int score = Language::Match(language_, CatalogueLanguage(name));
            if (score == 0) continue;
            candidates.push_back({path, score});
            best = std::max(best, score);
        }
    }
    for (const Candidate& candidate : candidates) {
        if (candidate.score != best) continue;
        std::unique_ptr<std::istream> stream = fileSystem_->OpenFile(candidate.path);
        if (!stream) {
            ReportError(Str::Format("%s: cannot open", candidate.path));
            // A file that cannot be opened or parsed is left out, and the other candidates still
            // load.
            continue;
        }
        // Stream buffer iterators take the bytes as they are; formatted reading would skip blanks
        // and line breaks.
        std::string data{std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>()};
        PoCatalogue catalogue;
        if (!ParsePo(data, candidate.path, catalogue, charset_)) continue;
        // Counted before the catalogue is moved away. Duplicates that AddCatalogue ignores are
        // included.
        size_t count = catalogue.entries.size();
        dictionary_->AddCatalogue(std::move(catalogue), candidate.path);
        ReportInfo(Str::Format("%s: %u translations", candidate.path, static_cast<unsigned>(count)));
    }
    return *dictionary_;
}

} // namespace Translation
