// The engine side of translations: language choice, the game-text lookups with
// their rotating results, and the template expansion of translated server prints.
#include "engine/core/Translation.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/core/TranslationDictionary.h"
#include "engine/core/TranslationReport.h"

namespace {

// Chooses the language, looks up game texts in it and expands server prints. Trans_Init gives both
// managers their adaptors and directories, then Trans_SetLanguage makes the best match current in
// both; until then lookups hand back the untranslated text. The gettext functions and
// Trans_TranslateServerPrint share one ring of four result strings, so every lookup uses up a
// slot. Messages pass through LogAt, which shows them to the observer before the logger. All of
// this state is static and has no lock.
Log::Logger transLogger("translation", "", Log::Level::WARNING);

// Printed server messages and the two language lists are bounded like the
// legacy 1024-byte buffers they fill.
constexpr size_t MAX_PRINT_CHARS = 1023;
constexpr size_t MAX_LIST_CHARS = 1023;
constexpr int RESULT_STRINGS = 4;

TransLogObserver& Observer() {
    static TransLogObserver observer;
    return observer;
}

std::function<bool()>& DebugQuery() {
    static std::function<bool()> query;
    return query;
}

// With no query installed, debug output is off. The query is asked again for each message, so a
// changed setting works without another Trans_Init.
bool DebugEnabled() {
    return DebugQuery() && DebugQuery()();
}

// The observer gets the finished text before the logger filters by level. A level without a case
// below reaches only the observer.
template <typename... Args>
void LogAt(const Log::Logger& logger, Log::Level level, Str::StringRef format, const Args&... args) {
    if (Observer()) Observer()(logger.Name(), level, Str::Format(format, args...));
    switch (level) {
    case Log::Level::WARNING: logger.Warn(format, args...); break;
    case Log::Level::NOTICE: logger.Notice(format, args...); break;
    case Log::Level::VERBOSE: logger.Verbose(format, args...); break;
    case Log::Level::DEBUG: logger.Debug(format, args...); break;
    }
}

// Never null: Trans_Shutdown puts a new manager in place instead of clearing the pointer, so
// Trans_ClientManager dereferences it without a test.
std::unique_ptr<Translation::DictionaryManager>& ClientManagerPtr() {
    static auto manager = std::make_unique<Translation::DictionaryManager>("UTF-8");
    return manager;
}
std::unique_ptr<Translation::DictionaryManager>& GameManagerPtr() {
    static auto manager = std::make_unique<Translation::DictionaryManager>("UTF-8");
    return manager;
}

struct Results {
    std::string strings[RESULT_STRINGS];
    int next = 0;
};
Results& RotatingResults() {
    static Results results;
    return results;
}

// The text is taken by value, so it is a full copy before the slot is overwritten, even when it
// was made from an older result. The index moves first: results go to slots 1, 2, 3, 0, and the
// fifth one replaces the first.
const char* StoreResult(std::string text) {
    Results& r = RotatingResults();
    r.next = (r.next + 1) % RESULT_STRINGS;
    r.strings[r.next] = std::move(text);
    return r.strings[r.next].c_str();
}

bool IsLocaleChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A leading decimal number as atoi reads it, saturated instead of overflowing.
int ParseCount(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
    bool negative = false;
    // Steps over either sign, but only "-" makes the number negative.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps the next multiplication by ten within long long. The limit
        // is one above INT_MAX so that "-2147483648" stays exact, while "99999999999" ends as
        // INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Bytes of the UTF-8 sequence at text[i], 1 for a byte that starts none, so that
// cutting and splitting never break a character apart.
size_t CharLength(Str::StringRef text, size_t i) {
    unsigned char c = text[i];
    // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3. A continuation byte on its own
    // counts as 1, and so does a sequence that is cut short or broken, so a scan advances whatever
    // the bytes are. The index must be inside the text.
    size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
    if (len > text.size() - i) return 1;
    for (size_t k = 1; k < len; k++) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

// Collects one server print; text that would overflow the 1023 bytes goes to the
// log first, so a long print is delivered in pieces rather than cut.
class PrintOutput {
public:
    // Flushing before the append keeps a character whole: with 1022 bytes held and a three-byte
    // character coming, the 1022 are logged and the character starts the next piece.
    void Char(Str::StringRef unit) {
        if (text_.size() + unit.size() > MAX_PRINT_CHARS) Flush();
        text_.append(unit.data(), unit.size());
    }
    // A value that fits in one piece is not split: with 1000 bytes held and a value of 30, the
    // 1000 are logged first and the value opens the next piece. Only a value longer than a whole
    // piece is spread over several, character by character.
    void Replacement(Str::StringRef value) {
        if (text_.size() + value.size() <= MAX_PRINT_CHARS) {
            text_.append(value.data(), value.size());
            return;
        }
        if (value.size() <= MAX_PRINT_CHARS) {
            Flush();
            text_.append(value.data(), value.size());
            return;
        }
        for (size_t i = 0; i < value.size();) {
            size_t len = CharLength(value, i);
            Char(value.substr(i, len));
            i += len;
        }
    }
    const std::string& Text() const { return text_; }

private:
    // Goes to the default logger, since this is print text for the player and no message about
    // translations.
    void Flush() {
        if (text_.empty()) return;
        LogAt(Log::DefaultLogger(), Log::Level::NOTICE, "%s", text_);
        text_.clear();
    }
    std::string text_;
};

} // namespace

Log::Logger& Trans_Logger() {
    return transLogger;
}

void Trans_SetLogObserver(TransLogObserver observer) {
    Observer() = std::move(observer);
}

void Trans_SetDebugQuery(std::function<bool()> debugEnabled) {
    DebugQuery() = std::move(debugEnabled);
}

Translation::DictionaryManager& Trans_ClientManager() {
    return *ClientManagerPtr();
}
Translation::DictionaryManager& Trans_GameManager() {
    return *GameManagerPtr();
}

// Destroys both managers, so references from Trans_ClientManager, Trans_GameManager or
// Trans_GameDictionary must not be kept across this call or Trans_Init. The observer, the debug
// query and the rotating results stay as they are.
void Trans_Shutdown() {
    ClientManagerPtr() = std::make_unique<Translation::DictionaryManager>("UTF-8");
    GameManagerPtr() = std::make_unique<Translation::DictionaryManager>("UTF-8");
    Translation::SetReportCallbacks(nullptr, nullptr, nullptr);
}

TransLanguageLists Trans_Init(const TransFileSystemFactory& makeFileSystem) {
    Trans_Shutdown();
    // Installed before the languages are listed, because the listing already reports ignored
    // files. The first callback always logs; the other two ask the debug query for each message.
    Translation::SetReportCallbacks(
        [](const std::string& message) { LogAt(transLogger, Log::Level::NOTICE, "^1%s", message); },
        [](const std::string& message) {
            if (DebugEnabled()) LogAt(transLogger, Log::Level::NOTICE, "^3%s", message);
        },
        [](const std::string& message) {
            if (DebugEnabled()) LogAt(transLogger, Log::Level::NOTICE, "%s", message);
        });

    // The factory runs once per manager, as each one takes ownership of its adaptor.
    Trans_ClientManager().SetFileSystem(makeFileSystem());
    Trans_GameManager().SetFileSystem(makeFileSystem());
    Trans_ClientManager().AddDirectory("translation/client");
    Trans_GameManager().AddDirectory("translation/game");

    TransLanguageLists lists;
    std::vector<Translation::Language> languages = Trans_ClientManager().GetLanguages();
    for (const Translation::Language& language : languages) {
        std::string name = "\"" + language.EnglishName() + "\" ";
        std::string code = "\"" + language.Code() + "\" ";
        // Whole items only, and both lists alike, so that they stay parallel.
        if (lists.names.size() + name.size() > MAX_LIST_CHARS || lists.codes.size() + code.size() > MAX_LIST_CHARS)
            break;
        lists.names += name;
        lists.codes += code;
    }
    // Counts every language found, including those the length limit left out of the lists.
    unsigned count = static_cast<unsigned>(languages.size());
    LogAt(transLogger, Log::Level::NOTICE, "Loaded %u language%s", count, count == 1 ? "" : "s");
    return lists;
}

// "en_US.ISO_8859-1" gives "en", "US" and "ISO_8859-1". The character that ends a field is dropped
// without checking which one it is. A ":" ends the reading, so of a list such as "de_AT:en" only
// the first locale counts.
bool Trans_ParseLocale(Str::StringRef text, transLocale_t& out) {
    out = transLocale_t();
    size_t i = 0;
    while (i < text.size() && IsLocaleChar(text[i])) out.language += Str::ToLower(Str::StringRef(&text[i++], 1));
    if (i < text.size() && text[i] != ':') {
        i++;
        while (i < text.size() && IsLocaleChar(text[i])) {
            char c = text[i++];
            out.country += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        if (i < text.size() && text[i] != ':') {
            i++;
            while (i < text.size() && text[i] != ':') out.variant += text[i++];
        }
    }
    // Text like "_US" yields a country but no language; it is cleared so that the caller never
    // sees half a locale.
    if (out.language.empty()) {
        out = transLocale_t();
        return false;
    }
    return true;
}

// A variable that is set but empty also gives false, because no language can be read from it.
bool Trans_ParseLocaleEnv(const char* name, transLocale_t& out) {
    const char* value = std::getenv(name);
    if (!value) {
        out = transLocale_t();
        return false;
    }
    return Trans_ParseLocale(value, out);
}

namespace {

// "C" and "POSIX" (with or without a code set, Debian's default is C.UTF-8)
// name no language: they mean the untranslated texts, English.
bool IsPortableLocale(const char* value) {
    for (const char* name : {"C", "POSIX"}) {
        size_t n = std::strlen(name);
        // The name must be followed by the end, a code set or a modifier: "C.UTF-8" matches, but a
        // longer word that starts with "C" does not.
        if (std::strncmp(value, name, n) == 0 && (value[n] == '\0' || value[n] == '.' || value[n] == '@'))
            return true;
    }
    return false;
}

} // namespace

// The first variable that names a language wins; unset or unreadable ones are passed over. A
// portable locale ends the search at once, so LC_ALL=C gives "en" even when LANG is de_DE.
std::string Trans_StartupLanguage(Str::StringRef language) {
    if (!language.empty()) return language.str();
    transLocale_t locale;
    bool found = false;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
        const char* value = std::getenv(name);
        if (value && IsPortableLocale(value)) return "en";
        if (Trans_ParseLocaleEnv(name, locale)) {
            found = true;
            break;
        }
    }
    if (!found) Trans_ParseLocale("en_US.ISO_8859-1", locale);
    // Locale names that people use for these two, though the country codes are GB and JP.
    if (locale.language == "en" && locale.country == "UK") locale.country = "GB";
    if (locale.language == "ja" && locale.country == "JA") locale.country = "JP";
    if (locale.language.empty()) return "en";
    if (locale.country.empty()) return locale.language;
    // The variant is left out: "de_DE.UTF-8" becomes "de_DE".
    return locale.language + "_" + locale.country;
}

// English is the starting point and only a strictly higher score replaces it, so on a tie English
// stays, or else the language listed earlier. The client manager's catalogues decide for both
// managers.
std::string Trans_SetLanguage(const char* name) {
    if (!name) name = "";
    Translation::Language requested = Translation::Language::FromSpec(name);
    Translation::Language best = Translation::Language::FromSpec("en");
    int bestScore = Translation::Language::Match(best, requested);
    for (const Translation::Language& language : Trans_ClientManager().GetLanguages()) {
        int score = Translation::Language::Match(language, requested);
        if (score > bestScore) {
            best = language;
            bestScore = score;
        }
    }
    if (bestScore == 0) {
        std::string requestedName = requested.EnglishName();
        LogAt(transLogger, Log::Level::WARNING, "Language \"%s\" (%s) not found. Default to \"English\" (en)",
              requestedName.empty() ? std::string("Unknown Language") : requestedName, name);
    }
    // Nothing is loaded here; each manager reads its catalogues when its dictionary is next asked
    // for.
    Trans_ClientManager().SetLanguage(best);
    Trans_GameManager().SetLanguage(best);
    LogAt(transLogger, Log::Level::NOTICE, "Set language to %s", best.EnglishName());
    return best.Code();
}

// Once a language is set, the first call after a change loads the catalogues and is therefore
// slow. The reference ends when the manager drops that dictionary.
TranslationDictionary& Trans_GameDictionary() {
    static TranslationDictionary empty;
    if (!Trans_GameManager().HasLanguage()) return empty;
    return Trans_GameManager().GetDictionary();
}

const char* Trans_GettextGame(const char* text) {
    if (!text) return nullptr;
    // The empty id is the catalogue header, never a message.
    if (!*text) return StoreResult("");
    return StoreResult(Trans_GameDictionary().Translate(text));
}

const char* Trans_GettextGamePlural(const char* text, const char* pluralText, int count) {
    // Here the caller's own pointer comes back, not a rotating string; it is null when both are
    // null.
    if (!text || !pluralText) return text ? text : pluralText;
    return StoreResult(Trans_GameDictionary().TranslatePlural(text, pluralText, static_cast<unsigned long>(count)));
}

const char* Trans_PgettextGame(const char* context, const char* text) {
    if (!text) return nullptr;
    // Only a null context means the plain lookup. An empty one is searched as a context of its
    // own.
    if (!context) return Trans_GettextGame(text);
    return StoreResult(Trans_GameDictionary().TranslateContext(context, text));
}

const char* Trans_PgettextGamePlural(const char* context, const char* text, const char* pluralText, int count) {
    if (!text || !pluralText) return text ? text : pluralText;
    if (!context) return Trans_GettextGamePlural(text, pluralText, count);
    return StoreResult(
        Trans_GameDictionary().TranslateContextPlural(context, text, pluralText, static_cast<unsigned long>(count)));
}

// With the arguments "print", "$1$ joined $2$", "Bob", "red", the template is argument 1 and "$1$"
// is argument 1 + 1, "Bob". A plural print has the count before the template, so there "$1$" is
// argument 3. Placeholder values are translated as well, and "$$" gives one "$".
const char* Trans_TranslateServerPrint(bool plural, const std::vector<std::string>& args) {
    static char output[MAX_PRINT_CHARS + 1];
    static const std::string none;
    auto arg = [&](size_t i) -> const std::string& { return i < args.size() ? args[i] : none; };

    // A copy, because each placeholder below does another lookup and would soon overwrite the
    // rotating string.
    std::string templ;
    size_t first;
    if (plural) {
        const std::string& message = arg(2);
        templ = Trans_GettextGamePlural(message.c_str(), message.c_str(), ParseCount(arg(1)));
        first = 2;
    } else {
        templ = Trans_GettextGame(arg(1).c_str());
        first = 1;
    }
    if (templ.size() > MAX_PRINT_CHARS) {
        size_t cut = MAX_PRINT_CHARS;
        // Steps back to the start of a character: if byte 1023 is the last of a three-byte
        // character, the cut moves to 1021 and drops it whole.
        for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(templ[cut]) & 0xC0) == 0x80; k++) cut--;
        templ.resize(cut);
    }

    PrintOutput out;
    Str::StringRef t = templ;
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] != '$') {
            size_t len = CharLength(t, i);
            out.Char(t.substr(i, len));
            i += len;
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '$') {
            out.Char("$");
            i += 2;
            continue;
        }
        size_t j = i + 1;
        size_t number = 0;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') {
            // Saturate: any number this large is past the arguments anyway.
            number = number > args.size() ? number : number * 10 + (t[j] - '0');
            j++;
        }
        size_t end = 0;
        // At least one digit is needed. "$1$" and "$1t$" are treated alike and differ only in
        // length.
        if (j > i + 1 && j < t.size() && t[j] == '$') end = j + 1;
        if (j > i + 1 && j + 1 < t.size() && t[j] == 't' && t[j + 1] == '$') end = j + 2;
        if (end == 0) {
            // No placeholder: the "$" and the digits read after it stay as they are.
            for (size_t k = i; k < j; k++) out.Char(t.substr(k, 1));
            i = j;
            continue;
        }
        // A number without an argument removes the placeholder: with three arguments "$9$" is
        // skipped here, while "$2$" reads past the end as an empty text and adds nothing.
        if (number < args.size()) out.Replacement(Trans_GettextGame(arg(first + number).c_str()));
        i = end;
    }
    const std::string& text = out.Text();
    // Only the last piece is left here, as earlier ones were logged. The copy writes no
    // terminator, so the next line adds it.
    text.copy(output, MAX_PRINT_CHARS);
    output[std::min(text.size(), MAX_PRINT_CHARS)] = '\0';
    return output;
}
