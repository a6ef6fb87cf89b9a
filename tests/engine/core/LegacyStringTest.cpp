// Legacy string helpers.
#include "engine/core/LegacyString.h"

#include <cstring>
#include <gtest/gtest.h>

#include "engine/core/Errors.h"
#include "support/LogCapture.h"

namespace {

// Fills the array without a terminator, so there is no end to append at. The append ends the
// process, which is why this runs inside an exit test.
void AppendToFullBuffer() {
    char full[4];
    std::memset(full, 'a', sizeof(full));
    Q_strcat(full, 4, "x");
}

TEST(LegacyString, BoundedCopyAndAppend) {
    char buf[8];
    // A size of 1 has room for the terminator alone, so nothing is copied.
    Q_strncpyz(buf, "abc", 1);
    EXPECT_STREQ(buf, "");
    // Eight characters and a terminator need nine bytes, so the last character is cut and the
    // result stays terminated.
    Q_strncpyz(buf, "12345678", 8);
    EXPECT_STREQ(buf, "1234567");
    Q_strncpyz(buf, "ab", 8);
    // Two characters are there and six are added. The size of 8 allows seven, so "h" is dropped.
    Q_strcat(buf, 8, "cdefgh");
    EXPECT_STREQ(buf, "abcdefg");
    // Null pointers and a size below 1 raise a drop error that the caller can catch, while the
    // overflowed append below ends the process with status 1.
    EXPECT_THROW(Q_strncpyz(nullptr, "a", 4), Sys::DropErr);
    EXPECT_THROW(Q_strncpyz(buf, nullptr, 4), Sys::DropErr);
    EXPECT_THROW(Q_strncpyz(buf, "a", 0), Sys::DropErr);
    EXPECT_EXIT(AppendToFullBuffer(), ::testing::ExitedWithCode(1), "Q_strcat: already overflowed");
}

TEST(LegacyString, Sprintf) {
    char buf[8];
    LogCapture log;
    // The return value is the full length of 10, not the 7 characters stored. The warning says 11
    // because it counts the terminator.
    EXPECT_EQ(Com_sprintf(buf, sizeof(buf), "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_TRUE(log.Has("Com_sprintf: Output length 8 too short, 11 bytes required."));
}

TEST(LegacyString, VaPool) {
    // Both results are read after the second call, so each call has to use its own part of the
    // pool.
    const char* a = va("%d-%s", 1, "one");
    const char* b = va("%d-%s", 2, "two");
    EXPECT_STREQ(a, "1-one");
    EXPECT_STREQ(b, "2-two");
    std::string big(20000, 'x');
    const char* first = va("%s", big.c_str());
    const char* second = va("%s", big.c_str()); // no room behind the first: back to the start
    // The short strings above take up space before the first big one. The wrapped second one
    // therefore lies strictly below it, overwriting what was there.
    EXPECT_LT(second, first);
    EXPECT_EQ(std::strlen(second), big.size());
    std::string huge(32000, 'y');
    // 32000 characters need 32001 bytes with the terminator. That is refused, as wrapping to the
    // start can't make room for it.
    EXPECT_THROW(va("%s", huge.c_str()), Sys::DropErr);
}

TEST(LegacyString, Compare) {
    // A null pointer sorts before any string, even the empty one, and two null pointers are equal.
    EXPECT_EQ(Q_stricmp(nullptr, ""), -1);
    EXPECT_EQ(Q_stricmp("", nullptr), 1);
    EXPECT_EQ(Q_stricmp(nullptr, nullptr), 0);
    EXPECT_EQ(Q_stricmp("", ""), 0);
    // The result is -1, 0 or 1, not the distance between the characters. The case is folded before
    // the order is decided.
    EXPECT_EQ(Q_stricmp("abc", "ABD"), -1);
    EXPECT_EQ(Q_stricmp("abc", "ab"), 1);
    EXPECT_EQ(Q_stricmp("\xe9", "a"), -1); // signed bytes sort before ASCII
    EXPECT_EQ(Q_stricmpn("abcx", "ABCy", 3), 0);
    EXPECT_EQ(Q_stricmpn("a", "b", 0), 0);
    EXPECT_EQ(Q_strncmp("abc", "abd", 2), 0);
    EXPECT_EQ(Q_strncmp("abc", "abd", 3), -1);
    char lower[] = "MiXeD";
    // The text is changed in place and the same pointer comes back, so the argument has to be a
    // writable array.
    EXPECT_STREQ(Q_strlwr(lower), "mixed");
    const char* hello = "Hello World";
    EXPECT_EQ(Q_stristr(hello, "WORLD"), hello + 6);
    EXPECT_EQ(Q_stristr(hello, ""), hello);
    EXPECT_EQ(Q_stristr(hello, "xyz"), nullptr);
}

// A filter that is used up counts as a match even when the name goes on, so "abc" accepts "abcdef"
// and "" accepts everything. '?' needs a character, '*' also takes none, and a class without its
// closing bracket still matches its members.
TEST(LegacyString, Filter) {
    struct Case {
        const char* filter;
        const char* name;
        int caseSensitive;
        int result;
    } cases[] = {
        {"abc", "abcdef", 0, 1},   {"*dm*", "arena_dm17", 0, 1}, {"a?c", "ab", 0, 0},
        {"[a-c]x", "Bx", 0, 1},    {"[a-c]x", "Bx", 1, 0},       {"[]]", "]", 0, 1},
        {"*[x]", "a[x]", 0, 1},    {"", "anything", 0, 1},       {"ABC", "abc", 1, 0},
        {"a*c", "abxc", 0, 1},     {"a*z", "abc", 0, 0},         {"[", "a", 0, 0},
        {"[xyz", "y", 0, 1},       {"[abc]d", "bd", 0, 1},       {"[abc]d", "xd", 0, 0},
        {"a**b", "ab", 0, 1},      {"?", "", 0, 0},              {"[a-]]x", "]x", 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Com_Filter(c.filter, c.name, c.caseSensitive), c.result) << c.filter << " " << c.name;
    // A long run after '*' is matched whole, never cut.
    std::string run(3000, 'q');
    std::string filter = "*" + run + "z";
    EXPECT_EQ(Com_Filter(filter.c_str(), ("x" + run + "z").c_str(), 0), 1);
    // The name has one 'q' fewer than the filter asks for, 2999 instead of 3000. A matcher that
    // shortened the run would wrongly accept it.
    EXPECT_EQ(Com_Filter(filter.c_str(), ("x" + run.substr(1) + "z").c_str(), 0), 0);
}

TEST(LegacyString, Utf8) {
    // The width counts the bytes that are there. "\xf0" starts a sequence of four, but with two
    // bytes behind it the result is 3, so a cut string isn't read past its end.
    EXPECT_EQ(Q_UTF8_Width(nullptr), 0);
    EXPECT_EQ(Q_UTF8_Width("\xc3\xa9"), 2);
    EXPECT_EQ(Q_UTF8_Width("\xc3"), 1);
    EXPECT_EQ(Q_UTF8_Width("\xff"), 1);
    EXPECT_EQ(Q_UTF8_Width("\xf0\x9f\x98"), 3);
    // The three bytes carry the bits 0x2, 0x02 and 0x2C, which join as 0x2000 + 0x80 + 0x2C =
    // 0x20AC.
    EXPECT_EQ(Q_UTF8_CodePoint("\xe2\x82\xac"), 0x20AC);
    // "\xff" can't start a sequence. It counts as a single byte, and its value comes back without
    // the top bit.
    EXPECT_EQ(Q_UTF8_CodePoint("\xff"), 0x7F);
    EXPECT_EQ(Q_UTF8_CodePoint("A"), 'A');
}

// A dot counts as an extension only behind the last slash, so "dir.x/name" still gets ".cfg" and
// "a.b/c" isn't stripped.
TEST(LegacyString, Extensions) {
    struct Case {
        const char* in;
        const char* out;
    } defaults[] = {{"autogen", "autogen.cfg"}, {"my.cfg", "my.cfg"}, {"dir.x/name", "dir.x/name.cfg"}, {"", ".cfg"}};
    for (const Case& c : defaults) {
        char buf[64];
        Q_strncpyz(buf, c.in, sizeof(buf));
        COM_DefaultExtension(buf, sizeof(buf), ".cfg");
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    // Longer than 64 bytes: a larger buffer gets the whole path back.
    std::string longPath(100, 'p');
    char big[256];
    Q_strncpyz(big, longPath.c_str(), sizeof(big));
    COM_DefaultExtension(big, sizeof(big), ".cfg");
    EXPECT_EQ(std::string(big), longPath + ".cfg");

    // A dot at the very start of the path is kept, so ".cfg" stays whole, but a dot right behind a
    // slash is cut and "dir/.x" becomes "dir/".
    Case strips[] = {{"models/box.md3", "models/box"}, {"a.b/c", "a.b/c"}, {".cfg", ".cfg"}, {"dir/.x", "dir/"},
                     {"", ""}};
    for (const Case& c : strips) {
        char out[64];
        COM_StripExtension(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

// An all-zero list is valid: the first add allocates room for 100 elements. After that the size
// doubles when it is full, and each add returns the new element's index.
TEST(LegacyString, GrowList) {
    growList_t list = {0, 0, nullptr};
    int values[250];
    EXPECT_EQ(Com_AddToGrowList(&list, &values[0]), 0);
    EXPECT_EQ(list.maxElements, 100);
    // Index 100 is the 101st element, the first that doesn't fit into 100, so this loop ends with
    // the growth to 200.
    for (int i = 1; i < 101; ++i) EXPECT_EQ(Com_AddToGrowList(&list, &values[i]), i);
    EXPECT_EQ(list.maxElements, 200);
    EXPECT_EQ(Com_GrowListElement(&list, 100), &values[100]);
    // With 101 elements the last index is 100. The bound is the number in use, not the 200
    // allocated.
    EXPECT_THROW(Com_GrowListElement(&list, 101), Sys::DropErr);
    EXPECT_THROW(Com_GrowListElement(&list, -1), Sys::DropErr);
    Com_DestroyGrowList(&list);
    EXPECT_EQ(list.elements, nullptr);
    EXPECT_EQ(list.maxElements, 0);
    // Destroying left a null pointer and zero sizes, so the same list can be set up again. With a
    // start size of 2 the third element doubles it to 4.
    Com_InitGrowList(&list, 2);
    Com_AddToGrowList(&list, &values[0]);
    Com_AddToGrowList(&list, &values[1]);
    Com_AddToGrowList(&list, &values[2]);
    EXPECT_EQ(list.maxElements, 4);
    Com_DestroyGrowList(&list);
}

} // namespace
