// Colour mapping, ANSI output, control-sequence removal and the console's
// line buffer and scroll-back.
#include "engine/sys/ConsoleText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/sys/Console.h"

namespace {

TEST(ConsoleText, MapColor) {
    struct Case {
        float r, g, b;
        int expected;
    } cases[] = {
        {1, 1, 0, 3},         // yellow; lightness 0.5 is not bright
        {1, 1, 0.5f, 11},     // bright yellow
        {1, 1, 1, 15},
        {0.5f, 0.5f, 0.5f, 8},
        {0.6f, 0.6f, 0.6f, 7},
        {0.2f, 0.2f, 0.2f, 0},
        {0, 0, 0.5f, 4},
        {1, 0.5f, 0, 1},      // orange shows as red
        {1, 0, 0, 1},
        {0, 1, 0, 2},
        {0, 1, 1, 6},
        {1, 0, 1, 5},
        {1, 0, 0.2f, 1},      // hue just below 6 wraps to red
        {0.4f, 0.35f, 0.35f, 0}, // low saturation, dark: grey 0
        {0.5f, 0.45f, 0.45f, 7}, // low saturation, max 0.5: grey 7
        {0.9f, 0.8f, 0.8f, 15},  // low saturation, light: 7 + bright
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Console::MapColor(c.r, c.g, c.b), c.expected) << c.r << " " << c.g << " " << c.b;
    }
}

TEST(ConsoleText, AnsiColorText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"^1red", "\x1b[31;22mred"},
        {"^7white", "\x1b[37;1mwhite"},
        {"^*reset", "\x1b[0mreset"},
        {"a^^1b", "a^1b"},
        {"one\ntwo", "one\x1b[0;49;37m\ntwo"},
        {"^xF00x", "\x1b[31;22mx"},
        {"^#00ff00g", "\x1b[32;22mg"},
        {"^p", "^p"},
        {"end^", "end^"},
    };
    for (const Case& c : cases) EXPECT_EQ(Console::AnsiColorText(c.in), c.out) << c.in;
}

TEST(ConsoleText, VisibleLengthOfTheConsoleTexts) {
    EXPECT_EQ(Console::VisibleLength("^3-> "), 3);
    EXPECT_EQ(Console::VisibleLength("^2[ ^3Korvessa Console ^2]"), 20);
    EXPECT_EQ(Console::VisibleLength("^1H\xc3\xa9^7!"), 3);
    EXPECT_EQ(Console::VisibleLength("^^1"), 2);
    EXPECT_EQ(Console::VisibleLength("^xF0"), 4);
}

TEST(ConsoleText, SanitizeRemovesTerminalControls) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"tab\tand\nnewline", "tab\tand\nnewline"},
        {"^1colour codes stay", "^1colour codes stay"},
        {"a\x1b[2Jb", "ab"},                        // CSI erase screen
        {"a\x1b[38;5;196mb", "ab"},                 // CSI with parameters
        {"a\x1b]0;title\x07" "b", "ab"},            // OSC ended by BEL
        {"a\x1b]52;c;aGk=\x1b\\b", "ab"},           // OSC ended by ST (clipboard)
        {"a\x1bPdevice\x1b\\b", "ab"},              // DCS
        {"a\x1b" "cb", "ab"},                       // full reset
        {"a\x1b(Bb", "ab"},                         // charset designation
        {"a\xc2\x9b" "31mb", "ab"},                 // C1 CSI as a code point
        {"a\xc2\x9d" "0;x\x07" "b", "ab"},          // C1 OSC
        {"a\xc2\x85" "b", "ab"},                    // other C1 control
        {"over\rwrite\b\x07\x7f!", "overwrite!"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad\x9b" "31m", "bad?31m"},                // a lone byte is no CSI
        {"bad\xff\xc3", "bad??"},
        {"lone\x1b", "lone"},
        {"esc\x1b\n", "esc\n"},
        {std::string("nul\0byte", 8), "nulbyte"},
    };
    for (const Case& c : cases) EXPECT_EQ(Console::SanitizeTerminalText(c.in), c.out);
}

std::vector<std::string> Drain(Console::LineBuffer& buffer) {
    std::vector<std::string> lines;
    std::string line;
    while (buffer.NextLine(line)) lines.push_back(line);
    return lines;
}

TEST(ConsoleLineBuffer, ChunksWithoutNewlineWait) {
    Console::LineBuffer buffer;
    buffer.Feed("hel", 3);
    EXPECT_TRUE(Drain(buffer).empty());
    buffer.Feed("lo\nwor", 6);
    EXPECT_EQ(Drain(buffer), std::vector<std::string>({"hello"}));
    EXPECT_EQ(buffer.Pending(), 3u);
    buffer.Feed("ld\n\nlast", 8);
    EXPECT_EQ(Drain(buffer), std::vector<std::string>({"world", ""}));
    buffer.FeedEnd();
    EXPECT_EQ(Drain(buffer), std::vector<std::string>({"last"}));
    EXPECT_TRUE(Drain(buffer).empty());
}

TEST(ConsoleLineBuffer, LinesLongerThanAReadArriveWhole) {
    Console::LineBuffer buffer;
    std::string line(700, 'a');
    line[699] = 'z';
    std::string data = line + "\n";
    // Fed as the terminal reads come: 256 bytes at a time.
    for (size_t i = 0; i < data.size(); i += 256) {
        buffer.Feed(data.data() + i, std::min<size_t>(256, data.size() - i));
    }
    EXPECT_EQ(Drain(buffer), std::vector<std::string>({line}));
}

TEST(ConsoleLineBuffer, OverlongLinesComeOutInPiecesWithoutLoss) {
    Console::LineBuffer buffer;
    std::string data(Console::LineBuffer::MAX_LINE * 2 + 10, 'b');
    data += "\nnext\n";
    buffer.Feed(data.data(), data.size());
    std::vector<std::string> lines = Drain(buffer);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), Console::LineBuffer::MAX_LINE);
    EXPECT_EQ(lines[1].size(), Console::LineBuffer::MAX_LINE);
    EXPECT_EQ(lines[2], std::string(10, 'b'));
    EXPECT_EQ(lines[3], "next");
}

TEST(ConsoleLineBuffer, ManySmallLinesKeepTheBufferSmall) {
    Console::LineBuffer buffer;
    std::string line;
    for (int i = 0; i < 100000; i++) {
        std::string text = std::to_string(i) + "\n";
        buffer.Feed(text.data(), text.size());
        ASSERT_TRUE(buffer.NextLine(line));
        ASSERT_EQ(line, std::to_string(i));
    }
    EXPECT_EQ(buffer.Pending(), 0u);
}

TEST(ConsoleScrollback, StaysBelowItsSizeAndKeepsTheNewestLines) {
    Console::Scrollback back;
    std::string last;
    for (int i = 0; i < 20000; i++) {
        last = "line " + std::to_string(i) + "\n";
        back.Append(last);
        ASSERT_LT(back.Text().size(), Console::Scrollback::SIZE);
    }
    const std::string& text = back.Text();
    EXPECT_GE(text.size(), Console::Scrollback::HALF - 64);
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(text.compare(0, 5, "line "), 0); // the cut falls at a line start
}

TEST(ConsoleScrollback, AHugeTextKeepsItsLastPart) {
    Console::Scrollback back;
    back.Append("old\n");
    std::string huge(100000, 'x');
    huge += "tail";
    back.Append(huge);
    EXPECT_LT(back.Text().size(), Console::Scrollback::HALF);
    EXPECT_EQ(back.Text().substr(back.Text().size() - 4), "tail");
    EXPECT_EQ(back.Text().find("old"), std::string::npos);
}

TEST(ConsoleScrollback, CutNeverSplitsACharacter) {
    Console::Scrollback back;
    std::string text;
    for (int i = 0; i < 20000; i++) text += "\xc3\xa9";
    back.Append(text); // 40000 bytes, no line feed
    ASSERT_FALSE(back.Text().empty());
    EXPECT_EQ(static_cast<unsigned char>(back.Text()[0]), 0xc3);
}

} // namespace

namespace {

// Standard error of the test process is no terminal: the console is in its
// plain mode, where no colour can show.
TEST(PlainConsole, PrintsWithoutColourCodes) {
    testing::internal::CaptureStderr();
    CON_Print("^2Orvane RSA public-key file not found ^x0f0x ^#ff8000y value^* ^^caret\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Orvane RSA public-key file not found x y value ^caret\n");
}

// A message ends its own line; one that already ends in a newline leaves no
// empty line after it.
TEST(PlainConsole, LoggedLinesAreNotFollowedByBlankOnes) {
    testing::internal::CaptureStderr();
    Log::DispatchToTargets(Log::Event{"^3Warn: one\n"}, 1 << Log::TTY);
    Log::DispatchToTargets(Log::Event{"two"}, 1 << Log::TTY);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warn: one\ntwo\n");
}

} // namespace
