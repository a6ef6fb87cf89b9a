// Language codes, names and the match score.
#include "engine/core/TranslationLanguage.h"

#include <gtest/gtest.h>

namespace {

using Translation::Language;

// The table fixes how a spec is normalised: letter case is corrected, "-" becomes "_", and the
// character set is dropped, so "fr_BE.ISO-8859-1@euro" gives "fr_BE@euro". An unknown language, a
// stray blank or a part left empty after its separator makes the whole spec the empty language.
TEST(TranslationLanguageTest, FromSpecReadsCodeCountryAndModifier) {
    struct Case {
        const char* spec;
        const char* code; // "" for the empty language
        const char* name;
    } cases[] = {
        {"de", "de", "German"},
        {"DE", "de", "German"},
        {"de_DE", "de_DE", "German (Germany)"},
        {"de_de.UTF-8", "de_DE", "German (Germany)"},
        {"pt-BR", "pt_BR", "Portuguese (Brazil)"},
        {"sr_RS@latin", "sr_RS@latin", "Serbian"},
        {"ca@valencia", "ca@valencia", "Catalan"},
        {"fr_BE.ISO-8859-1@euro", "fr_BE@euro", "French"},
        {"en", "en", "English"},
        {"en_GB", "en_GB", "English (United Kingdom)"},
        {"ast", "ast", "Asturian"},
        {"xx", "", ""},
        {"", "", ""},
        {"c", "", ""},
        {"posix", "", ""},
        {"de_", "", ""},
        {"de@", "", ""},
        {"de DE", "", ""},
        {"_DE", "", ""},
    };
    for (const Case& c : cases) {
        Language language = Language::FromSpec(c.spec);
        EXPECT_EQ(language.Code(), c.code) << c.spec;
        // The name falls back to the language alone where no name for the country is expected, as
        // with "French" for "fr_BE@euro".
        EXPECT_EQ(language.EnglishName(), c.name) << c.spec;
        EXPECT_EQ(language.IsValid(), *c.code != '\0') << c.spec;
    }
}

// A missing country beats a wrong one: for a wanted "de_AT", plain "de" scores 7 and "de_DE"
// scores 4. Different languages score 0, and so does an invalid language, even against itself.
TEST(TranslationLanguageTest, MatchScoresByCountryAndModifier) {
    // Rows: country equal, one empty, different; columns: modifier likewise.
    struct Case {
        const char* a;
        const char* b;
        int score;
    } cases[] = {
        {"de_DE@x", "de_DE@x", 9}, {"de_DE", "de_DE", 9}, {"de", "de", 9},
        {"de_DE@x", "de_DE", 8},   {"de_DE@x", "de_DE@y", 5},
        {"de_DE", "de", 7},        {"de", "de_DE", 7},    {"de@x", "de_DE", 6}, {"de@x", "de_DE@y", 3},
        {"de_AT", "de_DE", 4},     {"de_AT@x", "de_DE", 2}, {"de_AT@x", "de_DE@y", 1},
        {"de", "fr", 0},           {"de", "xx", 0},       {"xx", "xx", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Language::Match(Language::FromSpec(c.a), Language::FromSpec(c.b)), c.score) << c.a << " / " << c.b;
    }
}

// The shorter code sorts before the longer one that begins with it. Equality compares normalised
// codes, so "de-de" and "de_DE.UTF-8" are equal although their specs differ.
TEST(TranslationLanguageTest, OrderAndEqualityFollowTheCode) {
    EXPECT_TRUE(Language::FromSpec("de") < Language::FromSpec("fr"));
    EXPECT_TRUE(Language::FromSpec("de") < Language::FromSpec("de_DE"));
    EXPECT_EQ(Language::FromSpec("de-de"), Language::FromSpec("de_DE.UTF-8"));
    EXPECT_NE(Language::FromSpec("de"), Language::FromSpec("de_DE"));
}

} // namespace
