// The single-instance socket name, the checks of its directory and peers,
// and the reading of one forwarded connection.
#include "engine/sys/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "engine/core/Command.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

TEST(SingletonSocketPath, NamesTheDigestOfTheHome) {
    // MD5("") and MD5("abc"), upper-case.
    EXPECT_EQ(Sys::SingletonSocketPath("", ""), "/tmp/.korvessa-D41D8CD98F00B204E9800998ECF8427E/socket");
    // The second argument goes between the fixed name and the digest, so the same home gets a
    // different directory with another suffix.
    EXPECT_EQ(Sys::SingletonSocketPath("abc", "-test"),
              "/tmp/.korvessa-test-900150983CD24FB0D6963F7D28E17F72/socket");
    EXPECT_NE(Sys::SingletonSocketPath("/home/a", ""), Sys::SingletonSocketPath("/home/b", ""));
}

TEST(SingletonDirectory, OnlyAPrivateDirectoryOfOurOwnPasses) {
    TestSupport::TempDir dir;
    dir.MakeDir("private");
    chmod(dir.Join("private").c_str(), 0700);
    dir.MakeDir("open");
    chmod(dir.Join("open").c_str(), 0755);
    dir.WriteFile("file", "x");
    // Has the mode of the private directory, so only its file type can fail it.
    chmod(dir.Join("file").c_str(), 0700);
    dir.Symlink(dir.Join("private"), "link");
    // A trailing slash makes the system follow a link, so "link/" is recognised only if the slash
    // is taken off before the check, while "private/" must still pass.
    struct Case {
        const char* name;
        bool ok;
        const char* why;
    } cases[] = {
        {"private", true, ""},
        {"private/", true, ""},
        {"open", false, "its mode is 755, not 700"},
        {"file", false, "it is not a directory"},
        {"link", false, "it is a symbolic link"},
        {"link/", false, "it is a symbolic link"},
        {"missing", false, "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(Sys::IsPrivateDirectory(dir.Join(c.name), why), c.ok) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    // The root directory belongs to root, so this case needs a run as another user.
    if (geteuid() != 0) {
        std::string why;
        EXPECT_FALSE(Sys::IsPrivateDirectory("/", why));
        EXPECT_EQ(why, "it belongs to another user");
    }
}

TEST(SingletonPeer, SameUserOnBothEnds) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(Sys::PeerIsSameUser(fds[0]));
    EXPECT_TRUE(Sys::PeerIsSameUser(fds[1]));
    close(fds[0]);
    close(fds[1]);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_FALSE(Sys::PeerIsSameUser(pipeFds[0])) << "not a socket: no credentials, no trust";
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// Filled when the command buffer is executed, not when text arrives, so a test clears it first and
// executes the buffer before comparing.
std::vector<std::string> forwarded;
class ForwardedCmd : public Cmd::StaticCmd {
public:
    ForwardedCmd() : StaticCmd("singletontest_cmd", Cmd::CMD_BASE, "records forwarded commands") {}
    void Run(const Cmd::Args& args) const override { forwarded.push_back(args.ConcatArgs(1)); }
};
ForwardedCmd forwardedCmd;

// Writes text into one end of a socket pair from a thread and reads the
// other end as the listener would.
void Forward(const std::string& text) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Writing needs its own thread because a text larger than the socket's buffer blocks until the
    // other end is read. Closing the end afterwards tells the reader that the text is over.
    std::thread writer([&] {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
    });
    Sys::ReadSingletonConnection(fds[0]);
    // The reading end stays open until the writer is done; closing it earlier could raise SIGPIPE
    // in a write.
    writer.join();
    close(fds[0]);
}

TEST(SingletonConnection, BuffersTheTextInArrivalOrder) {
    forwarded.clear();
    // Three read sizes long, so the command cannot arrive in one read and has to be joined. It
    // also ends its connection without a newline, and "two" must still become a separate command.
    std::string longArg(3 * Sys::SINGLETON_READ_SIZE, 'a');
    Forward("singletontest_cmd one\nsingletontest_cmd " + longArg);
    Forward("singletontest_cmd two");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(forwarded, (std::vector<std::string>{"one", longArg, "two"}));
}

TEST(SingletonConnection, RefusesTextBeyondTheBound) {
    forwarded.clear();
    LogCapture log;
    // The 22 characters before the filler push the text over the bound. Not even the part within
    // the bound may be executed.
    Forward("singletontest_cmd big " + std::string(Sys::MAX_FORWARDED_COMMANDS, 'b'));
    EXPECT_TRUE(log.Has("forwarded commands longer than")) << log.Text();
    Cmd::ExecuteCommandBuffer();
    EXPECT_TRUE(forwarded.empty());
}

} // namespace
