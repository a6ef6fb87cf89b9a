// crash_server as the game starts it: reports over the socket pair, dumps in
// the directory, malformed packets ignored, the end when the game's end closes.
#include "engine/sys/CrashReport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

// Runs the real crash_server program as a child process and plays the game's part at the other end
// of a socket pair. SetUp starts the server with its descriptor, the dump directory and this
// process's id; a test then sends packets through game_. A test that wants a dump waits for the
// acknowledgement before it reads the directory. Closing game_ is what ends the server, so this
// has to come before waiting for the process, or the wait would not return.
const std::string SERVER = ORVANE_BINARY_DIR "/crash_server";

using TestSupport::ListDir;

class CrashServer : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        // This socket type keeps packet bounds: each send arrives as one message, so a report of
        // the wrong size can be told by its length.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        int on = 1;
        // Makes the kernel attach the sender's credentials to what the server's end receives. It
        // is set before the fork, so it holds for the first packet too.
        ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        // The server must not inherit the game's end. With a copy of its own it would never see
        // that end close, and waitpid would hang.
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        std::string fd = std::to_string(fds[0]), pid = std::to_string(getpid());
        server_ = fork();
        ASSERT_GE(server_, 0);
        if (server_ == 0) {
            execl(SERVER.c_str(), SERVER.c_str(), fd.c_str(), dumps_.Path().c_str(), pid.c_str(), nullptr);
            // Reached when the program could not be started. _exit leaves out the exit handlers
            // copied from the test process.
            _exit(127);
        }
        close(fds[0]);
        game_ = fds[1];
    }
    void TearDown() override {
        // EndGame sets both members to -1, so nothing is closed or waited for twice; after a
        // failed assertion this still cleans up.
        if (game_ >= 0) close(game_);
        if (server_ > 0) waitpid(server_, nullptr, 0);
    }
    // Whether the server confirmed within the handler's time-out.
    bool Acknowledged() {
        pollfd p{game_, POLLIN, 0};
        if (poll(&p, 1, Sys::CRASH_REPORT_ACK_TIMEOUT_MS) <= 0) return false;
        char ack;
        return recv(game_, &ack, 1, 0) == 1;
    }
    // Gives the server's exit code, or -1 if it did not exit normally.
    int EndGame() {
        close(game_);
        game_ = -1;
        int status = 0;
        waitpid(server_, &status, 0);
        server_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TestSupport::TempDir dumps_;
    pid_t server_ = -1;
    int game_ = -1;
};

TEST_F(CrashServer, WritesOneDumpPerReport) {
    Sys::CrashReport report;
    std::memset(&report, 0, sizeof(report));
    report.magic = Sys::CRASH_REPORT_MAGIC;
    report.version = Sys::CRASH_REPORT_VERSION;
    report.signal = 7;
    report.frameCount = 1;
    report.frames[0] = 0xabc;
    ASSERT_EQ(send(game_, &report, sizeof(report), 0), static_cast<ssize_t>(sizeof(report)));
    ASSERT_TRUE(Acknowledged());
    std::vector<std::string> files = ListDir(dumps_.Path());
    ASSERT_EQ(files.size(), 1u);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(files[0].rfind("crash-" + std::to_string(getpid()) + "-", 0), 0u) << files[0];
    std::string dump = TestSupport::ReadWholeFile(dumps_.Join(files[0]));
    EXPECT_NE(dump.find("pid: " + std::to_string(getpid()) + "\n"), std::string::npos);
    EXPECT_NE(dump.find("signal: 7\n"), std::string::npos);
    EXPECT_NE(dump.find("#0  0x0000000000000abc"), std::string::npos);
    // Our own memory map, read while we still exist.
    EXPECT_NE(dump.find("[stack]"), std::string::npos);
    EXPECT_EQ(EndGame(), 0);
}

TEST_F(CrashServer, IgnoresMalformedReports) {
    Sys::CrashReport report;
    std::memset(&report, 0, sizeof(report));
    // One flipped bit spoils the magic number while size and version stay right, so this packet
    // can be refused for that alone.
    report.magic = Sys::CRASH_REPORT_MAGIC ^ 1;
    report.version = Sys::CRASH_REPORT_VERSION;
    std::vector<uint8_t> oversized(sizeof(report) + 10, 0);
    ASSERT_GT(send(game_, &report, sizeof(report), 0), 0);
    ASSERT_GT(send(game_, "short", 5, 0), 0);
    ASSERT_GT(send(game_, oversized.data(), oversized.size(), 0), 0);
    // Waiting for the exit first makes the empty directory final: no packet is still being
    // handled.
    EXPECT_EQ(EndGame(), 0);
    EXPECT_TRUE(ListDir(dumps_.Path()).empty());
}

TEST(CrashServerUsage, RefusesBadArguments) {
    // The three cases are no arguments, a descriptor that is no number, and a process id of zero.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"x", "/tmp", "1"}, {"3", "/tmp", "0"}}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<const char*> argv = {SERVER.c_str()};
            for (const std::string& a : args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDERR_FILENO);
            execv(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        // The refusal's code 2 differs from 127, which would mean that the program did not start.
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

} // namespace
