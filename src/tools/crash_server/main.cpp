// crash_server: started by the game with the server end of its report
// channel; writes a dump file into the crash-dump directory for each crash
// report the game's handler sends, and ends when the game's end of the
// channel closes (the game has ended, crashed or not).
//
// Usage: crash_server <descriptor> <crash-dump directory> <game pid>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

} // namespace

int main(int argc, char** argv) {
    long fd = -1, gamePid = 0;
    if (argc != 4 || !ParseNumber(argv[1], fd) || fd < 0 || !ParseNumber(argv[3], gamePid) || gamePid <= 0) {
        std::fprintf(stderr, "Usage: %s <descriptor> <crash-dump directory> <game pid>\n", argc ? argv[0] : "crash_server");
        return 2;
    }
    const std::string directory = argv[2];
    int channel = static_cast<int>(fd);
    fcntl(channel, F_SETFD, FD_CLOEXEC);

    // The game's blocked termination signals came along through exec; a ^C
    // meant for the game must not take the dump writer down with it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) std::signal(sig, SIG_IGN);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        close(devNull);
    }

    while (true) {
        pollfd waiting{channel, POLLIN, 0};
        if (poll(&waiting, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        Sys::CrashReport report;
        iovec data{&report, sizeof(report)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &data;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(channel, &msg, MSG_CMSG_CLOEXEC);
        if (n == 0) return 0; // the game is gone
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return 1;
        }
        if (static_cast<size_t>(n) != sizeof(report) || (msg.msg_flags & MSG_TRUNC) ||
            report.magic != Sys::CRASH_REPORT_MAGIC || report.version != Sys::CRASH_REPORT_VERSION) {
            std::fprintf(stderr, "crash_server: ignoring a malformed crash report\n");
            continue;
        }
        // The kernel's word on who sent it, over the game's own.
        int pid = static_cast<int>(gamePid);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
                pid = cred.pid;
            }
        WriteDump(directory, report, pid);
        char ack = 1;
        send(channel, &ack, 1, MSG_NOSIGNAL);
    }
}
