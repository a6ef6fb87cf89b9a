// Translations' cvars and "updatelanguage", over a map standing in for the cvar registry.
#include "engine/core/TranslationGlue.h"

#include <map>

#include <gtest/gtest.h>

#include "TranslationFixtures.h"
#include "engine/core/TranslationDictionary.h"

namespace {

using TranslationTest::LogLine;
using TranslationTest::LogRecorder;

// Gives each test a fresh translation system over a temporary tree with German and French
// catalogues. Cvar reads and writes go through `access` to the `values` map, and every write made
// that way is also logged in `writes`. The callbacks hold a pointer to the fixture, so TearDown
// shuts the system down while the members still exist.
class TranslationGlueTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
            // Remembers just the variables that were set, as getenv returns null for the others.
            // The startup choice depends on the locale, so the tests must not inherit the one of
            // the machine.
            if (const char* v = std::getenv(name)) savedEnv[name] = v;
            unsetenv(name);
        }
        tree.Write("translation/client/de.po", "");
        tree.Write("translation/client/fr.po", "");
        tree.Write("translation/game/de.po", "msgid \"Hello\"\nmsgstr \"Hallo\"\n");
        tree.Write("translation/game/fr.po", "msgid \"Hello\"\nmsgstr \"Bonjour\"\n");
        // Starts each cvar at its declared default, before initialisation can read or write any of
        // them.
        for (const TransCvarInfo& info : TRANS_CVARS) values[info.name] = info.defaultValue;
        // A name that is not in the map reads as an empty string, because operator[] inserts one.
        access.get = [this](const std::string& name) { return values[name]; };
        access.set = [this](const std::string& name, const std::string& value) {
            values[name] = value;
            writes.push_back(name + "=" + value);
        };
        std::string root = tree.Root();
        // The factory owns a copy of the root path and builds a new file system each time it is
        // called.
        Trans_InitWithCvars(access, [root] { return std::make_unique<Translation::DirectoryFileSystem>(root); });
    }
    void TearDown() override {
        Trans_Shutdown();
        Trans_SetDebugQuery(nullptr);
        for (const auto& v : savedEnv) setenv(v.first.c_str(), v.second.c_str(), 1);
    }

    TranslationTest::TempTree tree;
    std::map<std::string, std::string> values, savedEnv;
    std::vector<std::string> writes;
    TransCvarAccess access;
};

// The two lists run in parallel: the first name belongs to the first code. Each item is quoted and
// followed by a blank, the last one too. Initialisation leaves the language itself unchosen.
TEST_F(TranslationGlueTest, InitFillsTheLanguageLists) {
    EXPECT_EQ(values["trans_languages"], "\"German\" \"French\" ");
    EXPECT_EQ(values["trans_encodings"], "\"de\" \"fr\" ");
    EXPECT_EQ(values["language"], "");
}

// Two writes are expected per case: first the wanted language, from the cvar if it is set and
// otherwise from the locale, then the one found for it. For "ja_JA" these are the corrected
// "ja_JP" and, with no Japanese catalogue, "en".
TEST_F(TranslationGlueTest, StartupChoosesFromTheLocaleThenTheInstalledLanguage) {
    struct Case {
        const char* cvar;
        const char* lang;
        std::vector<std::string> writes;
    } cases[] = {
        {"", "de_DE.UTF-8", {"language=de_DE", "language=de"}},
        {"", "en_UK.UTF-8", {"language=en_GB", "language=en"}},
        {"", nullptr, {"language=en_US", "language=en"}},
        {"", "ja_JA", {"language=ja_JP", "language=en"}},
        {"fr", "de_DE", {"language=fr", "language=fr"}},
        {"xx", nullptr, {"language=xx", "language=en"}},
    };
    for (const Case& c : cases) {
        if (c.lang)
            setenv("LANG", c.lang, 1);
        else
            unsetenv("LANG");
        // Set directly in the map rather than through access.set, so the test's own change does
        // not land in `writes`.
        values["language"] = c.cvar;
        writes.clear();
        Trans_ChooseStartupLanguage(access);
        EXPECT_EQ(writes, c.writes) << c.cvar << " / " << (c.lang ? c.lang : "-");
    }
}

TEST_F(TranslationGlueTest, UpdateLanguageSwitchesTheDictionary) {
    values["language"] = "de_AT";
    Trans_UpdateLanguage(access);
    // No Austrian catalogue exists, so "de_AT" settles on plain "de", and the cvar is rewritten to
    // say so.
    EXPECT_EQ(values["language"], "de");
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Hallo");
    values["language"] = "fr";
    Trans_UpdateLanguage(access);
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Bonjour");

    LogRecorder log;
    values["language"] = "xx";
    Trans_UpdateLanguage(access);
    EXPECT_EQ(values["language"], "en");
    EXPECT_TRUE(log.Has({"translation", Log::Level::WARNING,
                         "Language \"Unknown Language\" (xx) not found. Default to \"English\" (en)"}));
    // English has no catalogue in the tree, so the text comes back as it was passed in.
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Hello");
}

TEST_F(TranslationGlueTest, TransDebugCvarSwitchesTheCatalogueMessages) {
    values["language"] = "de";
    Trans_UpdateLanguage(access);
    Trans_GettextGame("Hello");
    for (const char* value : {"0", "", "abc", "1", "-3"}) {
        // Changed without calling Trans_UpdateLanguage, so the setting has to take effect at the
        // next lookup.
        values["trans_debug"] = value;
        // A new recorder for each value keeps a message logged for "1" from satisfying the check
        // for "-3". The same missing text must therefore be reported again each time.
        LogRecorder log;
        Trans_GettextGame("Missing");
        // The value counts as a number: "" and "abc" read as 0 and stay silent, while "-3" is not
        // 0 and shows the message.
        bool shown = std::strtol(value, nullptr, 10) != 0;
        EXPECT_EQ(log.Has({"translation", Log::Level::NOTICE, "^3Couldn't translate: Missing"}), shown) << value;
    }
}

} // namespace
