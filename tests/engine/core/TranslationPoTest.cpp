// The PO reader: syntax, escapes, header, character sets and malformed input.
#include "engine/core/TranslationPo.h"

#include <gtest/gtest.h>

#include "TranslationFixtures.h"

namespace {

using Translation::ParsePo;
using Translation::PoCatalogue;
using TranslationTest::ReportRecorder;

// Header entry, recognised by its empty msgid, that tests put in front of their own. It takes up
// five lines including the blank one, which matters where line numbers are checked. Its rule gives
// form 0 for 1, form 1 for 2 and form 2 for everything else.
const char* const header = "msgid \"\"\n"
                           "msgstr \"\"\n"
                           "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                           "\"Plural-Forms: nplurals=3; plural=n==1 ? 0 : n==2 ? 1 : 2;\\n\"\n"
                           "\n";

TEST(TranslationPoTest, ReadsSingularPluralAndContextEntries) {
    ReportRecorder reports;
    std::string po = std::string(header) +
                     "# translator comment\n"
                     "#: src/file.cpp:12\n"
                     "msgid \"Hello\"\n"
                     "msgstr \"Hallo\"\n"
                     "\n"
                     "msgctxt \"menu\"\n"
                     "msgid \"Open\"\n"
                     "msgstr \"\"\n"
                     "\"Öff\"\n"
                     "\"nen\"\n"
                     "\n"
                     "msgid \"%d apple\"\n"
                     "msgid_plural \"%d apples\"\n"
                     "msgstr[0] \"one\"\n"
                     "msgstr[1] \"two\"\n"
                     "msgstr[2] \"many\"\n";
    PoCatalogue catalogue;
    ASSERT_TRUE(ParsePo(po, "de.po", catalogue));
    // The message after << is evaluated only when the check fails, so errors[0] is not read from
    // an empty list.
    EXPECT_TRUE(reports.errors.empty()) << reports.errors[0];
    EXPECT_EQ(catalogue.charset, "UTF-8");
    ASSERT_TRUE(catalogue.hasPluralForms);
    EXPECT_EQ(catalogue.pluralForms.NumForms(), 3u);
    EXPECT_EQ(catalogue.pluralForms.Evaluate(2), 1u);
    // The header feeds charset and pluralForms but is not counted as an entry, which leaves three.
    ASSERT_EQ(catalogue.entries.size(), 3u);
    EXPECT_EQ(catalogue.entries[0].id, "Hello");
    EXPECT_FALSE(catalogue.entries[0].hasContext);
    EXPECT_EQ(catalogue.entries[0].strings, std::vector<std::string>{"Hallo"});
    EXPECT_EQ(catalogue.entries[0].line, 8);
    EXPECT_TRUE(catalogue.entries[1].hasContext);
    EXPECT_EQ(catalogue.entries[1].context, "menu");
    // The strings on the following lines are joined without anything between them, onto the empty
    // first one.
    EXPECT_EQ(catalogue.entries[1].strings[0], "Öffnen");
    EXPECT_TRUE(catalogue.entries[2].hasPlural);
    EXPECT_EQ(catalogue.entries[2].idPlural, "%d apples");
    EXPECT_EQ(catalogue.entries[2].strings, (std::vector<std::string>{"one", "two", "many"}));
}

TEST(TranslationPoTest, DecodesEscapes) {
    ReportRecorder reports;
    PoCatalogue catalogue;
    // The text is escaped twice, once for C++ and once for PO. The reader sees \101, which is
    // octal for 'A', and \x42, which is hexadecimal for 'B'.
    ASSERT_TRUE(ParsePo("msgid \"a\\tb\\n\"\nmsgstr \"q\\\"\\\\\\101\\x42\\r\\a\\?\"\n", "x.po", catalogue));
    ASSERT_EQ(catalogue.entries.size(), 1u);
    EXPECT_EQ(catalogue.entries[0].id, "a\tb\n");
    EXPECT_EQ(catalogue.entries[0].strings[0], "q\"\\AB\r\a?");
    EXPECT_TRUE(reports.errors.empty());
}

TEST(TranslationPoTest, LeavesOutHeaderFuzzyAndUntranslatedEntries) {
    ReportRecorder reports;
    // Combines a byte order mark with both kinds of line ending: the mark must not hide the first
    // line, and the carriage returns must not count as text after a string.
    std::string po = "\xEF\xBB\xBF#, fuzzy\r\n"
                     "msgid \"\"\r\n"
                     "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\r\n"
                     "\r\n"
                     "#, c-format, fuzzy\n"
                     "msgid \"guess\"\n"
                     "msgstr \"Vermutung\"\n"
                     "\n"
                     "msgid \"empty\"\n"
                     "msgstr \"\"\n"
                     "\n"
                     "#~ msgid \"old\"\n"
                     "#~ msgstr \"alt\"\n"
                     "#, c-format\n"
                     "msgid \"kept\"\n"
                     "msgstr \"behalten\"\n";
    PoCatalogue catalogue;
    ASSERT_TRUE(ParsePo(po, "de.po", catalogue));
    EXPECT_TRUE(reports.errors.empty()) << reports.errors[0];
    EXPECT_EQ(catalogue.charset, "UTF-8"); // the header is read even when fuzzy
    // "guess" is fuzzy, "empty" has no translation and "old" is commented out with #~. The fuzzy
    // mark belongs to its own entry, so "kept", flagged just c-format, stays.
    ASSERT_EQ(catalogue.entries.size(), 1u);
    EXPECT_EQ(catalogue.entries[0].id, "kept");
}

TEST(TranslationPoTest, ConvertsFromTheHeaderCharacterSet) {
    ReportRecorder reports;
    // The letter e after \xDF is written as \x65 because a C++ hexadecimal escape takes in every
    // hex digit that follows, and a plain e would become part of it.
    std::string po = "msgid \"\"\n"
                     "msgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n"
                     "\n"
                     "msgid \"Gr\xFC\xDF\"\n"
                     "msgstr \"Gr\xFC\xDF\x65 \xE4\"\n";
    PoCatalogue catalogue;
    ASSERT_TRUE(ParsePo(po, "de.po", catalogue));
    // Keeps the name of the character set the file was written in, even though the entries are now
    // UTF-8.
    EXPECT_EQ(catalogue.charset, "ISO-8859-1");
    ASSERT_EQ(catalogue.entries.size(), 1u);
    // The msgid is converted along with the translation, so a lookup with UTF-8 text can find it.
    EXPECT_EQ(catalogue.entries[0].id, "Grüß");
    EXPECT_EQ(catalogue.entries[0].strings[0], "Grüße ä");

    // The other direction, for a manager that wants Latin-1.
    PoCatalogue latin;
    // The last argument is the character set wanted for the result. With no header in the text,
    // the input is taken as UTF-8, and each two-byte letter shrinks to one byte.
    ASSERT_TRUE(ParsePo("msgid \"x\"\nmsgstr \"Grüße\"\n", "de.po", latin, "ISO-8859-1"));
    ASSERT_EQ(latin.entries.size(), 1u);
    EXPECT_EQ(latin.entries[0].strings[0], "Gr\xFC\xDF\x65");
    EXPECT_TRUE(reports.errors.empty());
}

// No entry can be converted here, so the whole file is refused with a single error that names no
// line. Compare the next test, where bad text costs just one entry.
TEST(TranslationPoTest, UnknownCharacterSetMakesTheFileUnusable) {
    ReportRecorder reports;
    PoCatalogue catalogue;
    EXPECT_FALSE(ParsePo("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=NO-SUCH-SET\\n\"\n\n"
                         "msgid \"a\"\nmsgstr \"b\"\n",
                         "de.po", catalogue));
    EXPECT_TRUE(catalogue.entries.empty());
    ASSERT_EQ(reports.errors.size(), 1u);
    EXPECT_EQ(reports.errors[0], "de.po: cannot convert from character set 'NO-SUCH-SET' to 'UTF-8'");
}

TEST(TranslationPoTest, InvalidTextInTheCharacterSetDropsTheEntry) {
    ReportRecorder reports;
    PoCatalogue catalogue;
    // \xC3 starts a two-byte sequence, but \x28 is not a continuation byte. ParsePo still returns
    // true, because the rest of the file is usable.
    ASSERT_TRUE(ParsePo("msgid \"bad\"\nmsgstr \"\xC3\x28\"\n\nmsgid \"good\"\nmsgstr \"gut\"\n", "de.po", catalogue));
    ASSERT_EQ(catalogue.entries.size(), 1u);
    EXPECT_EQ(catalogue.entries[0].id, "good");
    ASSERT_EQ(reports.errors.size(), 1u);
    EXPECT_EQ(reports.errors[0], "de.po:1: text not valid in character set 'UTF-8', entry skipped");
}

TEST(TranslationPoTest, MalformedEntriesAreReportedWithTheirLineAndSkipped) {
    struct Case {
        const char* po;
        const char* error;
    } cases[] = {
        {"msgid \"a\"\nmsgstr \"b\n", "x.po:2: unterminated string"},
        {"msgid \"a\"\nmsgstr b\n", "x.po:2: expected a quoted string"},
        {"msgid \"a\"\nmsgstr \"b\" c\n", "x.po:2: unexpected text after string"},
        {"msgid \"a\"\nmsgstr \"\\q\"\n", "x.po:2: unknown escape sequence '\\q'"},
        {"msgid \"a\"\nmsgstr \"\\x\"\n", "x.po:2: \\x without hexadecimal digits"},
        {"msgid \"a\"\nmsgfoo \"b\"\n", "x.po:2: unknown keyword 'msgfoo'"},
        {"msgstr \"b\"\n", "x.po:1: 'msgstr' without msgid"},
        {"\"b\"\n", "x.po:1: string without a keyword"},
        {"msgid \"a\"\n", "x.po:1: msgid without msgstr"},
        {"msgctxt \"c\"\n\nmsgstr \"b\"\n", "x.po:3: 'msgstr' without msgid"},
        {"msgid \"a\"\nmsgstr[0] \"b\"\n", "x.po:2: msgstr[] in an entry without msgid_plural"},
        {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"b\"\n", "x.po:3: plain msgstr in an entry with msgid_plural"},
        {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[99999999999999999999] \"b\"\n", "x.po:3: msgstr index above 63"},
        {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0 \"b\"\n", "x.po:3: malformed msgstr index"},
        {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"b\"\nmsgstr[0] \"c\"\n", "x.po:4: duplicate msgstr[0]"},
        {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"b\"\nmsgstr[2] \"c\"\n", "x.po:1: plural entry lacks msgstr[1]"},
        {"msgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n", "x.po:3: duplicate msgstr"},
        // A continuation after a failed msgstr[] line, which grew the list, has nothing to extend.
        {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"x\"\nmsgstr[5] \"bad\n\"cont\"\n", "x.po:4: unterminated string"},
        {"msgid \"a\"\nmsgstr \"b\"\nmsgid_plural \"c\"\n", "x.po:3: misplaced msgid_plural"},
        {"msgid \"\"\nmsgstr \"h\"\n\nmsgid \"\"\nmsgstr \"h2\"\n", "x.po:4: second header entry ignored"},
        {"msgid \"\"\nmsgstr \"Plural-Forms: nplurals=2; plural=(n;\\n\"\n",
         "x.po: bad Plural-Forms (expected ')' at offset 2 of plural expression), using nplurals=2; plural=(n != 1)"},
    };
    for (const Case& c : cases) {
        ReportRecorder reports;
        PoCatalogue catalogue;
        // A good entry after the broken one is still read.
        std::string po = std::string(c.po) + "\nmsgid \"ok\"\nmsgstr \"gut\"\n";
        EXPECT_TRUE(ParsePo(po, "x.po", catalogue)) << c.po;
        ASSERT_FALSE(reports.errors.empty()) << c.po;
        // Just the first report is compared, so one fault may lead to further ones without failing
        // the case.
        EXPECT_EQ(reports.errors[0], c.error) << c.po;
        ASSERT_FALSE(catalogue.entries.empty()) << c.po;
        EXPECT_EQ(catalogue.entries.back().id, "ok") << c.po;
        // A broken entry is dropped whole: even where the first msgstr was fine and a duplicate
        // followed, nothing with the id "a" may remain.
        for (const auto& e : catalogue.entries) EXPECT_NE(e.id, "a") << c.po;
    }
}

// Well-formed lead and continuation bytes are not enough. \xC0\xAF and \xE0\x80\xAF are overlong
// forms of "/", \xED\xA0\x80 is the surrogate U+D800, and \xF4\x90\x80\x80 would be U+110000, just
// past the last code point. A lone \xC3 is cut short, and a lone \x80 has no lead byte.
TEST(TranslationPoTest, ValidatesUTF8) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"plain", true}, {"\xC3\xA4", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
        {"\xC3", false}, {"\xC0\xAF", false}, {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false}, {"\xFF", false}, {"\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Translation::IsValidUTF8(c.text), c.valid) << c.text;
}

} // namespace
