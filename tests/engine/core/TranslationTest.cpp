// Language choice, game-text lookups, server-print expansion and the messages of translations.
#include "engine/core/Translation.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "TranslationFixtures.h"
#include "common/Optional.h"
#include "engine/core/Log.h"
#include "engine/core/TranslationDictionary.h"

namespace {

using TranslationTest::LogLine;
using TranslationTest::LogRecorder;
using TranslationTest::TempTree;

const Log::Level NOTICE = Log::Level::NOTICE;
const Log::Level WARNING = Log::Level::WARNING;

// Saves the locale variables and restores them, so each case starts from its own set.
class LocaleEnvironment {
public:
    // The constructor and destructor walk this list with a literal 4, and saved_ has four slots
    // matched by index, so a variable added here needs all of those changed together.
    static constexpr const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
    LocaleEnvironment() {
        for (int i = 0; i < 4; i++) {
            const char* v = std::getenv(names[i]);
            // The text is copied because getenv returns a pointer into the environment, which a
            // later setenv may overwrite. An unset variable is kept as an empty optional, which
            // keeps it distinct from one set to "".
            saved_[i] = v ? Util::optional<std::string>(v) : Util::optional<std::string>();
        }
    }
    ~LocaleEnvironment() {
        // An empty optional becomes a null pointer and so unsets the variable. One that was set to
        // "" before the test comes back as set and empty.
        for (int i = 0; i < 4; i++) Set(names[i], saved_[i] ? saved_[i].value().c_str() : nullptr);
    }
    // Null unsets.
    void Use(const char* lcAll, const char* lcMessages, const char* lang, const char* language) {
        // All four variables are written on each call, nulls included, so no value from the case
        // before can decide the next one.
        Set("LC_ALL", lcAll);
        Set("LC_MESSAGES", lcMessages);
        Set("LANG", lang);
        Set("LANGUAGE", language);
    }

private:
    static void Set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    Util::optional<std::string> saved_[4];
};

// The expected values show that separators count by position: the part after the first one is the
// country even when that separator is a dot. "C.UTF-8" therefore gives "c", "UTF" and "8", with
// the hyphen ending the country. A colon ends the parse, so "pt_BR:fr_FR" keeps just its first
// locale. The language comes out in lower case and the country in upper case, while the variant
// keeps its case and may hold further separators, as in "ISO_8859-1".
TEST(TranslationLocaleTest, ParseLocaleSplitsLanguageCountryAndVariant) {
    struct Case {
        const char* text;
        bool ok;
        const char* language;
        const char* country;
        const char* variant;
    } cases[] = {
        {"de_DE.UTF-8", true, "de", "DE", "UTF-8"},
        {"fr:en", true, "fr", "", ""},
        {"POSIX", true, "posix", "", ""},
        {"en_US.ISO_8859-1", true, "en", "US", "ISO_8859-1"},
        {"EN_gb", true, "en", "GB", ""},
        {"pt_BR:fr_FR", true, "pt", "BR", ""},
        {"sr_RS.UTF-8@latin", true, "sr", "RS", "UTF-8@latin"},
        {"ja_JP", true, "ja", "JP", ""},
        {"C.UTF-8", true, "c", "UTF", "8"},
        {"de_", true, "de", "", ""},
        {"", false, "", "", ""},
        {":fr", false, "", "", ""},
        {"_DE", false, "", "", ""},
    };
    for (const Case& c : cases) {
        // The fields start out filled so that a parse which leaves one alone is caught. Failing
        // input such as "_DE" must clear all three as well as return false.
        transLocale_t locale{"stale", "stale", "stale"};
        EXPECT_EQ(Trans_ParseLocale(c.text, locale), c.ok) << c.text;
        EXPECT_EQ(locale.language, c.language) << c.text;
        EXPECT_EQ(locale.country, c.country) << c.text;
        EXPECT_EQ(locale.variant, c.variant) << c.text;
    }
}

TEST(TranslationLocaleTest, ParseLocaleEnvFailsForAnUnsetVariable) {
    LocaleEnvironment env;
    env.Use(nullptr, nullptr, "de_AT.UTF-8", nullptr);
    transLocale_t locale;
    EXPECT_FALSE(Trans_ParseLocaleEnv("LC_ALL", locale));
    // This is an assertion because the two fields below mean nothing if the parse failed.
    ASSERT_TRUE(Trans_ParseLocaleEnv("LANG", locale));
    EXPECT_EQ(locale.language, "de");
    EXPECT_EQ(locale.country, "AT");
}

// A cvar that is not empty beats the environment, LC_ALL beats the three other variables, and
// LC_MESSAGES beats LANG. With nothing set the answer is "en_US", while a portable locale gives
// plain "en" without a country. The country codes UK and JA are turned into GB and JP. "Ca_ES" is
// there because it begins with the letter of the portable locale and must still be read as a
// language.
TEST(TranslationLocaleTest, StartupLanguageComesFromTheCvarOrTheLocale) {
    struct Case {
        const char* cvar;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        const char* expected;
    } cases[] = {
        {"", nullptr, nullptr, "en_GB.UTF-8", nullptr, "en_GB"},
        {"", nullptr, nullptr, "en_UK.UTF-8", nullptr, "en_GB"},
        {"", nullptr, nullptr, "ja_JP", nullptr, "ja_JP"},
        {"", nullptr, nullptr, "ja_JA", nullptr, "ja_JP"},
        {"", nullptr, nullptr, nullptr, nullptr, "en_US"},
        {"", nullptr, nullptr, "de_DE.UTF-8", nullptr, "de_DE"},
        {"", "fr_FR.UTF-8", "pt_BR", "de_DE", "it", "fr_FR"},
        {"", nullptr, "pt_BR.UTF-8", "de_DE", nullptr, "pt_BR"},
        {"", nullptr, nullptr, nullptr, "fr:en", "fr"},
        {"", "", "", "de_CH", nullptr, "de_CH"}, // set but empty does not count
        // The portable locales mean English, whatever follows them.
        {"", nullptr, nullptr, "POSIX", nullptr, "en"},
        {"", nullptr, nullptr, "C.UTF-8", nullptr, "en"},
        {"", "C", nullptr, "de_DE", nullptr, "en"},
        {"", nullptr, "C.utf8", "de_DE", nullptr, "en"},
        {"", nullptr, nullptr, "Ca_ES", nullptr, "ca_ES"},
        {"", nullptr, nullptr, "es", nullptr, "es"},
        {"it", nullptr, nullptr, "de_DE", nullptr, "it"},
    };
    // One object covers the whole loop, so the real environment is put back once, after the last
    // case, even though Use replaces the variables for each row.
    LocaleEnvironment env;
    for (const Case& c : cases) {
        env.Use(c.lcAll, c.lcMessages, c.lang, c.language);
        EXPECT_EQ(Trans_StartupLanguage(c.cvar), c.expected)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "-") << " LANG=" << (c.lang ? c.lang : "-");
    }
}

// The plural rule makes 1 use form 0 and all other counts form 1. "Quit" exists in the "menu"
// context and not outside it, which lets the tests tell the two apart. "Bob" and "5" have entries
// so that a print argument shows whether it was translated. The "$1$ frags" entry has the same
// singular and plural text, since a plural server print carries a single template.
const char* const germanGame = "msgid \"\"\n"
                               "msgstr \"\"\n"
                               "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                               "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
                               "\n"
                               "msgid \"Hello\"\n"
                               "msgstr \"Hallo\"\n"
                               "\n"
                               "msgid \"%d frag\"\n"
                               "msgid_plural \"%d frags\"\n"
                               "msgstr[0] \"%d Abschuss\"\n"
                               "msgstr[1] \"%d Abschüsse\"\n"
                               "\n"
                               "msgctxt \"menu\"\n"
                               "msgid \"Quit\"\n"
                               "msgstr \"Beenden\"\n"
                               "\n"
                               "msgid \"Bob\"\n"
                               "msgstr \"Bob (de)\"\n"
                               "\n"
                               "msgid \"5\"\n"
                               "msgstr \"fünf\"\n"
                               "\n"
                               "msgid \"Welcome $1$, you have $2t$ points\"\n"
                               "msgstr \"Willkommen $1$, du hast $2t$ Punkte\"\n"
                               "\n"
                               "msgid \"$1$ frags\"\n"
                               "msgid_plural \"$1$ frags\"\n"
                               "msgstr[0] \"$1$ Abschuss\"\n"
                               "msgstr[1] \"$1$ Abschüsse\"\n";

// The byte E0 is "à" in ISO-8859-1 and is not valid UTF-8 before a space, so a correct lookup
// proves that the header's charset was applied. The space also ends the hex escape in the C++
// literal; a hex digit there would be taken into it.
const char* const frenchGame = "msgid \"\"\n"
                               "msgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n"
                               "\n"
                               "msgid \"Hello\"\n"
                               "msgstr \"Bonjour \xE0 tous\"\n";

// Packages as plain directories: German and French installed, plus files that are no catalogues.
class TranslationTest : public testing::Test {
protected:
    // The files must be in place before Trans_Init, which builds the language lists from the
    // client directory. An empty fr.po is enough to offer French, so the file name decides and not
    // the content. The files xx.po and readme.txt must stay out of the lists: one has a code
    // without a known language, the other is no .po file.
    void SetUp() override {
        tree.Write("translation/client/de.po", "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n");
        tree.Write("translation/client/fr.po", "");
        tree.Write("translation/client/xx.po", "");
        tree.Write("translation/client/readme.txt", "");
        tree.Write("translation/game/de.po", germanGame);
        tree.Write("translation/game/fr.po", frenchGame);
        debug = false;
        // The query reads the member at the time it is called, so a test switches debug output on
        // by assigning debug, with no new call here.
        Trans_SetDebugQuery([this] { return debug; });
        lists = Trans_Init(Factory());
    }
    // The debug query holds a pointer to this fixture, so it has to be removed before the fixture
    // is destroyed, or the next message would read a dead object. It goes after the shutdown,
    // which may still ask it.
    void TearDown() override {
        Trans_Shutdown();
        Trans_SetDebugQuery(nullptr);
    }
    // The root is captured by value, so the factory does not depend on the fixture's members, and
    // each call hands out a new file system on the same directory.
    TransFileSystemFactory Factory() {
        std::string root = tree.Root();
        return [root] { return std::make_unique<Translation::DirectoryFileSystem>(root); };
    }

    TempTree tree;
    // It has no initial value here; SetUp assigns it before installing the query that reads it.
    bool debug;
    TransLanguageLists lists;
};

// Each entry is quoted and followed by a space, the last one too, and both lists use the same
// order, so an index into one fits the other.
TEST_F(TranslationTest, InitListsTheInstalledLanguagesInCodeOrder) {
    EXPECT_EQ(lists.names, "\"German\" \"French\" ");
    EXPECT_EQ(lists.codes, "\"de\" \"fr\" ");
}

// The recorder is created after SetUp, so it sees the second Trans_Init and not the fixture's own.
// The message uses "language" for a count of one and "languages" for two.
TEST_F(TranslationTest, InitLogsHowManyLanguagesItFound) {
    LogRecorder log;
    Trans_Init(Factory());
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{"translation", NOTICE, "Loaded 2 languages"}}));

    TempTree single;
    single.Write("translation/client/pt_BR.po", "");
    std::string root = single.Root();
    // The recorder is still active from the first half, so its lines are dropped to let the next
    // comparison match the whole log.
    log.lines.clear();
    TransLanguageLists one = Trans_Init([root] { return std::make_unique<Translation::DirectoryFileSystem>(root); });
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{"translation", NOTICE, "Loaded 1 language"}}));
    EXPECT_EQ(one.names, "\"Portuguese (Brazil)\" ");
    EXPECT_EQ(one.codes, "\"pt_BR\" ");
}

// The 105 two-letter codes take five bytes each with quotes and space, at most 525 in all, so the
// code list alone would fit. The longer names reach the limit first, and the code list then has to
// stop at the same entry to stay parallel.
TEST_F(TranslationTest, LanguageListsStayWithin1024BytesAndParallel) {
    TempTree many;
    const char* codes[] = {"aa", "ab", "af", "ak", "am", "an", "ar", "as", "av", "ay", "az", "ba", "be", "bg", "bi",
                           "bm", "bn", "bo", "br", "bs", "ca", "ce", "ch", "co", "cr", "cs", "cu", "cv", "cy", "da",
                           "de", "dv", "dz", "ee", "el", "en", "eo", "es", "et", "eu", "fa", "ff", "fi", "fj", "fo",
                           "fr", "fy", "ga", "gd", "gl", "gn", "gu", "gv", "ha", "he", "hi", "ho", "hr", "ht", "hu",
                           "hy", "hz", "ia", "id", "ie", "ig", "ii", "ik", "io", "is", "it", "iu", "ja", "jv", "ka",
                           "kg", "ki", "kj", "kk", "kl", "km", "kn", "ko", "kr", "ks", "ku", "kv", "kw", "ky", "la",
                           "lb", "lg", "li", "ln", "lo", "lt", "lu", "lv", "mg", "mh", "mi", "mk", "ml", "mn", "mr"};
    for (const char* code : codes) many.Write(std::string("translation/client/") + code + ".po", "");
    std::string root = many.Root();
    TransLanguageLists big = Trans_Init([root] { return std::make_unique<Translation::DirectoryFileSystem>(root); });
    // The limit of 1023 leaves one byte of the 1024 for a terminating zero. The lower bound on the
    // next line makes sure that the list was filled close to the limit and did not simply end
    // early.
    EXPECT_LE(big.names.size(), 1023u);
    EXPECT_GT(big.names.size(), 900u);
    // An entry has two quotes, so equal counts mean equally many entries in both lists. The even
    // count and the final space checked below show that the list was cut between entries and not
    // inside a name.
    size_t quotesInNames = std::count(big.names.begin(), big.names.end(), '"');
    size_t quotesInCodes = std::count(big.codes.begin(), big.codes.end(), '"');
    EXPECT_EQ(quotesInNames, quotesInCodes);
    EXPECT_EQ(quotesInNames % 2, 0u);
    EXPECT_EQ(big.names.back(), ' ');
}

// The country and variant may be dropped to find a match, so "de_DE.UTF-8@euro" gets "de". English
// needs no catalogue: no en.po is installed, yet "en_GB" is accepted without a warning. "xx" has a
// file in the client directory but was not listed, so it falls back to English like any absent
// language.
TEST_F(TranslationTest, SetLanguagePicksTheBestInstalledMatch) {
    struct Case {
        const char* requested;
        const char* chosen;
        const char* warning; // null when none
        const char* name;
    } cases[] = {
        {"de_DE", "de", nullptr, "German"},
        {"de", "de", nullptr, "German"},
        {"de_DE.UTF-8@euro", "de", nullptr, "German"},
        {"fr_CA", "fr", nullptr, "French"},
        {"en_GB", "en", nullptr, "English"},
        {"en", "en", nullptr, "English"},
        {"xx", "en", "Language \"Unknown Language\" (xx) not found. Default to \"English\" (en)", "English"},
        {"", "en", "Language \"Unknown Language\" () not found. Default to \"English\" (en)", "English"},
        {"ja_JP", "en", "Language \"Japanese\" (ja_JP) not found. Default to \"English\" (en)", "English"},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        EXPECT_EQ(Trans_SetLanguage(c.requested), c.chosen) << c.requested;
        std::vector<LogLine> expected;
        // The warning comes before the notice, and the comparison covers the whole log, so a
        // changed order or an additional line fails the case.
        if (c.warning) expected.push_back({"translation", WARNING, c.warning});
        expected.push_back({"translation", NOTICE, std::string("Set language to ") + c.name});
        EXPECT_EQ(log.lines, expected) << c.requested;
        // Both managers must end on the same language, or the client's and the game's texts would
        // differ.
        EXPECT_EQ(Trans_ClientManager().GetLanguage().Code(), c.chosen);
        EXPECT_EQ(Trans_GameManager().GetLanguage().Code(), c.chosen);
    }
}

TEST_F(TranslationTest, EqualScoresKeepTheEarlierLanguage) {
    // de_AT and de_CH both score 4 against de_DE; the first in code order wins.
    tree.Write("translation/client/de_CH.po", "");
    // This file is written after de_CH.po, so the result cannot come from the order in which the
    // files were created.
    tree.Write("translation/client/de_AT.po", "");
    tree.Write("translation/client/de.po", "");
    ::unlink((tree.Root() + "/translation/client/de.po").c_str());
    // The offered languages are gathered by Trans_Init, so files added after SetUp need another
    // call to be seen.
    Trans_Init(Factory());
    EXPECT_EQ(Trans_SetLanguage("de_DE"), "de_AT");
    // An exact match scores higher than a sibling country, so the later de_CH wins here although
    // de_AT stands before it.
    EXPECT_EQ(Trans_SetLanguage("de_CH"), "de_CH");
}

// A text without a translation comes back unchanged, and null gives null. A lookup with a context
// does not fall back to entries without one: "Hello" in "menu" stays English although the
// catalogue translates it outside. A null context means the lookup without context.
TEST_F(TranslationTest, GameLookupsTranslateSingularPluralAndContext) {
    Trans_SetLanguage("de_DE");
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Hallo");
    EXPECT_STREQ(Trans_GettextGame("Untranslated"), "Untranslated");
    EXPECT_STREQ(Trans_GettextGame(""), "");
    EXPECT_EQ(Trans_GettextGame(nullptr), nullptr);

    // With the catalogue's rule, 2, 0 and -1 are all unequal to 1 and take form 1. When there is
    // no entry the choice is between the two given texts: count 1 returns "%d cat" and count 7
    // returns "%d cats".
    struct PluralCase {
        const char* text;
        const char* plural;
        int count;
        const char* expected;
    } plurals[] = {
        {"%d frag", "%d frags", 1, "%d Abschuss"},
        {"%d frag", "%d frags", 2, "%d Abschüsse"},
        {"%d frag", "%d frags", 0, "%d Abschüsse"},
        {"%d frag", "%d frags", -1, "%d Abschüsse"},
        {"%d cat", "%d cats", 1, "%d cat"},
        {"%d cat", "%d cats", 7, "%d cats"},
        {"Hello", "Hellos", 1, "Hallo"}, // a singular entry serves form 0
    };
    for (const PluralCase& c : plurals)
        EXPECT_STREQ(Trans_GettextGamePlural(c.text, c.plural, c.count), c.expected) << c.text << " " << c.count;

    EXPECT_STREQ(Trans_PgettextGame("menu", "Quit"), "Beenden");
    EXPECT_STREQ(Trans_PgettextGame("Menu", "Quit"), "Quit");
    EXPECT_STREQ(Trans_PgettextGame("menu", "Hello"), "Hello");
    EXPECT_STREQ(Trans_PgettextGame(nullptr, "Hello"), "Hallo");
    EXPECT_STREQ(Trans_GettextGame("Quit"), "Quit"); // context entries stay in their context
    // The "menu" context has no such plural entry, and the one outside it is not used. The count
    // of 3 then picks the second of the given texts.
    EXPECT_STREQ(Trans_PgettextGamePlural("menu", "%d frag", "%d frags", 3), "%d frags");

    TranslationDictionary& dict = Trans_GameDictionary();
    const TranslationDictionary::Entries* menu = dict.FindContext("menu");
    // The next line dereferences the pointer, so a null has to end the test here. FindContext
    // returns null for a context it does not know, and its names are case-sensitive.
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(dict.Translate(*menu, "Quit"), "Beenden");
    EXPECT_EQ(dict.FindContext("MENU"), nullptr);
}

// These comparisons are of addresses, not text. With a null argument the caller gets its own other
// pointer back, or null when both are null, and not a copy in one of the rotating strings.
TEST_F(TranslationTest, PluralWithANullTextGivesTheOtherUntranslated) {
    Trans_SetLanguage("de");
    const char* text = "%d frag";
    const char* plural = "%d frags";
    EXPECT_EQ(Trans_GettextGamePlural(text, nullptr, 2), text);
    EXPECT_EQ(Trans_GettextGamePlural(nullptr, plural, 1), plural);
    EXPECT_EQ(Trans_GettextGamePlural(nullptr, nullptr, 1), nullptr);
}

// Singular and plural lookups share one ring of four strings, and an untranslated text takes a
// place in it too. A result therefore survives three further lookups and is overwritten by the
// fourth, so a caller who needs it longer must copy it.
TEST_F(TranslationTest, ResultsRotateThroughFourStrings) {
    Trans_SetLanguage("de");
    const char* p[5];
    p[0] = Trans_GettextGame("Hello");
    p[1] = Trans_GettextGamePlural("%d frag", "%d frags", 2);
    p[2] = Trans_GettextGame("Bob");
    p[3] = Trans_GettextGame("5");
    EXPECT_STREQ(p[0], "Hallo"); // still intact after three more lookups
    EXPECT_STREQ(p[1], "%d Abschüsse");
    p[4] = Trans_GettextGame("Other");
    // The fifth lookup reuses the first string, so both pointers are equal and p[0] now reads
    // "Other". That is why "Hallo" had to be checked before this call.
    EXPECT_EQ(p[0], p[4]);
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++) EXPECT_NE(p[i], p[j]);
    EXPECT_STREQ(p[4], "Other");
}

// Trans_Init in SetUp lists the languages but chooses none, so the dictionary is empty and a text
// is returned as given.
TEST_F(TranslationTest, NothingIsTranslatedBeforeALanguageIsSet) {
    EXPECT_FALSE(Trans_GameManager().HasLanguage());
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Hello");
    EXPECT_EQ(Trans_GameDictionary().Size(), 0u);
}

TEST_F(TranslationTest, ChangingLanguageLoadsTheOtherCatalogueConverted) {
    Trans_SetLanguage("de");
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Hallo");
    Trans_SetLanguage("fr");
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Bonjour à tous"); // from ISO-8859-1
}

TEST_F(TranslationTest, EditedCatalogueIsReadAgainOnlyAfterALanguageChange) {
    Trans_SetLanguage("de");
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Hallo");
    // The file changes on disk while its entries stay in memory, so the lookups below still give
    // the old text until English has been set in between and the German catalogue is loaded anew.
    tree.Write("translation/game/de.po", "msgid \"Hello\"\nmsgstr \"Servus\"\n");
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Hallo");
    Trans_SetLanguage("de"); // the same language keeps the dictionary
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Hallo");
    Trans_SetLanguage("en");
    Trans_SetLanguage("de");
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Servus");
}

TEST_F(TranslationTest, GameCatalogueOfTheCountryServesTheLanguage) {
    // Only the client directory decides what is offered; the game catalogue that
    // matches best is loaded.
    ::unlink((tree.Root() + "/translation/game/de.po").c_str());
    // The file is written after Trans_Init and is still found, because that call fixes the offered
    // languages and not the choice of game catalogue. With de.po gone, de_DE is the best match for
    // the chosen "de".
    tree.Write("translation/game/de_DE.po", "msgid \"Hello\"\nmsgstr \"Guten Tag\"\n");
    Trans_SetLanguage("de");
    EXPECT_STREQ(Trans_GettextGame("Hello"), "Guten Tag");
}

TEST_F(TranslationTest, MissingTranslationsAreLoggedOnlyWithDebug) {
    Trans_SetLanguage("de");
    // The catalogue is loaded by the first lookup, not by Trans_SetLanguage. Doing that here keeps
    // messages about loading out of the exact comparisons below.
    Trans_GettextGame("Hello"); // load the dictionary outside the recorders
    {
        LogRecorder log;
        Trans_GettextGame("Nope");
        Trans_PgettextGame("nocontext", "Quit");
        EXPECT_TRUE(log.lines.empty());
    }
    debug = true;
    LogRecorder log;
    Trans_GettextGame("Nope");
    // The count of 2 selects the plural text as the result, but the message names the singular,
    // which is the key of the entry.
    Trans_GettextGamePlural("%d cat", "%d cats", 2);
    Trans_PgettextGame("nocontext", "Quit");
    Trans_PgettextGame("menu", "Nope2");
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{"translation", NOTICE, "^3Couldn't translate: Nope"},
                                               {"translation", NOTICE, "^3Couldn't translate: %d cat"},
                                               {"translation", NOTICE, "^3Couldn't translate: Quit"},
                                               {"translation", NOTICE, "^3Couldn't translate: Nope2"}}));
}

TEST_F(TranslationTest, CatalogueErrorsAreLoggedRedAlwaysAndInformationWithDebug) {
    tree.Write("translation/game/de.po", "msgid \"a\"\nmsgstr \"b\n\nmsgid \"Hello\"\nmsgstr \"Hallo\"\n");
    Trans_SetLanguage("de");
    {
        LogRecorder log;
        EXPECT_STREQ(Trans_GettextGame("Hello"), "Hallo");
        EXPECT_EQ(log.lines,
                  (std::vector<LogLine>{{"translation", NOTICE, "^1translation/game/de.po:2: unterminated string"}}));
    }
    debug = true;
    // Setting "de" again would keep the loaded dictionary and log nothing, so the detour through
    // English forces a second load, now with debug on.
    Trans_SetLanguage("en");
    Trans_SetLanguage("de");
    LogRecorder log;
    Trans_GettextGame("Hello");
    EXPECT_TRUE(log.Has({"translation", NOTICE, "^1translation/game/de.po:2: unterminated string"}));
    // The count is 1 because the broken entry is left out of it.
    EXPECT_TRUE(log.Has({"translation", NOTICE, "translation/game/de.po: 1 translations"}));
}

TEST_F(TranslationTest, TranslationLoggerShowsWarningsByDefault) {
    EXPECT_EQ(Trans_Logger().Name(), "translation");
    EXPECT_TRUE(Trans_Logger().WillLog(WARNING));
    EXPECT_FALSE(Trans_Logger().WillLog(NOTICE));
}

// The first argument is the command name. With plural set, the count comes next and then the
// template; otherwise the template follows at once. The replacements come after the template and
// are numbered from 1.
struct PrintCase {
    bool plural;
    std::vector<std::string> args;
    const char* expected;
};

// Placeholders are read from left to right and "$$" is taken first, so "$$1$" becomes "$" followed
// by the literal "1$". In "$$$1$" the first two give "$" and the rest is a placeholder, hence
// "$Bob (de)". Inserted text is not expanded again: "[$0$]" puts the template inside its own
// brackets and leaves the inner "$0$" alone. An index without an argument expands to nothing. A
// plural count that is no number or too large for one uses the plural form.
TEST_F(TranslationTest, ServerPrintExpandsTheTemplate) {
    Trans_SetLanguage("de");
    const std::string big(100, 'x');
    const PrintCase cases[] = {
        {false, {"print_tr", "Hello $1$, you have $2t$ points", "Bob", "5"}, "Hello Bob (de), you have fünf points"},
        {false, {"print_tr", "Welcome $1$, you have $2t$ points", "Bob", "5"}, "Willkommen Bob (de), du hast fünf Punkte"},
        {false, {"print_tr", "Hello"}, "Hallo"},
        {false, {"print_tr", "cost $$5 $$$1$", "Bob"}, "cost $5 $Bob (de)"},
        {false, {"print_tr", "a$3$b", "x", "y"}, "ab"},    // below the count, past the arguments
        {false, {"print_tr", "a$4$b", "x", "y"}, "ab"},    // not below the count
        {false, {"print_tr", "a$99999999999999999999999$b", "x"}, "ab"},
        {false, {"print_tr", "[$0$]"}, "[[$0$]]"},          // argument 0 after the template is the template
        {false, {"print_tr", "$1$$2$", "Bob", "5"}, "Bob (de)fünf"},
        {false, {"print_tr", "$1t$ and $1$", "Hello"}, "Hallo and Hallo"},
        // A "$" that starts no placeholder is kept, with what follows it.
        {false, {"print_tr", "100$", "x"}, "100$"},
        {false, {"print_tr", "$x and $", "x"}, "$x and $"},
        {false, {"print_tr", "$12 apples", "x"}, "$12 apples"},
        {false, {"print_tr", "$1t end", "x"}, "$1t end"},
        {false, {"print_tr", "$1tt$", "x"}, "$1tt$"},
        {false, {"print_tr", "$t$ $-1$", "x"}, "$t$ $-1$"},
        {false, {"print_tr", "$$1$", "x"}, "$1$"},
        {false, {"print_tr", "$12 $1$", "Bob"}, "$12 Bob (de)"},
        {false, {"print_tr"}, ""},
        {false, {"print_tr", "plain ü text"}, "plain ü text"},
        {true, {"print_tr_p", "1", "$1$ frags", "Bob"}, "Bob (de) Abschuss"},
        {true, {"print_tr_p", "3", "$1$ frags", "Bob"}, "Bob (de) Abschüsse"},
        {true, {"print_tr_p", "junk", "$1$ frags", "Bob"}, "Bob (de) Abschüsse"},
        {true, {"print_tr_p", "99999999999999999999", "$1$ frags", "Bob"}, "Bob (de) Abschüsse"},
        {true, {"print_tr_p", "1", "$1$ cats", "Bob"}, "Bob (de) cats"},
        {true, {"print_tr_p"}, ""},
    };
    for (const PrintCase& c : cases) {
        LogRecorder log;
        EXPECT_STREQ(Trans_TranslateServerPrint(c.plural, c.args), c.expected) << c.args.size();
        // Full pieces of an overlong print go to the "default" logger, so its absence shows that
        // the returned string holds the whole text. Messages from other loggers are allowed.
        for (const LogLine& line : log.lines) EXPECT_NE(line.logger, "default") << line;
    }
}

// A piece holds at most 1023 bytes; full pieces are logged and the last is returned. Two
// replacements of 600 make 1200, so the second starts a new piece. After "ab" there is room for
// 1021 of 1500 characters, which leaves 479 for the result. The two bytes of "ä" after 1022 would
// make 1024, so it moves on whole. Template text past the limit is dropped and not logged, so "bc"
// is lost along with the "ä".
TEST_F(TranslationTest, LongServerPrintGoesToTheLogInPieces) {
    Trans_SetLanguage("de");
    const std::string x600(600, 'x'), x1022(1022, 'x'), x1500(1500, 'x');
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> logged;
        std::string result;
    } cases[] = {
        // A replacement that does not fit moves whole to the next piece.
        {{"print_tr", "$1$$1$", x600}, {x600}, x600},
        // A replacement longer than a piece is split by characters.
        {{"print_tr", "ab$1$", x1500}, {"ab" + x1500.substr(0, 1021)}, x1500.substr(0, 479)},
        // A character never splits across pieces.
        {{"print_tr", "$1$ä", x1022}, {x1022}, "ä"},
        // The template alone is cut to 1023 bytes, at a character boundary.
        {{"print_tr", std::string(1022, 'a') + "äbc"}, {}, std::string(1022, 'a')},
        {{"print_tr", std::string(1100, 'a')}, {}, std::string(1023, 'a')},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        std::string result = Trans_TranslateServerPrint(false, c.args);
        EXPECT_EQ(result, c.result);
        std::vector<LogLine> expected;
        for (const std::string& piece : c.logged) expected.push_back({"default", NOTICE, piece});
        // The lookups may log through other loggers too, so the comparison keeps just the lines
        // that carry printed pieces.
        std::vector<LogLine> defaults;
        for (const LogLine& line : log.lines)
            if (line.logger == "default") defaults.push_back(line);
        EXPECT_EQ(defaults, expected);
    }
}

} // namespace
