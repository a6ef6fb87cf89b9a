// Info strings: setting, reading, printing and the map conversions.
#include "engine/core/InfoString.h"

#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/core/Errors.h"
#include "support/LogCapture.h"

namespace {

// Setting a key first removes its old pair, matching the key without regard to case, and then
// appends the new pair at the end. So "NAME" drops "\name\A" and lands behind "rate", in its new
// spelling.
TEST(InfoString, SetReplaceRemove) {
    char info[MAX_INFO_STRING] = "";
    Info_SetValueForKey(info, "name", "A", false);
    EXPECT_STREQ(info, "\\name\\A");
    Info_SetValueForKey(info, "rate", "25000", false);
    Info_SetValueForKey(info, "NAME", "B", false);
    EXPECT_STREQ(info, "\\rate\\25000\\NAME\\B");
    // An empty value removes the pair, and the null value below does the same. Removing the last
    // pair leaves an empty string, not a lone backslash.
    Info_SetValueForKey(info, "name", "", false);
    EXPECT_STREQ(info, "\\rate\\25000");
    Info_SetValueForKey(info, "rate", nullptr, false);
    EXPECT_STREQ(info, "");
}

TEST(InfoString, RefusesForbiddenCharacters) {
    struct Case {
        const char* key;
        const char* value;
        const char* notice;
    } cases[] = {
        {"a\\b", "v", "Can't use keys or values with a \\"},
        {"k", "v\\w", "Can't use keys or values with a \\"},
        {"k;", "v", "Can't use keys or values with a semicolon"},
        {"k", "v;", "Can't use keys or values with a semicolon"},
        {"k", "\"v\"", "Can't use keys or values with a \""},
    };
    for (const Case& c : cases) {
        // The old pair shows that a refusal comes before the removal. If the set removed "k" first
        // and checked the characters afterwards, the cases with key "k" would leave an empty
        // string.
        char info[MAX_INFO_STRING] = "\\k\\old";
        LogCapture log;
        Info_SetValueForKey(info, c.key, c.value, false);
        EXPECT_STREQ(info, "\\k\\old") << c.key << " " << c.value;
        EXPECT_TRUE(log.Has(c.notice)) << log.Text();
    }
}

TEST(InfoString, LimitsNeverLoseAKey) {
    char info[MAX_INFO_STRING] = "";
    std::string filler(1000, 'f');
    Info_SetValueForKey(info, "k", "v", false);
    Info_SetValueForKey(info, "fill", filler.c_str(), false);
    size_t len = std::strlen(info);
    // "\k\v" takes 4 bytes, "\fill\" takes 6 and the filler 1000, so 1010 bytes are in use. The
    // later steps work close to the limit from here.
    ASSERT_EQ(len, 4u + 6u + 1000u);
    // Replacing fits once the old pair is gone.
    Info_SetValueForKey(info, "k", "vwx", false);
    EXPECT_STREQ(Info_ValueForKey(info, "k"), "vwx");
    {
        // Too long: refused, and the old value stays.
        LogCapture log;
        // The string is now 1012 bytes long. Without "\k\vwx" it is 1006, and the new pair needs 3
        // + 16 = 19, which makes 1025. The length has to be judged before the old pair is dropped,
        // or the key would be lost.
        Info_SetValueForKey(info, "k", "0123456789012345", false);
        EXPECT_TRUE(log.Has("Info string length exceeded"));
    }
    EXPECT_STREQ(Info_ValueForKey(info, "k"), "vwx");
    // The successful replacement turned "v" into "vwx", which adds two bytes. The refused one
    // added nothing.
    EXPECT_EQ(std::strlen(info), len + 2);

    // The big limit allows more.
    static char big[BIG_INFO_STRING] = "";
    std::string large(5000, 'L');
    Info_SetValueForKey(big, "large", large.c_str(), true);
    EXPECT_EQ(Info_ValueForKey(big, "large"), large);

    // The text fills the whole limit, so its terminator lies one past it. The 8 spare bytes keep
    // that terminator inside the array. An input already this long raises a drop error, unlike a
    // new pair that doesn't fit, which is logged and skipped.
    char over[MAX_INFO_STRING + 8];
    std::memset(over, 'x', MAX_INFO_STRING);
    over[MAX_INFO_STRING] = '\0';
    EXPECT_THROW(Info_SetValueForKey(over, "k", "v", false), Sys::DropErr);
}

// The limit counts the terminator: a result of exactly the limit's length
// would not fit the buffer, one shorter does, and later sets still work.
TEST(InfoString, TheLimitCountsTheTerminator) {
    for (bool big : {false, true}) {
        const size_t limit = big ? BIG_INFO_STRING : MAX_INFO_STRING;
        SCOPED_TRACE(limit);
        // One result is one byte below the limit and has to fit, the other equals the limit and
        // has to be refused. Both are run for the small and the big limit.
        for (size_t resultLength : {limit - 1, limit}) {
            SCOPED_TRACE(resultLength);
            // A guard byte behind the buffer shows a terminator written past it.
            std::vector<char> info(limit + 1, 0);
            info[limit] = '#';
            Info_SetValueForKey(info.data(), "k", "v", big);
            // After the first set this holds "\k\v", 4 bytes. For a wanted length n the filler is
            // therefore n - 10 bytes long, and the second set ends on exactly n.
            const std::string before(info.data());
            // "\\fill\\" is 6 bytes.
            std::string filler(resultLength - before.size() - 6, 'f');
            LogCapture log;
            Info_SetValueForKey(info.data(), "fill", filler.c_str(), big);
            EXPECT_EQ(info[limit], '#');
            bool fits = resultLength < limit;
            EXPECT_EQ(log.Has("Info string length exceeded"), !fits);
            // A refused set leaves the length at 4, since no part of the new pair may be written.
            EXPECT_EQ(std::strlen(info.data()), fits ? resultLength : before.size());
            if (!fits) EXPECT_EQ(std::string(info.data()), before);
            // The string stays usable: a set that makes it shorter still works.
            EXPECT_NO_THROW(Info_SetValueForKey(info.data(), "fill", "short", big));
            EXPECT_STREQ(Info_ValueForKey(info.data(), "fill"), "short");
            EXPECT_STREQ(Info_ValueForKey(info.data(), "k"), "v");
        }
    }
}

TEST(InfoString, ValueForKey) {
    // The trailing backslash gives "empty" a value of no characters. A caller can't tell that from
    // a missing key, as both read as "".
    const char* info = "\\name\\Player\\rate\\25000\\empty\\";
    EXPECT_STREQ(Info_ValueForKey(info, "NAME"), "Player");
    EXPECT_STREQ(Info_ValueForKey(info, "missing"), "");
    EXPECT_STREQ(Info_ValueForKey(nullptr, "name"), "");
    EXPECT_STREQ(Info_ValueForKey(info, nullptr), "");
    EXPECT_STREQ(Info_ValueForKey("\\unfinished", "unfinished"), "");
    EXPECT_STREQ(Info_ValueForKey("first\\1", "first"), "1"); // no leading backslash
    // Both results are fetched before either is compared, so the second lookup must not overwrite
    // the text the first one returned.
    const char* a = Info_ValueForKey(info, "name");
    const char* b = Info_ValueForKey(info, "rate");
    EXPECT_STREQ(a, "Player");
    EXPECT_STREQ(b, "25000");
    // The string is as long as the big limit, which leaves no room for the terminator, so reading
    // throws as well.
    std::string oversize(BIG_INFO_STRING, 'o');
    EXPECT_THROW(Info_ValueForKey(oversize.c_str(), "k"), Sys::DropErr);
}

TEST(InfoString, PrintsOneLinePerPair) {
    LogCapture log;
    // Keys are padded to 20 columns: "name" gets 16 blanks. The 24 character key gets none, so its
    // value "x" follows directly. The percent signs must come out unchanged, which would fail if a
    // pair were used as a format. "last" has no value and is reported as such.
    Info_Print("\\name\\Player\\verylongkeyname_abcdefgh\\x\\100%s\\%d%n\\last");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"name                Player", "verylongkeyname_abcdefghx",
                                                     "100%s               %d%n", "last                MISSING VALUE"}));
}

TEST(InfoString, PrintIsNeverCutBySpamSuppression) {
    // Far more pairs than the suppression limit: a listing is printed whole.
    std::string info;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        info += "\\key" + std::to_string(i) + "\\value" + std::to_string(i);
        std::string key = "key" + std::to_string(i);
        // "key0" is padded with 16 blanks and "key10" with 15, so the values start in column 20 as
        // in the printed listing.
        expected.push_back(key + std::string(20 - key.size(), ' ') + "value" + std::to_string(i));
    }
    LogCapture log;
    Info_Print(info.c_str());
    // The second listing repeats the same 40 lines, so a filter that counted messages by their
    // text or by their format would cut it.
    Info_Print(info.c_str());
    std::vector<std::string> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(log.Lines(), twice);
}

TEST(InfoString, MapConversions) {
    EXPECT_TRUE(InfoStringToMap("").empty());
    // The later "a" replaces the earlier one, and the pair with an empty key is left out.
    InfoMap map = InfoStringToMap("\\a\\1\\B\\2\\a\\3\\\\skipped");
    EXPECT_EQ(map, (InfoMap{{"B", "2"}, {"a", "3"}}));
    // A pair with an empty value isn't written, in line with a set that treats an empty value as a
    // removal.
    EXPECT_EQ(InfoMapToString({{"k", ""}}), "");
    EXPECT_EQ(InfoMapToString({{"a", "1"}, {"b", "2"}}), "\\a\\1\\b\\2");
    {
        LogCapture log;
        // Each pair with a forbidden character is dropped on its own, so the valid "d" behind
        // three bad ones is still written.
        EXPECT_EQ(InfoMapToString({{"a", "1;"}, {"b\\", "2"}, {"c", "\"3\""}, {"d", "4"}}), "\\d\\4");
        EXPECT_TRUE(log.Has("semicolon"));
    }
    LogCapture log;
    std::string large(600, 'v');
    // "\a\" and its value take 603 bytes. The second pair would bring the string to 1206, so it is
    // dropped with a notice while the first stays whole.
    EXPECT_EQ(InfoMapToString({{"a", large}, {"b", large}}, false), "\\a\\" + large);
    EXPECT_TRUE(log.Has("Info string length exceeded"));
}

} // namespace
