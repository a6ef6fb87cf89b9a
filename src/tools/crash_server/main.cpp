// crash_server: the process the user started, turned into the server; the
// game runs on in its child. It writes a dump file into the crash-dump
// directory for each crash report the game's handler sends over the report
// channel, passes on to the game the termination signals that are sent to
// it, and ends like the game once the game has ended: with its exit status,
// or by its signal.
//
// Usage: crash_server <descriptor> <crash-dump directory> <game pid>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/sys/CrashReport.h"

namespace {

bool ParseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

std::string ReadMaps(int pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/maps";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("(unavailable: ") + std::strerror(errno) + ")\n";
    std::string maps;
    char buf[4096];
    while (maps.size() < Sys::CRASH_DUMP_MAX_MAPS) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        maps.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return maps;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void WriteDump(const std::string& directory, const Sys::CrashReport& report, int pid) {
    long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string text = Sys::FormatCrashDump(report, pid, now, ReadMaps(pid));
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    path += "crash-" + std::to_string(pid) + "-" + std::to_string(now) + ".dmp";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "crash_server: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    bool ok = WriteAll(fd, text);
    if (close(fd) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "crash_server: cannot write %s\n", path.c_str());
        unlink(path.c_str());
        return;
    }
    std::fprintf(stderr, "crash_server: wrote crash dump to %s\n", path.c_str());
}

// Ends this process as the game ended. Without a core file of our own: the
// game's crash is in its dump.
[[noreturn]] void EndLikeTheGame(int status) {
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

enum class Game { RUNNING, ENDED, NOT_OURS };

// The game's state; once ENDED its wait status is in status. A server
// started by hand, whose game is no child of it, cannot wait for it.
Game GameState(int gamePid, int& status) {
    pid_t got;
    while ((got = waitpid(gamePid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (got < 0) return Game::NOT_OURS;
    return got == gamePid ? Game::ENDED : Game::RUNNING;
}

// A termination signal sent to this process by another one (a kill, a
// service manager) was meant for the game. What the terminal sends (^C, a
// hang-up) reaches the game by itself, as it is in our process group.
void PassOnSignals(int signals, int gamePid) {
    signalfd_siginfo info;
    while (read(signals, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        if (info.ssi_signo == SIGCHLD) continue;
        bool sentByAProcess = info.ssi_code <= 0;
        if (sentByAProcess && static_cast<int>(info.ssi_pid) != gamePid) kill(gamePid, static_cast<int>(info.ssi_signo));
    }
}

// One report from the game: a dump, then the answer the handler waits for.
// False once the game's end of the channel is closed.
bool ServeReport(int channel, const std::string& directory, int gamePid) {
    Sys::CrashReport report;
    iovec data{&report, sizeof(report)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(channel, &msg, MSG_CMSG_CLOEXEC);
    if (n == 0) return false;
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (static_cast<size_t>(n) != sizeof(report) || (msg.msg_flags & MSG_TRUNC) ||
        report.magic != Sys::CRASH_REPORT_MAGIC || report.version != Sys::CRASH_REPORT_VERSION) {
        std::fprintf(stderr, "crash_server: ignoring a malformed crash report\n");
        return true;
    }
    // The kernel's word on who sent it, over the game's own.
    int pid = gamePid;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
            pid = cred.pid;
        }
    WriteDump(directory, report, pid);
    char ack = 1;
    send(channel, &ack, 1, MSG_NOSIGNAL);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    long fd = -1, gamePid = 0;
    if (argc != 4 || !ParseNumber(argv[1], fd) || fd < 0 || !ParseNumber(argv[3], gamePid) || gamePid <= 0) {
        std::fprintf(stderr, "Usage: %s <descriptor> <crash-dump directory> <game pid>\n", argc ? argv[0] : "crash_server");
        return 2;
    }
    const std::string directory = argv[2];
    const int game = static_cast<int>(gamePid);
    int channel = static_cast<int>(fd);
    fcntl(channel, F_SETFD, FD_CLOEXEC);

    // The signals to pass on, and the game's end, are read from a descriptor;
    // the game's blocked signals came along through exec, and one sent
    // before it is still pending here.
    sigset_t taken;
    sigemptyset(&taken);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&taken, sig);
    sigprocmask(SIG_SETMASK, &taken, nullptr);
    int signals = signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals < 0) {
        std::fprintf(stderr, "crash_server: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    for (int sig : {SIGPIPE, SIGTTIN, SIGTTOU}) std::signal(sig, SIG_IGN);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        close(devNull);
    }

    bool channelOpen = true;
    int status = 0;
    while (true) {
        // The game's end shows as its child-ended signal; the channel closes
        // on the way there (the game's exit handlers close it).
        pollfd waiting[2] = {{signals, POLLIN, 0}, {channelOpen ? channel : -1, POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (waiting[0].revents) PassOnSignals(signals, game);
        if (channelOpen && waiting[1].revents) channelOpen = ServeReport(channel, directory, game);
        Game state = GameState(game, status);
        if (state == Game::ENDED) EndLikeTheGame(status);
        if (state == Game::NOT_OURS && !channelOpen) return 0;
    }
}
