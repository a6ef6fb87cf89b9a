// The engine's translations: game-module texts and server prints in the chosen
// language, from PO catalogues in "translation/client" and "translation/game".
// Everything here is for the main thread only.
//
// The cvars ("language", "trans_debug", "trans_languages", "trans_encodings")
// and the command "updatelanguage" belong to the owner of those registries: this
// part takes their values as arguments and returns the values they must receive.
// TranslationGlue.h holds their behaviour written against cvar accessors.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/String.h"

class TranslationDictionary;
namespace Log {
class Logger;
enum class Level : int;
} // namespace Log
namespace Translation {
class FileSystem;
class DictionaryManager;
} // namespace Translation

// Filled by Trans_ParseLocale; an empty field is an absent one.
struct transLocale_t {
    std::string language; // lower case
    std::string country;  // upper case
    std::string variant;  // as written (character set and modifier)
};

// Makes each manager's file-system adaptor.
using TransFileSystemFactory = std::function<std::unique_ptr<Translation::FileSystem>()>;

// The texts for "trans_languages" and "trans_encodings".
struct TransLanguageLists {
    std::string names; // English names, each in double quotes and followed by a blank
    std::string codes; // codes, in the same form and order
};

// Sets up both managers with their own adaptors and search directories, installs
// the catalogue message callbacks, logs "Loaded %u language%s" and returns the
// lists of the available languages (each kept within 1024 bytes).
TransLanguageLists Trans_Init(const TransFileSystemFactory& makeFileSystem);
// What "trans_debug" non-zero means: also log the catalogue warnings and information.
void Trans_SetDebugQuery(std::function<bool()> debugEnabled);

// The value "language" must hold before the start-up Trans_SetLanguage: the
// current value when it is not empty, else the locale from LC_ALL, LC_MESSAGES,
// LANG or LANGUAGE, else en_US.
std::string Trans_StartupLanguage(Str::StringRef language);
// Chooses the installed language that best matches name and makes it current in
// both managers. Returns the chosen code, the new value of "language".
std::string Trans_SetLanguage(const char* name);

// False when no language can be read from text; out is then cleared.
bool Trans_ParseLocale(Str::StringRef text, transLocale_t& out);
// The same on an environment variable's value; false when it is not set.
bool Trans_ParseLocaleEnv(const char* name, transLocale_t& out);

// The game manager's dictionary for the current language; an empty one before
// any language is set.
TranslationDictionary& Trans_GameDictionary();

// Lookups in the game dictionary. Each result lives in one of four rotating
// strings and stays valid until four further lookups.
const char* Trans_GettextGame(const char* text);
// A null text or plural text gives the other one untranslated.
const char* Trans_GettextGamePlural(const char* text, const char* pluralText, int count);
// With a context (exact comparison); a context without entries translates nothing.
const char* Trans_PgettextGame(const char* context, const char* text);
const char* Trans_PgettextGamePlural(const char* context, const char* text, const char* pluralText, int count);

// The translated server print built from a command's arguments (argument 0 the
// command name, then the template, or the count and the template when plural,
// then the placeholder values). The result stays valid until the next call; a
// print longer than 1023 bytes is logged piece by piece and the last piece returned.
const char* Trans_TranslateServerPrint(bool plural, const std::vector<std::string>& args);

// The logger "translation".
Log::Logger& Trans_Logger();

// Test seam: sees every message this part logs, with the logger's name, before
// the logger filters it by level. Null removes it.
using TransLogObserver = std::function<void(const std::string& logger, Log::Level level, const std::string& text)>;
void Trans_SetLogObserver(TransLogObserver observer);

// The managers, for the glue and for tests.
Translation::DictionaryManager& Trans_ClientManager();
Translation::DictionaryManager& Trans_GameManager();
// Back to the state before Trans_Init: no adaptors, no directories, no language.
void Trans_Shutdown();
