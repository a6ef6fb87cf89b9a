// The bare-socket baseline of the message-layer benchmarks: a SOCK_SEQPACKET
// ping-pong of one datagram between this process and a forked echo process.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// perIteration round trips of size bytes (at most 64) per benchmark iteration.
inline void RawSeqpacketPingPong(benchmark::State& state, size_t size, int perIteration) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char buf[64];
        ssize_t n;
        while ((n = recv(fds[1], buf, sizeof(buf), 0)) > 0)
            if (send(fds[1], buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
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
