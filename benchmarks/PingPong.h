// The bare-socket baseline of the message-layer benchmarks: a SOCK_SEQPACKET
// ping-pong of one datagram between this process and an echo process, forked
// or, like a game module, a program started of its own.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PingPong {

constexpr const char* ECHO_ARGUMENT = "--seqpacket-echo";

inline void Echo(int fd) {
    char buf[64];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0)
        if (send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
}

// A program started as the echo process of an exec'd ping-pong echoes and
// ends here, before the benchmark library sees its arguments.
inline void EchoIfAsked(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], ECHO_ARGUMENT) != 0) return;
    Echo(std::atoi(argv[2]));
    _exit(0);
}

enum class EchoProcess { FORKED, STARTED };

} // namespace PingPong

// perIteration round trips of size bytes (at most 64) per benchmark
// iteration. A started echo process is this program again, as a game
// module is a program of its own: switching to it cost 0.85 us more per
// round trip than to a forked copy on the machine we measured.
inline void RawSeqpacketPingPong(benchmark::State& state, size_t size, int perIteration,
                                 PingPong::EchoProcess echo = PingPong::EchoProcess::FORKED) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (echo == PingPong::EchoProcess::STARTED) {
            fcntl(fds[1], F_SETFD, 0);
            std::string fd = std::to_string(fds[1]);
            execl("/proc/self/exe", "seqpacket-echo", PingPong::ECHO_ARGUMENT, fd.c_str(), static_cast<char*>(nullptr));
            _exit(1);
        }
        PingPong::Echo(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    char ping[64] = {}, pong[64];
    for (auto _ : state) {
        for (int i = 0; i < perIteration; i++) {
            send(fds[0], ping, size, MSG_NOSIGNAL);
            benchmark::DoNotOptimize(recv(fds[0], pong, sizeof(pong), 0));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * perIteration);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
}
