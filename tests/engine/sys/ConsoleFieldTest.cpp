// The console input field: history browsing, the "conhistory" file, running
// lines as commands and tab completion.
#include "engine/sys/ConsoleField.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/filesystem/File.h"
#include "support/TempDir.h"

namespace {

// Drives the console input field and checks the edited line, the commands it queues, the history
// and the history file. The fixture registers commands that record their arguments here or
// complete from a fixed list. Running a line just queues it, so a test has to call
// ExecuteCommandBuffer before it looks at this vector. Before each test the fixture sets a new
// temporary home directory and empties the history and the command buffer, as these are shared by
// the whole process.
std::vector<std::vector<std::string>> recorded;

class RecordCmd : public Cmd::CmdBase {
public:
    RecordCmd() : CmdBase(Cmd::CMD_BASE) {}
    // Run is const, so the arguments go to the vector outside the object. They include the
    // command's own name as the first element.
    void Run(const Cmd::Args& args) const override { recorded.push_back(args.ArgVector()); }
};

// Completes its arguments from a fixed list (with a duplicate, unsorted).
class ListCmd : public Cmd::CmdBase {
public:
    ListCmd() : CmdBase(Cmd::CMD_BASE) {}
    void Run(const Cmd::Args&) const override {}
    // The argument's index is ignored: each argument completes from the same list. The duplicate
    // is passed on, so that dropping it is left to the field.
    Cmd::CompletionResult Complete(int, const Cmd::Args&, const std::string& prefix) const override {
        Cmd::CompletionResult result;
        Cmd::AddToCompletion(result, prefix,
            {{"file", "a file"}, {"dir/", "a folder"}, {"Fill", "upper"}, {"file", "a file"}});
        return result;
    }
};

// One object is registered under several names, and the commands live at namespace scope so that
// they outlast every test of the suite.
RecordCmd recordCmd;
ListCmd listCmd;

class ConsoleField : public ::testing::Test {
protected:
    // Runs once, before the first test. The names are chosen by their prefixes: "zzfieldal" fits
    // two commands, "zzfieldonl" just one.
    static void SetUpTestSuite() {
        Cmd::AddCommand("fieldrec", recordCmd, "records its arguments");
        Cmd::AddCommand("zzfieldlist", listCmd, "completes from a list");
        Cmd::AddCommand("zzfieldalpha", recordCmd, "first");
        Cmd::AddCommand("zzfieldalps", recordCmd, "second");
        Cmd::AddCommand("zzfieldonly", recordCmd, "");
    }
    void SetUp() override {
        FS::SetHomePath(home.Path());
        Console::SetHistory({});
        recorded.clear();
        // A test may end with commands still queued. They run here, and the second clear removes
        // what they recorded, so that they cannot show up in the next test.
        Cmd::ExecuteCommandBuffer();
        recorded.clear();
    }

    // Goes through InsertChar as key presses would, whereas Run below replaces the text in one
    // step.
    static void Type(Console::InputField& field, const std::u32string& text) {
        for (char32_t c : text) field.InsertChar(c);
    }
    static std::string Line(const Console::InputField& field) { return Str::UTF32To8(field.GetText()); }
    // With the empty default command a line is run as a command even without a leading slash.
    static void Run(Console::InputField& field, const std::u32string& text, Str::StringRef defaultCommand = "") {
        field.SetText(text);
        field.RunCommand(defaultCommand);
    }
    std::string HistoryFile() const { return TestSupport::ReadWholeFile(home.Join("conhistory")); }

    TestSupport::TempDir home;
};

TEST_F(ConsoleField, RunCommandQueuesTheLine) {
    // A leading "/" or "\" makes the line a command whatever the default is. Without one, the
    // default command gets the whole line as a single argument, so the quotes and the semicolon in
    // the last row must not split it.
    struct Case {
        std::u32string line;
        const char* defaultCommand;
        std::vector<std::string> args;
    } cases[] = {
        {U"/fieldrec a b", "", {"fieldrec", "a", "b"}},
        {U"\\fieldrec c", "fieldrec", {"fieldrec", "c"}},
        {U"fieldrec d", "", {"fieldrec", "d"}},
        {U"say \"it\"; x", "fieldrec", {"fieldrec", "say \"it\"; x"}}, // escaped as one argument
    };
    Console::InputField field;
    for (const Case& c : cases) {
        recorded.clear();
        Run(field, c.line, c.defaultCommand);
        EXPECT_TRUE(field.GetText().empty());
        EXPECT_EQ(field.GetCursorPos(), 0);
        // Nothing has run up to here; the line was only queued, and the field was already cleared.
        Cmd::ExecuteCommandBuffer();
        ASSERT_EQ(recorded.size(), 1u) << Str::UTF32To8(c.line);
        EXPECT_EQ(recorded[0], c.args);
    }
}

TEST_F(ConsoleField, EmptyLineDoesNothing) {
    Console::InputField field;
    // A default command is given on purpose: an empty line must not become a call of it with no
    // text.
    field.RunCommand("fieldrec");
    Cmd::ExecuteCommandBuffer();
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(Console::GetHistory().empty());
    EXPECT_FALSE(FS::HomePath::FileExists("conhistory"));
}

TEST_F(ConsoleField, RepeatedLinesAreRecordedOnce) {
    Console::InputField field;
    Run(field, U"/fieldrec a");
    Run(field, U"/fieldrec a");
    // A line equal to the newest entry is not added again. Equal lines further back do not matter,
    // so a, b, a below gives three entries.
    EXPECT_EQ(Console::GetHistory(), std::vector<std::string>({"/fieldrec a"}));
    Run(field, U"/fieldrec b");
    Run(field, U"/fieldrec a");
    EXPECT_EQ(Console::GetHistory(), std::vector<std::string>({"/fieldrec a", "/fieldrec b", "/fieldrec a"}));
    // The file is up to date after each run, oldest line first, each ended by a line feed.
    EXPECT_EQ(HistoryFile(), "/fieldrec a\n/fieldrec b\n/fieldrec a\n");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(recorded.size(), 4u); // every run still runs
}

// A line with a password runs but stays out of the history and its file;
// said as chat (with a default command) it is only text and is kept.
TEST_F(ConsoleField, LinesWithAPasswordAreNotKept) {
    Console::InputField field;
    Run(field, U"/fieldrec before");
    Run(field, U"/connect \"kor://secret@host\"");
    Run(field, U"\\set password secret");
    // The default command turns this line into an argument of fieldrec, so it counts as chat and
    // not as a connect.
    Run(field, U"connect pw@host", "fieldrec");
    EXPECT_EQ(Console::GetHistory(), std::vector<std::string>({"/fieldrec before", "connect pw@host"}));
    EXPECT_EQ(HistoryFile(), "/fieldrec before\nconnect pw@host\n");
    // Two steps back reach the oldest of two entries, which shows that the lines left out take no
    // place in browsing either.
    field.HistoryPrevious();
    field.HistoryPrevious();
    EXPECT_EQ(Line(field), "/fieldrec before");
    Cmd::ExecuteCommandBuffer();
    // The recorded two are the first line and the chat line; the connect and set lines go to other
    // commands.
    ASSERT_EQ(recorded.size(), 2u);
}

TEST_F(ConsoleField, HistoryFileKeepsTheNewest512AndIsPrivate) {
    Console::InputField field;
    // The number makes every line differ from the one before, so none is skipped as a repeat.
    for (int i = 0; i < 600; i++) Run(field, Str::UTF8To32("/fieldrec " + std::to_string(i)));
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Console::GetHistory().size(), 600u);
    std::string file = HistoryFile();
    // 600 lines less the 512 kept leaves out 0 to 87, so the file starts at 88, while the history
    // in memory still holds all 600.
    EXPECT_EQ(file.substr(0, 14), "/fieldrec 88\n/");
    EXPECT_EQ(file.substr(file.size() - 14), "/fieldrec 599\n");

    struct stat st;
    ASSERT_EQ(stat(home.Join("conhistory").c_str(), &st), 0);
    // The mode must be read and write for the owner and nothing for others, since typed lines can
    // be private.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Console::LoadHistory();
    std::vector<std::string> loaded = Console::GetHistory();
    ASSERT_EQ(loaded.size(), 512u);
    EXPECT_EQ(loaded.front(), "/fieldrec 88");
    EXPECT_EQ(loaded.back(), "/fieldrec 599");
}

TEST_F(ConsoleField, LoadTakesLineFeedEndedLinesOnly) {
    // The empty line is an entry of its own, but the last text has no line feed and is dropped, as
    // a line cut off in writing would be.
    home.WriteFile("conhistory", "one\n\nthree\nunfinished");
    // The stale entry must be gone afterwards: loading replaces the history and does not add to
    // it.
    Console::SetHistory({"stale"});
    Console::LoadHistory();
    EXPECT_EQ(Console::GetHistory(), std::vector<std::string>({"one", "", "three"}));
}

TEST_F(ConsoleField, AMissingOrUnreadableHistoryWarnsAndStartsEmpty) {
    struct Case {
        const char* what;
        const char* folderInside; // a folder in the file's place
        const char* warning;
    } cases[] = {
        {"missing", nullptr, "Couldn't read conhistory: No such file or directory"},
        {"a folder", "conhistory/inside", "Couldn't read conhistory: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writing a file below "conhistory" makes a folder of that name, which can be opened by no
        // one as a text file. The reason after the colon is left unchecked for it.
        if (c.folderInside) home.WriteFile(c.folderInside, "");
        Console::SetHistory({"stale"});
        LogCapture logCapture;
        Console::LoadHistory();
        std::string err = logCapture.Text();
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        EXPECT_TRUE(Console::GetHistory().empty());
    }
}

TEST_F(ConsoleField, UnwritableHistoryWarnsAndStillRuns) {
    home.WriteFile("file", "");
    // No file can be created below a plain file, so the write fails whatever rights the test runs
    // with. The next SetUp sets a good home directory again.
    FS::SetHomePath(home.Join("file")); // a file as the home directory
    Console::InputField field;
    LogCapture logCapture;
    Run(field, U"/fieldrec kept");
    std::string err = logCapture.Text();
    EXPECT_NE(err.find("Couldn't write conhistory: "), std::string::npos) << err;
    // The failed write costs just the file: the entry stays in memory, the field is cleared and
    // the command still runs.
    EXPECT_EQ(Console::GetHistory(), std::vector<std::string>({"/fieldrec kept"}));
    EXPECT_TRUE(field.GetText().empty());
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(recorded.size(), 1u);
}

TEST_F(ConsoleField, UpOnAnEmptyHistoryKeepsTheLine) {
    Console::InputField field;
    field.SetWidth(5);
    Type(field, U"typed text");
    // Moves the cursor from 10 to 8, so that the test can see it return to the end even though
    // there is no entry to show.
    field.MoveCursorLeft();
    field.MoveCursorLeft();
    field.HistoryPrevious();
    EXPECT_EQ(Line(field), "typed text");
    EXPECT_EQ(field.GetCursorPos(), 10);
    // The scroll position becomes 9, which leaves the cursor at column 1 of the 5 visible ones.
    EXPECT_EQ(field.GetScrollPos(), 10 + 4 - 5);
    field.HistoryNext();
    EXPECT_EQ(Line(field), ""); // nothing was saved: the history was empty
}

TEST_F(ConsoleField, BrowsingReturnsToTheTypedText) {
    Console::SetHistory({"first", "second", "third"});
    Console::InputField field;
    Type(field, U"draft");
    std::vector<std::string> seen;
    // The first step back saves the typed text, and stepping forward past the newest entry brings
    // it back with the cursor at its end.
    field.HistoryPrevious();
    seen.push_back(Line(field));
    field.HistoryPrevious();
    seen.push_back(Line(field));
    field.HistoryNext();
    seen.push_back(Line(field));
    field.HistoryNext();
    seen.push_back(Line(field));
    EXPECT_EQ(seen, std::vector<std::string>({"third", "second", "third", "draft"}));
    EXPECT_EQ(field.GetCursorPos(), 5);
}

TEST_F(ConsoleField, BrowsingStopsAtTheOldestEntry) {
    Console::SetHistory({"first", "second"});
    Console::InputField field;
    // Two entries and four steps: the extra two must not be counted, or the single step forward
    // below would not reach "second".
    for (int i = 0; i < 4; i++) field.HistoryPrevious();
    EXPECT_EQ(Line(field), "first");
    field.HistoryNext();
    EXPECT_EQ(Line(field), "second");
    field.HistoryNext();
    EXPECT_EQ(Line(field), "");
}

TEST_F(ConsoleField, RunningReturnsBrowsingToTheEnd) {
    Console::SetHistory({"old"});
    Console::InputField field;
    field.HistoryPrevious();
    // The line is run while browsing stands on "old". The position must move behind the new entry,
    // so that the next step back shows that entry first.
    Run(field, U"/fieldrec new");
    field.HistoryPrevious();
    EXPECT_EQ(Line(field), "/fieldrec new");
    field.HistoryPrevious();
    EXPECT_EQ(Line(field), "old");
}

TEST_F(ConsoleField, CompletionEditsTheLine) {
    // A missing slash is put in front and counts in the cursor: "/zzfieldonly " is 1 + 11 + 1 =
    // 13. A leading backslash is kept. In the fourth row cursor 10 stands right after the name,
    // and the rest of the line stays behind the completed part.
    struct Case {
        std::u32string line;
        int cursor; // -1: at the end
        std::string expected;
        int expectedCursor;
    } cases[] = {
        {U"", -1, "/", 1},                               // nothing to complete: the slash stays
        {U"qqqnothing", -1, "/qqqnothing", 11},
        {U"ZZFIELDON", -1, "/zzfieldonly ", 13},        // case-insensitive, one match: a blank
        {U"/ZZFIELDON rest", 10, "/zzfieldonly rest", 12}, // no blank before a blank
        {U"\\zzfieldal", -1, "\\zzfieldalp", 11},       // longest common prefix
        {U"zzfieldlist d", -1, "/zzfieldlist dir/", 17}, // no blank after "/"
        // "file" and "Fill" share "fil" ignoring case; the first name in byte
        // order gives the letters.
        {U"zzfieldlist fi", -1, "/zzfieldlist Fil", 16},
        {U"zzfieldlist file", -1, "/zzfieldlist file ", 18},
        {U"fieldrec x; zzfieldlist d", -1, "/fieldrec x; zzfieldlist dir/", 29}, // the last command only
    };
    for (const Case& c : cases) {
        Console::InputField field;
        field.SetText(c.line);
        if (c.cursor >= 0) field.SetCursor(c.cursor);
        LogCapture logCapture;
        field.AutoComplete();
        logCapture.Text();
        EXPECT_EQ(Line(field), c.expected) << Str::UTF32To8(c.line);
        EXPECT_EQ(field.GetCursorPos(), c.expectedCursor) << Str::UTF32To8(c.line);
    }
}

TEST_F(ConsoleField, SeveralCandidatesAreListedPadded) {
    Console::InputField field;
    // The blank at the end starts an empty argument, which every name in the list fits. They share
    // no first letter, so the line gains nothing but its slash.
    field.SetText(U"zzfieldlist ");
    LogCapture logCapture;
    field.AutoComplete();
    std::string err = logCapture.Text();
    EXPECT_EQ(Line(field), "/zzfieldlist ");
    // Sorted by name in byte order, the duplicate dropped, names padded to 4.
    EXPECT_EQ(err,
        "^3-> ^*/zzfieldlist \n"
        "   Fill upper\n"
        "   dir/ a folder\n"
        "   file a file\n");

    field.SetText(U"zzfieldal");
    LogCapture secondCapture;
    field.AutoComplete();
    err = secondCapture.Text();
    // The line shown already holds the common prefix. The shorter name gets one more blank, so
    // that the descriptions line up.
    EXPECT_EQ(err,
        "^3-> ^*/zzfieldalp\n"
        "   zzfieldalpha first\n"
        "   zzfieldalps  second\n");
}

TEST_F(ConsoleField, SingleCandidateIsNotListed) {
    Console::InputField field;
    field.SetText(U"zzfieldonl");
    LogCapture logCapture;
    field.AutoComplete();
    EXPECT_EQ(logCapture.Text(), "");
}

} // namespace
