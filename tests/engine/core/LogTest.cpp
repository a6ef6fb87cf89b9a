// Loggers, levels, the spam filter, target dispatch and the log file.
#include "engine/core/Log.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Counts how often it is formatted.
struct Counted {
    // Static, because the output operator gets a const object and still has to count.
    static int formatted;
};
int Counted::formatted = 0;
// Formatting a value goes through this operator, so the counter shows whether a message's text was
// built at all.
std::ostream& operator<<(std::ostream& out, const Counted&) {
    ++Counted::formatted;
    return out << "counted";
}

// Time in milliseconds, moved by hand. The tests can then skip a minute without waiting, and no
// real delay can change a result.
int fakeNow = 0;
int FakeClock() { return fakeNow; }

// Runs each case on the fake clock with an empty suppression record. Both are shared by the whole
// process, as are the settings that TearDown puts back.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each case starts with no format seen, also when cases repeat.
        Log::ResetSuppression();
        Log::SetSuppressionClock(&FakeClock);
        // Moves well past the previous case's time, so that its messages and this case's can't
        // count as one run.
        fakeNow += 10000000;
    }
    void TearDown() override {
        Log::SetSuppressionClock(nullptr);
        // Some cases change these settings. Without the reset a count of 1 or a tiny buffer would
        // carry over into the next case.
        for (const char* name : {"logs.suppression.enabled", "logs.suppression.interval", "logs.suppression.count",
                                 "logs.suppression.bufferSize"})
            Cvar::SetValue(name, Cvar::FindCvar(name)->resetValue);
    }
};

TEST_F(LogTest, BelowTheLevelNothingIsFormatted) {
    Log::Logger logger("test.levels", "", Log::Level::WARNING);
    Counted counted;
    // The counter is static and keeps its value when the test is repeated in the same process.
    Counted::formatted = 0;
    LogCapture log;
    logger.Notice("n %s", counted);
    logger.Verbose("v %s", counted);
    logger.Debug("d %s", counted);
    // A message below the level has to be dropped before its arguments are formatted, since log
    // calls that are switched off should cost next to nothing.
    EXPECT_EQ(Counted::formatted, 0);
    EXPECT_TRUE(log.Lines().empty());
    logger.Warn("w %s", counted);
    EXPECT_EQ(Counted::formatted, 1);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"^3Warn: w counted"});
}

TEST_F(LogTest, LevelCvar) {
    Log::Logger logger("test.levelcvar");
    // Creating the logger also registers its setting, named after the logger, with "notice" as the
    // default.
    EXPECT_EQ(Cvar::GetValue("logs.logLevel.test.levelcvar"), "notice");
    EXPECT_EQ(Cvar::FindCvar("logs.logLevel.test.levelcvar")->description,
              "log level - Log::Level - logs from 'test.levelcvar' below the level specified are filtered");
    struct Case {
        const char* text;
        bool accepted;
        Log::Level level;
    } cases[] = {{"debug", true, Log::Level::DEBUG},     {"all", true, Log::Level::DEBUG},
                 {"verbose", true, Log::Level::VERBOSE}, {"info", true, Log::Level::NOTICE},
                 {"notice", true, Log::Level::NOTICE},   {"warn", true, Log::Level::WARNING},
                 {"warning", true, Log::Level::WARNING}, {"Warning", false, Log::Level::WARNING},
                 {"", false, Log::Level::WARNING},       {"debug ", false, Log::Level::WARNING}};
    for (const Case& c : cases) {
        // Left without a value on purpose: a refused text promises nothing about the result, so it
        // is read in accepted cases only.
        Log::Level parsed;
        EXPECT_EQ(Log::ParseLevel(c.text, parsed), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(parsed, c.level) << c.text;
        }
    }
    LogCapture log;
    Cvar::SetValue("logs.logLevel.test.levelcvar", "warning");
    EXPECT_FALSE(logger.WillLog(Log::Level::NOTICE));
    Cvar::SetValue("logs.logLevel.test.levelcvar", "Warning");
    EXPECT_TRUE(log.Has("value \"Warning\" is not of type 'log level' as expected"));
    Cvar::SetValue("logs.logLevel.test.levelcvar", "info");
    EXPECT_TRUE(logger.WillLog(Log::Level::NOTICE));
    EXPECT_FALSE(logger.WillLog(Log::Level::VERBOSE));
    // Copies share the level.
    Log::Logger copy = logger.WithoutSuppression();
    // The setting changes after the copy was made and the copy follows, so the level can't be a
    // value stored in each logger.
    Cvar::SetValue("logs.logLevel.test.levelcvar", "debug");
    EXPECT_TRUE(copy.WillLog(Log::Level::DEBUG));
    // The level set in code is written back to the setting too, so both ways of changing it agree
    // and the copy sees it as well.
    logger.SetLevel(Log::Level::WARNING);
    EXPECT_EQ(Cvar::GetValue("logs.logLevel.test.levelcvar"), "warning");
    EXPECT_FALSE(copy.WillLog(Log::Level::NOTICE));
}

TEST_F(LogTest, PrefixesAndPlainText) {
    Log::Logger fs("test.fs", "[FS]");
    LogCapture log;
    fs.Warn("could not read %s", "x");
    // Without arguments the text isn't treated as a format. "%%" stays two characters, and the
    // "%s" below doesn't look for a value.
    fs.Notice("100%% done");
    Log::Notice("no values: 100%% %s");
    Log::Logger debug("test.debugprefix");
    Cvar::SetValue("logs.logLevel.test.debugprefix", "debug");
    debug.Debug("details %d", 4);
    Log::DispatchNotice("raw %s");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"^3Warn: [FS] could not read x", "[FS] 100%% done",
                                                     "no values: 100%% %s", "^5Debug: details 4", "raw %s"}));
}

TEST_F(LogTest, SuppressesSpam) {
    Log::Logger logger("test.spam");
    LogCapture log;
    // The first nine messages appear unchanged, the tenth carries the notice, and the last two are
    // dropped. All twelve are 100 ms apart, so no pause restarts the count.
    for (int i = 1; i <= 12; ++i) {
        logger.Notice("spam %d", i);
        fakeNow += 100;
    }
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 10u);
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(lines[i - 1], Str::Format("spam %d", i));
    EXPECT_EQ(lines[9], "spam 10 [further messages like this will be suppressed]");
    // Once the limit is reached, a pause no longer helps. The count starts again after a pause
    // only while it is still below the limit, as the pause test shows.
    fakeNow += 60000;
    logger.Notice("spam %d", 13);
    EXPECT_EQ(log.Lines().size(), 10u); // still suppressed a minute later
    // Another logger shares the record: the key is the format.
    Log::Logger other("test.spam2");
    // Suppression is tied to the format string and not to the logger, so the same format from a
    // new logger is dropped at once.
    other.Notice("spam %d", 14);
    EXPECT_EQ(log.Lines().size(), 10u);
    // A copy without suppression always shows.
    logger.WithoutSuppression().Notice("spam %d", 15);
    EXPECT_EQ(log.Lines().back(), "spam 15");
}

// The clock's readings wrap after 24.8 days of running: spam on both sides
// of the wrap is one run, and a pause after it still starts the count again.
TEST_F(LogTest, SuppressionCountsAcrossTheClocksWrap) {
    // Signed overflow is undefined in C++, so the sum is done unsigned and converted back, which
    // gives the wrapped reading.
    auto advance = [](int ms) { fakeNow = static_cast<int>(static_cast<uint32_t>(fakeNow) + static_cast<uint32_t>(ms)); };
    // The messages are 100 ms apart. The sixth comes exactly at the largest value and the seventh
    // after the wrap, so the limit of ten is reached on the far side.
    fakeNow = INT32_MAX - 500;
    Log::Logger logger("test.wrap");
    LogCapture log;
    for (int i = 1; i <= 12; ++i) {
        logger.Notice("wrap %d", i);
        advance(100);
    }
    ASSERT_EQ(log.Lines().size(), 10u);
    EXPECT_EQ(log.Lines().back(), "wrap 10 [further messages like this will be suppressed]");
    Log::Logger paused("test.wrap.pause");
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 9; ++i) paused.Notice("wrap pause %d", i);
        advance(2001);
    }
    // Ten lines came from the first logger. Both rounds of nine add 18, which shows that the pause
    // was recognised with negative clock readings.
    EXPECT_EQ(log.Lines().size(), 28u);
    fakeNow = 0;
}

// Nine messages stay one below the limit, and 2001 ms are enough to forget them. If the count
// carried on, the second round would show its first message with the notice and lose the other
// eight.
TEST_F(LogTest, APauseStartsTheCountAgain) {
    Log::Logger logger("test.pause");
    LogCapture log;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 9; ++i) logger.Notice("pause %d", i);
        fakeNow += 2001;
    }
    EXPECT_EQ(log.Lines().size(), 18u);
}

TEST_F(LogTest, SuppressionSettings) {
    Log::Logger logger("test.settings");
    // Debug messages have to pass the level, or the block with 30 of them would test the level and
    // not the spam filter.
    Cvar::SetValue("logs.logLevel.test.settings", "debug");
    {
        LogCapture log;
        Cvar::SetValue("logs.suppression.count", "1");
        for (int i = 0; i < 3; ++i) logger.Notice("count one");
        // With a limit of 1 the first message is also the last one shown, and it appears without
        // the notice about further messages.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"count one"});
    }
    {
        LogCapture log;
        // The limit is still 1 here, yet all 30 appear: debug messages aren't filtered for spam.
        for (int i = 0; i < 30; ++i) logger.Debug("debug spam");
        EXPECT_EQ(log.Lines().size(), 30u);
    }
    {
        LogCapture log;
        Cvar::SetValue("logs.suppression.enabled", "off");
        // This format was suppressed by the first block, so three lines show that the switch
        // overrides an existing record.
        for (int i = 0; i < 3; ++i) logger.Notice("count one");
        EXPECT_EQ(log.Lines().size(), 3u);
        Cvar::SetValue("logs.suppression.enabled", "on");
    }
    {
        // Shrinking the buffer forgets what the dropped records held.
        LogCapture log;
        Cvar::SetValue("logs.suppression.bufferSize", "1");
        logger.Notice("shrink A");
        logger.Notice("shrink A"); // suppressed: limit 1
        Cvar::SetValue("logs.suppression.bufferSize", "2");
        logger.Notice("shrink B"); // takes the fresh second record
        Cvar::SetValue("logs.suppression.bufferSize", "1");
        logger.Notice("shrink B"); // its record was dropped: shown again
        logger.Notice("shrink A"); // A's record now holds B: shown again
        // Five messages give four lines. The second "shrink A" is the one that finds its own
        // record still in place.
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"shrink A", "shrink B", "shrink B", "shrink A"}));
    }
}

TEST_F(LogTest, DispatchHonoursTheMask) {
    LogCapture log;
    testing::internal::CaptureStderr();
    // The mask has one bit for each target: 1 for the console, 2 for the terminal and 4 for the
    // file. 5 is 1 + 4, which the capture sees, and 2 reaches standard error alone.
    Log::DispatchToTargets({"to console and file"}, 5);
    Log::DispatchToTargets({"to terminal only"}, 2);
    std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"to console and file"});
    EXPECT_EQ(terminal, "to terminal only\n");
    // The terminal stand-in strips colour codes.
    testing::internal::CaptureStderr();
    // The colour code "^3" disappears and "^^" stands for a single '^', so that a terminal shows
    // plain text.
    Log::DispatchToTargets({"^3Warn: ^^x"}, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warn: ^x\n");
}

// A target that only accepts once told to, to see the pending list.
struct Gate : Log::Target {
    bool open = false;
    std::vector<std::string> got;
    bool Process(const std::vector<Log::Event>& events) override {
        // Returning false refuses the events, and the log then keeps them for this target and
        // offers them again with the next dispatch.
        if (!open) return false;
        for (const auto& e : events) got.push_back(e.text);
        return true;
    }
};

TEST(LogTargets, PendingEventsWaitUpToTheLimit) {
    // Runs in the child process of the exit test. The registered pointer refers to a local object,
    // and _exit ends the child before that object goes away. The other tests' process never sees
    // the registration.
    auto scenario = [] {
        Gate gate;
        Log::RegisterTarget(Log::GRAPHICAL, &gate);
        for (int i = 0; i < 3; ++i) Log::DispatchToTargets({Str::Format("early %d", i)}, 1);
        gate.open = true;
        // One more event is enough to deliver the waiting ones. They come first, so the target
        // sees the messages in the order they were logged.
        Log::DispatchToTargets({"late"}, 1);
        bool inOrder = gate.got == std::vector<std::string>{"early 0", "early 1", "early 2", "late"};
        gate.open = false;
        gate.got.clear();
        // "flood 0" to "flood 511" fill the list. "flood 512" empties it and is lost as well, so
        // the list starts again with "flood 513". That leaves 87 events, and "after" makes it 88.
        for (int i = 0; i < 600; ++i) Log::DispatchToTargets({Str::Format("flood %d", i)}, 1);
        gate.open = true;
        Log::DispatchToTargets({"after"}, 1);
        // 512 waited, the 513th discarded them all: the list restarted.
        bool restarted = gate.got.size() == 600u - 513u + 1u && gate.got.front() == "flood 513";
        _exit(inOrder && restarted ? 0 : 1);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

// At file level because an exit handler takes no arguments and still has to reach it.
Gate exitGate;
// Runs while the process is exiting. Both ways of logging have to return without delivering or
// waiting. The status then tells whether the target got anything.
void LogDuringExit() {
    Log::Notice("during exit");
    Log::DispatchToTargets({"during exit"}, 7);
    _exit(exitGate.got.empty() ? 0 : 1);
}

TEST(LogTargets, NothingIsQueuedOnceExiting) {
    auto scenario = [] {
        Log::RegisterTarget(Log::GRAPHICAL, &exitGate);
        // The gate is open, so an event would be accepted at once. An empty list means that
        // nothing was dispatched, not that it was refused.
        exitGate.open = true;
        std::atexit(&LogDuringExit);
        // The exit asks for status 3, but the handler ends the process with its own. An expected
        // status of 0 therefore also proves that the handler ran.
        Sys::Exit(3);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

using TestSupport::ReadWholeFile;

// Makes a new directory for each call, so the log tests don't share files. The returned string
// owns a copy of the name, since the array is local.
std::string TempDir() {
    char tmpl[] = "/tmp/orvane-log-XXXXXX";
    return mkdtemp(tmpl);
}

TEST(LogFile, HoldsEverythingFromTheFirstLine) {
    // Neither "home" nor "sub" exists yet, and the file name below adds "logs", so opening the
    // file has to create the directories on its path.
    std::string home = TempDir() + "/home/sub";
    auto scenario = [&] {
        for (int i = 0; i < 3; ++i) Log::Notice("before open %d", i);
        Cvar::SetValue("logs.logFile.filename", "logs/orvane.log");
        Log::OpenLogFile(home);
        Log::Notice("after open");
        Log::Notice("line ends in a newline\n");
        Log::Notice("last");
        // The lines may still sit in the stream's buffer. Flushing all streams puts them on disk
        // before the file is read back.
        fflush(nullptr);
        std::string text = ReadWholeFile(home + "/logs/orvane.log");
        size_t b0 = text.find("before open 0\n"), b2 = text.find("before open 2\n"), after = text.find("after open\n");
        // npos is the largest value, so a missing "after open" would pass the order check. It
        // needs the separate test at the end.
        bool order = b0 != std::string::npos && b0 < b2 && b2 < after && after != std::string::npos;
        // Every event gets its own newline, so one that ends in a newline
        // leaves an empty line after it.
        bool emptyLine = text.find("line ends in a newline\n\nlast\n") != std::string::npos;
        struct stat st;
        bool ownerOnly = stat((home + "/logs/orvane.log").c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
        // Each failed check has its own status, so the exit code in the test's report names the
        // one that failed.
        _exit(!order ? 1 : !emptyLine ? 2 : !ownerOnly ? 3 : 0);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

TEST(LogFile, OverwriteOrAppendAndActive) {
    std::string home = TempDir();
    std::ofstream(home + "/orvane.log") << "old content\n";
    // This has to run before the overwriting scenario, which destroys the old content. Its
    // settings change in the child process only, so the second child starts from the defaults
    // again.
    auto append = [&] {
        Cvar::SetValue("logs.logFile.overwrite", "off");
        Log::OpenLogFile(home);
        Log::Notice("appended");
        // The file stays open while logging is switched off. Messages in between are skipped and
        // not saved up for later.
        Cvar::SetValue("logs.logFile.active", "off");
        Log::Notice("not written");
        Cvar::SetValue("logs.logFile.active", "on");
        Log::Notice("written again");
        fflush(nullptr);
        std::string text = ReadWholeFile(home + "/orvane.log");
        bool kept = text.compare(0, 12, "old content\n") == 0;
        bool appended = text.find("appended\n") != std::string::npos;
        bool skipped = text.find("not written") == std::string::npos;
        bool resumed = text.find("written again\n") != std::string::npos;
        _exit(kept && appended && skipped && resumed ? 0 : 1);
    };
    EXPECT_EXIT(append(), ::testing::ExitedWithCode(0), "");
    auto overwrite = [&] {
        // No setting is changed here, so this also checks that replacing the old file is the
        // default.
        Log::OpenLogFile(home);
        Log::Notice("fresh");
        fflush(nullptr);
        std::string text = ReadWholeFile(home + "/orvane.log");
        _exit(text.find("old content") == std::string::npos && text.find("fresh\n") != std::string::npos ? 0 : 1);
    };
    EXPECT_EXIT(overwrite(), ::testing::ExitedWithCode(0), "");
}

TEST(LogFile, HoldsNothingThatCouldDriveATerminal) {
    std::string home = TempDir();
    // Terminal sequences are removed whole, not just their escape byte, and so are single control
    // characters apart from the tab. Some literals are split because a hex escape would otherwise
    // take in the following letter or digit.
    struct Case {
        const char* logged;
        const char* written;
    } cases[] = {
        {"red \x1b[31mtext\x1b[0m", "red text"},
        {"title \x1b]0;owned\x07" "done", "title done"},
        {"bell\x07 back\x08 cr\r free", "bell back cr free"},
        // Colour codes are plain text: the file keeps them as they were logged.
        {"^1colour ^*stays\tand tabs ^^too", "^1colour ^*stays\tand tabs ^^too"},
        {"^3Warn: ^x0f0Using OpenGL 3.x context", "^3Warn: ^x0f0Using OpenGL 3.x context"},
        {"c1 \xc2\x9b" "2Jgone", "c1 gone"},
    };
    auto scenario = [&] {
        Log::OpenLogFile(home);
        for (const Case& c : cases) Log::Notice("%s", c.logged);
        fflush(nullptr);
        std::string text = ReadWholeFile(home + "/orvane.log");
        int failed = 0;
        for (const Case& c : cases) {
            // Counting before the check makes the status the case's number starting from 1, so
            // that 0 keeps meaning success.
            ++failed;
            if (text.find(std::string(c.written) + "\n") == std::string::npos) _exit(failed);
        }
        // The texts above could match while a control byte remains elsewhere in the file, so the
        // whole file is searched for the escape and bell characters.
        _exit(text.find('\x1b') == std::string::npos && text.find('\x07') == std::string::npos ? 0 : 99);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

TEST(LogFile, BadNamesAndUnopenableFilesAreFatal) {
    std::string home = TempDir();
    auto escape = [&] {
        // A name that leads out of the home directory is refused as an invalid path, before any
        // file is opened.
        Cvar::SetValue("logs.logFile.filename", "../escape.log");
        Log::OpenLogFile(home);
    };
    EXPECT_EXIT(escape(), ::testing::ExitedWithCode(1), "Could not open log file ../escape.log: invalid path");
    // No directory can be created below /proc, not even by root, so this fails whoever runs the
    // tests.
    EXPECT_EXIT(Log::OpenLogFile("/proc/no/such/dir"), ::testing::ExitedWithCode(1), "Could not open log file orvane.log");
}

// Runs `logging` in a child that is then killed with SIGKILL, the way a crash
// or an impatient user ends the process; returns what its log file holds.
std::string LogFileAfterKill(void (*logging)()) {
    std::string home = TempDir();
    // Through this pipe the child reports that its logging is done. Killing it after a fixed delay
    // could come too early.
    int ready[2];
    if (pipe(ready) != 0) return "pipe failed";
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        Log::OpenLogFile(home);
        logging();
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        // The child stays alive without returning. A normal exit would flush the stream and hide a
        // missing flush.
        for (;;) pause();
    }
    // The parent has to close its own writing end. Otherwise the read below would wait forever if
    // the child died without sending its byte.
    close(ready[1]);
    char byte = 0;
    ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    // SIGKILL can't be caught, so no handler and no exit code gets the chance to write out
    // buffered lines.
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so the file can't change while it is read, and no
    // zombie process is left.
    waitpid(child, &status, 0);
    if (got != 1) return "child failed";
    return ReadWholeFile(home + "/orvane.log");
}

// Far more than one stdio buffer of lines.
void LogManyLines() {
    // The lines share one format: the child may, the spam filter may not, cut them.
    Cvar::SetValue("logs.suppression.enabled", "off");
    // Each line is 57 characters and a newline, so 300 of them come to 17400 bytes. The last ones
    // would still be in the buffer if nothing flushed them.
    for (int i = 0; i < 300; ++i) Log::Notice("line %03d of the log, long enough to fill a buffer quickly", i);
}

TEST(LogFile, WhatWasLoggedSurvivesAKill) {
    struct Case {
        const char* name;
        void (*logging)();
        const char* lastLine;
    } cases[] = {
        {"flushed by the frame", [] { LogManyLines(); Log::FlushLogFile(); },
         "line 299 of the log, long enough to fill a buffer quickly\n"},
        {"flushed by a warning", [] { LogManyLines(); Log::Warn("something went wrong"); },
         "^3Warn: something went wrong\n"},
    };
    for (const Case& c : cases) {
        std::string text = LogFileAfterKill(c.logging);
        EXPECT_NE(std::string::npos, text.find("line 000 of the log")) << c.name;
        // Without this check a shorter file would make the subtraction below wrap around, and
        // substr would throw.
        ASSERT_GE(text.size(), strlen(c.lastLine)) << c.name;
        // The last line has to be the very end of the file, complete with its newline, so nothing
        // was held back or cut.
        EXPECT_EQ(c.lastLine, text.substr(text.size() - strlen(c.lastLine))) << c.name;
    }
}

// "logs.logFile.forceFlush" gives the stream line buffering in a buffer of
// its size; a null buffer would leave the size to the C library.
TEST(LogFile, ForceFlushBuffersLinesInItsOwnBuffer) {
    auto scenario = [](const char* forceFlush) {
        Cvar::SetValue("logs.logFile.forceFlush", forceFlush);
        Log::OpenLogFile(TempDir());
        Log::Notice("a line: a stream without a buffer of its own gets one now");
        FILE* file = Log::LogFileStream();
        if (!file) _exit(2);
        // glibc's own queries tell whether the stream is line buffered and how large its buffer
        // is. Both have to match, since line buffering alone would also hold with a buffer chosen
        // by the library.
        bool ours = __flbf(file) != 0 && __fbufsize(file) == Log::LOG_FILE_BUFFER_SIZE;
        _exit(ours ? 0 : 1);
    };
    EXPECT_EXIT(scenario("on"), ::testing::ExitedWithCode(0), "");
    // With the setting off the probe has to fail. This shows that it tells the two modes apart,
    // and status 2 for a missing stream would fail here too.
    EXPECT_EXIT(scenario("off"), ::testing::ExitedWithCode(1), "");
}

TEST(LogFile, WriteFailuresAreReportedOnceAndNeverThrow) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto scenario = [] {
        LogCapture log;
        // Line buffering makes each message a write of its own. Without it the five short lines
        // would stay in the buffer and no write would fail while the log is captured.
        Cvar::SetValue("logs.logFile.forceFlush", "on");
        Cvar::SetValue("logs.logFile.filename", "full");
        // Together with the file name this opens /dev/full, a device on which every write fails
        // for lack of space.
        Log::OpenLogFile("/dev");
        for (int i = 0; i < 5; ++i) Log::Notice("message %d", i);
        int reports = 0;
        for (const std::string& line : log.Lines())
            if (line.find("Could not write to the log file: No space left on device") != std::string::npos) ++reports;
        // A wrong count is added to 10, so the status shows how many reports there were: 10 for
        // none, 15 for one with each message.
        _exit(reports == 1 ? 0 : 10 + reports);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
