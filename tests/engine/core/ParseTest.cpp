// Token tables for both tokenizers: comments, quotes, line breaks and the token buffer's limits.
#include "engine/core/Parse.h"

#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

using Tokenizer = char* (*)(const char**, int);
// Order matters: the two table tests pick their tokenizer by index, 0 for COM_ParseExt and 1 for
// COM_ParseExtSimple. The Tokenizer type also selects the const char** overloads, since char**
// ones exist too.
const Tokenizer bothTokenizers[] = {COM_ParseExt, COM_ParseExtSimple};

// Every token of the text, read with line breaks allowed, up to the end of the text.
std::vector<std::string> AllTokens(Tokenizer parse, const std::string& text) {
    std::vector<std::string> tokens;
    const char* p = text.c_str();
    // The tokenizers set p to null once the text is exhausted, which is what ends this loop.
    while (p) {
        // The copy is needed because the next call overwrites the buffer that the returned pointer
        // refers to.
        std::string token = parse(&p, 1);
        // An empty token counts only while p is still set: the text "" a (an empty quoted string,
        // then a) gives an empty token and then a, whereas empty with a null p just means the end.
        if (p || !token.empty()) tokens.push_back(token);
        // A tokenizer that stopped advancing would loop here forever. ADD_FAILURE records the
        // failure but does not leave the loop, so the same condition is tested again to break.
        if (tokens.size() > text.size() + 1) ADD_FAILURE() << "no progress on " << text;
        if (tokens.size() > text.size() + 1) break;
    }
    return tokens;
}

struct TokenCase {
    const char* text;
    std::vector<std::string> tokens;
};

TEST(ParseExt, TokenTable) {
    const TokenCase cases[] = {
        {"x+=1", {"x", "+=", "1"}},
        {"-5.0e-3abc", {"-5.0e-3", "abc"}},
        {"-a", {"-", "a"}},
        {"shader:name.v2@3", {"shader:name.v2@3"}},
        {".", {"."}},
        {"+5", {"+", "5"}},
        {"1-2", {"1", "-2"}},
        {"textures/base_wall/metal_01 $lightmap", {"textures/base_wall/metal_01", "$lightmap"}},
        {"a//b", {"a//b"}},
        {"a/**/b", {"a/**/b"}},
        {"*= /=", {"*", "=", "/", "="}},
        {"a<=b", {"a", "<=", "b"}},
        {"a==b!=c", {"a", "==", "b", "!=", "c"}},
        {"&&||++--&=|=>=-=", {"&&", "||", "++", "--", "&=", "|=", ">=", "-="}},
        {"<>!&", {"<", ">", "!", "&"}},
        {"-.5 -. .5.5 1.2.3", {"-.5", "-", ".", ".5.5", "1.2.3"}},
        {"1e5 1E+5x 2e 3e-", {"1e5", "1E+5", "x", "2e", "3e-"}},
        {"\x80\xff", {"\x80", "\xff"}},
        {":a @a", {":", "a", "@", "a"}},
        {"_a\\b*c-d", {"_a\\b*c-d"}},
        {"\"quoted string\" next", {"quoted string", "next"}},
        {"\"a\\\"b\" c", {"a\\b", "c"}},
        {"\"\" a", {"", "a"}},
        {"\"x\"\"y\"", {"x", "y"}},
        {"a /* c\n d */ b", {"a", "b"}},
        {"a // c\nb", {"a", "b"}},
        {"/*/ b */ c", {"c"}},
        {"/* unterminated", {}},
        {"// only", {}},
        {"", {}},
        {"\t\r\x01 a\x1f", {"a"}},
        {"{ \"key\" \"value\" }", {"{", "key", "value", "}"}},
    };
    for (const auto& c : cases) EXPECT_EQ(AllTokens(bothTokenizers[0], c.text), c.tokens) << c.text;
}

TEST(ParseExtSimple, TokenTable) {
    // This tokenizer splits bare text at whitespace only, so x+=1 stays whole, and a quote opens a
    // string only at the start of a token, so wo"rd" is a plain word. Inside a string an escaped
    // quote opens an inner quotation: in the third row the bare quote after "in " is kept as text,
    // and the string ends at the first bare quote after the second escaped one.
    const TokenCase cases[] = {
        {"say \"hello world\"", {"say", "hello world"}},
        {"wo\"rd\" x", {"wo\"rd\"", "x"}},
        {"\"a \\\"in \" side\\\" b\" c", {"a \"in \" side\" b", "c"}},
        {"\"back\\slash\"", {"back\\slash"}},
        {"a//b c", {"a//b", "c"}},
        {"x+=1 -5.0e-3abc", {"x+=1", "-5.0e-3abc"}},
        {"a // comment\nb /* x */ c", {"a", "b", "c"}},
        {"\x80\xff z", {"\x80\xff", "z"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(AllTokens(bothTokenizers[1], c.text), c.tokens) << c.text;
}

TEST(Parse, UnterminatedQuoteEndsAtTextEnd) {
    for (Tokenizer parse : bothTokenizers) {
        const std::string texts[] = {"\"abc", "\"a\\\"b"};
        for (const std::string& text : texts) {
            const char* p = text.c_str();
            std::string token = parse(&p, 1);
            // Only non-emptiness is checked for both, because they treat an escaped quote
            // differently; the exact tokens follow after the loop.
            EXPECT_FALSE(token.empty()) << text;
            ASSERT_NE(p, nullptr) << text;
            // The pointer first rests on the terminator. It becomes null one call later, together
            // with an empty token, so the last token never arrives with a null pointer here.
            EXPECT_EQ(p, text.c_str() + text.size()) << text;
            EXPECT_STREQ(parse(&p, 1), "");
            EXPECT_EQ(p, nullptr);
        }
    }
    const char* p = "\"abc";
    EXPECT_STREQ(COM_ParseExt(&p, 1), "abc");
    p = "\"a\\\"b";
    EXPECT_STREQ(COM_ParseExtSimple(&p, 1), "a\"b");
}

// Each step: the token expected from one call without line breaks, and where the parse
// pointer must be after it (offset into the text, -1 for null).
struct LineStep {
    const char* token;
    int offset;
};
struct LineCase {
    const char* text;
    // Steps run in order on one pointer, each starting where the previous one left it.
    std::vector<LineStep> steps;
};

TEST(Parse, LineBreaksStopWhenNotAllowed) {
    // In the first row the call after a skips the comment and the newline at offset 6, and returns
    // an empty token with the pointer on b at 7. Several breaks in a row give just one empty
    // token, even with comments between them. A newline inside a block comment is no break, so the
    // second row goes straight from a to b. A newline with nothing after it gives null at once.
    const LineCase cases[] = {
        {"a // c\nb", {{"a", 1}, {"", 7}, {"b", 8}, {"", -1}}},
        {"a /* x\n y */ b", {{"a", 1}, {"b", 14}, {"", -1}}},
        {"a\n\n  b c", {{"a", 1}, {"", 5}, {"b", 6}, {"c", 8}, {"", -1}}},
        {"a\n", {{"a", 1}, {"", -1}}},
        {"a\n// x\n/* y */ b", {{"a", 1}, {"", 15}, {"b", 16}}},
    };
    for (Tokenizer parse : bothTokenizers) {
        for (const auto& c : cases) {
            const char* p = c.text;
            for (const auto& step : c.steps) {
                EXPECT_STREQ(parse(&p, 0), step.token) << c.text;
                // With line breaks off, an empty token alone is ambiguous: a pointer that is still
                // set means the line ended, null means the text did.
                if (step.offset < 0) {
                    EXPECT_EQ(p, nullptr) << c.text;
                } else {
                    EXPECT_EQ(p, c.text + step.offset) << c.text;
                }
            }
        }
    }
}

TEST(Parse, NullParsePointerGivesEmptyToken) {
    const char* p = "word";
    // This leaves text in the token buffer, so the empty results below prove that it is cleared
    // and not merely still unused.
    EXPECT_STREQ(COM_ParseExt(&p, 1), "word");
    p = nullptr;
    for (Tokenizer parse : bothTokenizers) {
        char* token = parse(&p, 1);
        EXPECT_STREQ(token, "");
        EXPECT_EQ(p, nullptr);
    }
}

TEST(Parse, TokenBufferIsSharedAndReused) {
    const char* a = "first";
    const char* b = "second";
    char* t1 = COM_ParseExt(&a, 1);
    EXPECT_STREQ(t1, "first");
    char* t2 = COM_ParseExtSimple(&b, 1);
    // For char pointers EXPECT_EQ compares addresses, not text: both tokenizers return the same
    // buffer, and a caller must copy a token before parsing the next.
    EXPECT_EQ(t1, t2);
    EXPECT_STREQ(t1, "second");
}

TEST(Parse, LongTokens) {
    for (int length : {1022, 1023, 1024, 2000}) {
        const std::string word(length, 'w');
        const std::string text = word + " next";
        // One place in the buffer is needed for the terminator. If MAX_TOKEN_CHARS is 1024, a word
        // of 1023 letters stays whole and one of 1024 loses its last letter. Shorter words are
        // unaffected, as substr stops at the end.
        const std::string kept = word.substr(0, MAX_TOKEN_CHARS - 1);

        const char* p = text.c_str();
        EXPECT_EQ(std::string(COM_ParseExt(&p, 1)), kept) << length;
        // The part that was cut off must be consumed too, or it would come back here as a token of
        // its own.
        EXPECT_STREQ(COM_ParseExt(&p, 1), "next") << length;

        // The simple tokenizer drops a bare word that does not fit, but still moves past it.
        p = text.c_str();
        EXPECT_EQ(std::string(COM_ParseExtSimple(&p, 1)), length < MAX_TOKEN_CHARS ? word : "") << length;
        // For a dropped word the token is empty while the pointer is still set, the same result as
        // for an empty quoted string.
        EXPECT_EQ(p, text.c_str() + length);
        EXPECT_STREQ(COM_ParseExtSimple(&p, 1), "next") << length;

        // Quoted strings are cut by both.
        const std::string quoted = "\"" + word + "\" next";
        for (Tokenizer parse : bothTokenizers) {
            p = quoted.c_str();
            EXPECT_EQ(std::string(parse(&p, 1)), kept) << length;
            EXPECT_STREQ(parse(&p, 1), "next") << length;
        }
    }

    // Numbers are cut the same way.
    const std::string number = std::string(1500, '7') + " x";
    const char* p = number.c_str();
    EXPECT_EQ(std::string(COM_ParseExt(&p, 1)).size(), size_t(MAX_TOKEN_CHARS - 1));
    EXPECT_STREQ(COM_ParseExt(&p, 1), "x");
}

TEST(Parse, SkipRestOfLine) {
    const char* text = "a b c\nd";
    const char* p = text;
    EXPECT_STREQ(COM_ParseExt(&p, 0), "a");
    SkipRestOfLine(&p);
    // Offset 6 is just past the newline at 5, so the next call finds d even with line breaks off
    // instead of reporting a break first.
    EXPECT_EQ(p, text + 6);
    EXPECT_STREQ(COM_ParseExt(&p, 0), "d");

    // Last line without a newline: the pointer stops at the terminator.
    text = "a b";
    p = text;
    SkipRestOfLine(&p);
    EXPECT_EQ(p, text + 3);
    EXPECT_STREQ(COM_ParseExt(&p, 1), "");
    EXPECT_EQ(p, nullptr);

    // An exhausted text stays exhausted.
    SkipRestOfLine(&p);
    EXPECT_EQ(p, nullptr);
}

TEST(Parse, WritableTextOverloads) {
    // An array, since a string literal cannot be passed as char*. Both tokenizers advance the same
    // pointer in turn.
    char text[] = "one \"two\"\nthree";
    char* p = text;
    EXPECT_STREQ(COM_ParseExt(&p, 1), "one");
    EXPECT_STREQ(COM_ParseExtSimple(&p, 1), "two");
    SkipRestOfLine(&p);
    EXPECT_STREQ(COM_ParseExt(&p, 0), "three");
}

// The brace walk without copies must stop where counting braces over
// COM_ParseExtSimple tokens stops, with the same answer.
TEST(Parse, SkipBlockSimpleMatchesTheTokenWalk) {
    const std::string longBrace = "{" + std::string(MAX_TOKEN_CHARS + 5, 'x');
    const char* const texts[] = {
        "{ a { b } c } rest",
        "{a } } rest",            // a brace glued to a word is a word
        "{ \"{\" \"}\" } } x",    // quoted braces count
        "{ \"\\\"}\" \"}\\\"\" } }",  // a quoted \" is no brace
        "{ // }\n } x",             // comments hide braces
        "{ /* } */ } x",
        "{ a b",                  // text ends first
        "{ \"open } }",
        "",
        "x y",
        "} { }",
    };
    for (const char* text : texts) {
        // From depth 0 the walk stops after the first token unless that is a brace: "x y" stops
        // after x. A leading closing brace takes the depth to -1, so "} { }" stops after its
        // opening brace, at offset 3.
        for (int depth : {0, 1, 2}) {
            const char* walk = text;
            bool closed = false;
            for (int d = depth;;) {
                std::string token = COM_ParseExtSimple(&walk, 1);
                if (token == "{") d++;
                if (token == "}") d--;
                // Tested before the end of the text: the empty text from depth 0 counts as closed
                // although walk is already null.
                if (d == 0) {
                    closed = true;
                    break;
                }
                if (!walk) break;
            }
            const char* skip = text;
            EXPECT_EQ(COM_SkipBlockSimple(&skip, depth), closed) << text << " from " << depth;
            EXPECT_EQ(skip, walk) << text << " from " << depth;
        }
    }
    const char* p = longBrace.c_str();
    // The brace is part of a word too long for the buffer. The skip must pass over it and report
    // an unclosed block at the end of the text.
    EXPECT_FALSE(COM_SkipBlockSimple(&p, 1));
    EXPECT_EQ(p, nullptr);
}

TEST(ParseDeathTest, NullAddressIsFatal) {
    // Fatal is a null address of the parse pointer, unlike a parse pointer that is itself null.
    // The cast selects the const char** overload, as a bare nullptr would fit char** as well. Each
    // statement runs in a child process, so the test program survives.
    EXPECT_DEATH(COM_ParseExt(static_cast<const char**>(nullptr), 1), "COM_ParseExt: NULL data_p");
    EXPECT_DEATH(COM_ParseExtSimple(static_cast<const char**>(nullptr), 1), "COM_ParseExtSimple: NULL data_p");
    EXPECT_DEATH(SkipRestOfLine(static_cast<const char**>(nullptr)), "SkipRestOfLine: NULL data_p");
    EXPECT_DEATH(COM_SkipBlockSimple(static_cast<const char**>(nullptr), 1), "COM_SkipBlockSimple: NULL data_p");
}

} // namespace
