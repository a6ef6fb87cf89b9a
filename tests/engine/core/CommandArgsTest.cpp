// Tokenising, splitting, quoting and cvar references of command text.
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Gives the arguments as the tokeniser sees them, with quotes, escapes and comments already
// resolved; the round-trip and substitution tests below use it too.
Strings Tokens(const std::string& text) { return Cmd::Args(text).ArgVector(); }

// Quotes group text without ending an argument, so x"y z"w is one. A comment ends a word even
// without a space before it, but is plain text inside quotes. An unclosed quote or block comment
// runs to the end of the text, and a backslash with nothing after it stays as a character. The
// last literal is written in two parts because "b" would otherwise be read as a digit of the hex
// escape.
TEST(CmdArgs, Tokenises) {
    struct Case {
        std::string text;
        Strings args;
    } cases[] = {
        {"", {}},
        {"   \t\r\n ", {}},
        {"// only a comment", {}},
        {"/* block */", {}},
        {"echo \"\"", {"echo", ""}},
        {"a b\tc\nd\re", {"a", "b", "c", "d", "e"}},
        {"echo a\\", {"echo", "a\\"}},
        {"a/*x*/b", {"a", "b"}},
        {"a // rest b", {"a"}},
        {"a//b", {"a"}},
        {"say \"a // b ; c\"", {"say", "a // b ; c"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"\"abc\\", {"abc\\"}},
        {"\"unclosed text", {"unclosed text"}},
        {"a\\ b", {"a b"}},
        {"\\\"quoted\\\"", {"\"quoted\""}},
        {"a/b /", {"a/b", "/"}},
        {"a /*unclosed", {"a"}},
        {"\xc3\xa9t\xc3\xa9 \xe2\x87\x92", {"\xc3\xa9t\xc3\xa9", "\xe2\x87\x92"}},
        {"a\x01" "b", {"a\x01" "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.args) << c.text;
}

// ConcatArgs puts bare spaces between arguments, so the empty last one leaves only a trailing
// space and the grouping is lost. EscapedArgs quotes where needed and keeps all the arguments
// apart.
TEST(CmdArgs, JoinsArguments) {
    Cmd::Args args(std::string("cmd one \"two three\" \"\""));
    EXPECT_EQ(args.ConcatArgs(0), "cmd one two three ");
    EXPECT_EQ(args.ConcatArgs(1), "one two three ");
    EXPECT_EQ(args.EscapedArgs(1), "one \"two three\" \"\"");
    // The line has arguments 0 to 3, so 4 is one past the last; starting there or further on gives
    // an empty string.
    EXPECT_EQ(args.ConcatArgs(4), "");
    EXPECT_EQ(args.EscapedArgs(9), "");
}

// The result is true if something was skipped or the text is at its end, which is why the empty
// string gives true without moving. A lone slash opens no comment and stays. The position is
// passed by reference and moved forward.
TEST(CmdArgs, SkipsSpacesAndComments) {
    struct Case {
        std::string text;
        bool result;
        size_t stop;
    } cases[] = {
        {"", true, 0}, {"a", false, 0}, {"  a", true, 2}, {"/*x*/a", true, 5},
        {"//x", true, 3}, {"/a", false, 0}, {"/", false, 0}, {" /*", true, 3},
    };
    for (const Case& c : cases) {
        const char* pos = c.text.data();
        EXPECT_EQ(Cmd::SkipSpacesAndComments(pos, c.text.data() + c.text.size()), c.result) << c.text;
        EXPECT_EQ(static_cast<size_t>(pos - c.text.data()), c.stop) << c.text;
    }
}

// The end lies just behind the separator, where the next command starts: in "a;b" the semicolon is
// at 1 and the result is 2. Without a separator it is the end of the text.
TEST(CmdArgs, FindsCommandEnd) {
    struct Case {
        std::string text;
        size_t end; // npos: the whole text
    } cases[] = {
        {"a;b", 2},
        {"a\nb", 2},
        {"a", std::string::npos},
        {"\"a;b\";c", 6},
        {"\"a\nb\"", 3},            // a line feed ends even an open quote
        {"a // b;c\nd", 9},         // ";" behind a line comment does not split
        {"a // b\\\nc\nd", 10},     // an escaped line feed continues the comment
        {"a\\;b;c", 5},
        {"a\\\nb", std::string::npos},
        {"a /* ; \n */ b;c", 14},
        {"a /* ; unclosed", std::string::npos},
        {"a\\", std::string::npos},
        {"\"a\\\"; b\";c", 9},
    };
    for (const Case& c : cases) {
        const char* begin = c.text.data();
        const char* end = begin + c.text.size();
        size_t expected = c.end == std::string::npos ? c.text.size() : c.end;
        EXPECT_EQ(static_cast<size_t>(Cmd::FindCommandEnd(begin, end) - begin), expected) << c.text;
    }
}

// Backslash, quote and dollar get a backslash. Quotes are added for empty text, whitespace,
// semicolons and comment openers. Line ends need both, since a bare line feed ends a command even
// inside quotes: "a\nquit" would otherwise run quit by itself.
TEST(CmdArgs, Escapes) {
    struct Case {
        std::string text, escaped;
    } cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"a\\b\"c$d", "a\\\\b\\\"c\\$d"},
        {"two words", "\"two words\""},
        {"a;b", "\"a;b\""},
        {"tab\there", "\"tab\there\""},
        {"a//b", "\"a//b\""},
        {"a/*b", "\"a/*b\""},
        {"a/b", "a/b"},
        {"ctl\x01", "ctl\x01"},
        {"a\nquit", "\"a\\\nquit\""},
        {"cr\r", "\"cr\\\r\""},
    };
    for (const Case& c : cases) EXPECT_EQ(Cmd::Escape(c.text), c.escaped) << c.text;
}

// Quotes more than Cmd::Escape does: a dollar or a control character is enough, and the characters
// of a comment opener are also escaped one by one.
TEST(CmdArgs, QuotesForTheLegacyInterface) {
    struct Case {
        std::string text, quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"a b", "\"a b\""},
        {"a$b", "\"a\\$b\""},
        {"a//b", "\"a\\/\\/b\""},
        {"a/*b", "\"a\\/\\*b\""},
        {"ctl\x01", "\"ctl\x01\""},
        {"x;y", "\"x;y\""},
        {"\xc3\xa9", "\xc3\xa9"},
        {"a\nquit", "\"a\\\nquit\""},
    };
    for (const Case& c : cases) EXPECT_EQ(Cmd_QuoteString(c.text.c_str()), c.quoted) << c.text;

    // The four buffers rotate: a result stays valid for three further calls.
    const char* first = Cmd_QuoteString("one");
    Cmd_QuoteString("two");
    Cmd_QuoteString("three");
    Cmd_QuoteString("four");
    EXPECT_STREQ(first, "one");
}

TEST(CmdArgs, QuotingReadsBackAsOneArgument) {
    std::vector<std::string> samples = {"", " ", "\"", "\\", "a\\", "//", "/*", "*/", ";", "$x$", "a b; c // d",
                                        "\\\"\\", "\n", "\r\t", std::string(1, '\0'), "\xff\xfe", "x/"};
    std::string all;
    // Starts at 1 because a zero byte would end the C string and keep this sample from the
    // Cmd_QuoteString checks; the zero byte has a sample of its own.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    samples.push_back(all);
    samples.push_back(std::string(4094, '"')); // every byte escaped: the longest that fits
    // Quoted text is also one command: the splitter never ends it early.
    auto oneCommand = [](const std::string& quoted) {
        std::string line = "set x " + quoted;
        return Cmd::FindCommandEnd(line.data(), line.data() + line.size()) == line.data() + line.size();
    };
    for (const std::string& s : samples) {
        EXPECT_EQ(Tokens(Cmd::Escape(s)), Strings{s}) << s;
        EXPECT_TRUE(oneCommand(Cmd::Escape(s))) << s;
        // Cmd_QuoteString takes a C string and would see only the part before a zero byte.
        if (s.find('\0') == std::string::npos) {
            EXPECT_EQ(Tokens(Cmd_QuoteString(s.c_str())), Strings{s}) << s;
            EXPECT_TRUE(oneCommand(Cmd_QuoteString(s.c_str()))) << s;
        }
    }
}

// Each dollar takes two bytes, so 4094 of them make 8188, or 8190 with the surrounding quotes. One
// more pair would pass the 8191 allowed here. A cut inside a pair would leave a backslash that
// escapes the closing quote, and the argument would read back differently.
TEST(CmdArgs, QuoteStringCutsLongInputWithoutSplittingEscapes) {
    std::string text(9000, '$');
    std::string quoted = Cmd_QuoteString(text.c_str());
    ASSERT_LE(quoted.size(), 8191u);
    Strings back = Tokens(quoted);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], std::string(8188 / 2, '$'));
}

// Outside quotes the spaces of a value split it into arguments, while its semicolons, slashes,
// quotes and backslashes are escaped, so a value can't start a second command or a comment.
// Unknown and empty names vanish. A dollar whose name is broken off by another character stays as
// text: in "$a b$subst.spaced$" only the second part is a reference.
TEST(CmdArgs, SubstitutesCvars) {
    Cvar::SetValue("subst.spaced", "a b");
    // Looks like a reference itself: its dollars come out escaped, so a value is not substituted a
    // second time.
    Cvar::SetValue("subst.nested", "$subst.spaced$");
    Cvar::SetValue("subst.special", "x;y/z\"\\");
    struct Case {
        std::string text, substituted;
        Strings args;
    } cases[] = {
        {"echo $subst.spaced$", "echo a b", {"echo", "a", "b"}},
        {"echo \"$subst.spaced$\"", "echo \"a b\"", {"echo", "a b"}},
        {"echo $subst.nested$", "echo \\$subst.spaced\\$", {"echo", "$subst.spaced$"}},
        {"echo $subst.special$", "echo x\\;y\\/z\\\"\\\\", {"echo", "x;y/z\"\\"}},
        {"echo \"$subst.special$\"", "echo \"x;y/z\\\"\\\\\"", {"echo", "x;y/z\"\\"}},
        {"echo $$", "echo ", {"echo"}},
        {"echo $-x$", "echo $-x$", {"echo", "$-x$"}},
        {"echo $unknown.cvar$!", "echo !", {"echo", "!"}},
        {"echo \\$subst.spaced$", "echo \\$subst.spaced$", {"echo", "$subst.spaced$"}},
        {"echo /* $subst.spaced$ */ x", "echo /* $subst.spaced$ */ x", {"echo", "x"}},
        {"echo $a b$subst.spaced$", "echo $a ba b", {"echo", "$a", "ba", "b"}},
        {"echo $subst.spaced", "echo $subst.spaced", {"echo", "$subst.spaced"}},
    };
    for (const Case& c : cases) {
        std::string out = Cmd::SubstituteCvars(c.text);
        EXPECT_EQ(out, c.substituted) << c.text;
        EXPECT_EQ(Tokens(out), c.args) << c.text;
    }
}

// One leading plus or minus is allowed, even with nothing after it; further on both are refused,
// as are spaces, semicolons and non-ASCII letters.
TEST(CmdArgs, ValidCommandNames) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"", true},       {"+", true},      {"-", true},        {"+attack", true}, {"-attack", true},
        {"a.b_C9", true}, {"a-b", false},   {"a+b", false},     {"a b", false},    {"++a", false},
        {"é", false},     {"a;b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Cmd::IsValidCmdName(c.name), c.valid) << c.name;
}

} // namespace
