// The probe as a program, for testing a running server from outside over
// UDP on 127.0.0.1:
//   probe PORT text TEXT...           sends the texts in order and prints the
//                                     answers ("answer: ...") once the first
//                                     one arrives: a query the server leaves
//                                     unanswered goes before one it answers
//   probe PORT play NAME SECONDS [SNAPSHOTS]
//                                     connects, sends a move every 25 ms and
//                                     prints what it got, once SNAPSHOTS
//                                     snapshots arrived (or SECONDS passed)
// Every wait is bounded (generously: a loaded machine answers late); the
// exit status is 0 when an answer (text) or a game state (play) arrived.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "PlayerState.h"
#include "support/Probe.h"

namespace {

using Clock = std::chrono::steady_clock;

void PrintLines(const char* label, const std::string& text) {
    std::printf("%s: ", label);
    for (char c : text) std::putchar(c == '\n' ? '|' : c);
    std::putchar('\n');
}

int Usage() {
    std::fprintf(stderr, "usage: probe PORT text TEXT | probe PORT play NAME SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    int port = std::atoi(argv[1]);
    std::string mode = argv[2];
    // The static Huffman code is built before any wait is timed.
    MSG_InitHuffman();
    Probe::UdpLink link(port);
    Probe::Client client([&](const Probe::Bytes& p) { link.Send(p); }, 1 + static_cast<int>(link.Port() % 65000));
    auto pump = [&] {
        for (const Probe::Bytes& packet : link.Receive()) client.Receive(packet);
    };

    if (mode == "text") {
        for (int i = 3; i < argc; ++i) client.SendText(argv[i]);
        // The server answers in the order it was asked: by the first answer,
        // whatever it would have said to an earlier query has come.
        auto end = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < end && client.OutOfBandAnswers().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pump();
        }
        for (const std::string& a : client.OutOfBandAnswers()) PrintLines("answer", a);
        return client.OutOfBandAnswers().empty() ? 1 : 0;
    }
    if (mode != "play" || argc < 5) return Usage();
    // The client reads player states with the server's table, which this
    // program does not know; it installs the test game's.
    std::vector<netField_t> fields;
    for (const auto& f : TestGame::PlayerStateFields())
        fields.push_back({std::get<2>(f), std::get<1>(f), std::get<0>(f), 0});
    MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, fields, sizeof(TestGame::PlayerState));
    client.StartConnect(std::string("\\name\\") + argv[3]);
    int seconds = std::min(std::max(std::atoi(argv[4]), 1), 240);
    int wantedSnapshots = argc > 5 ? std::atoi(argv[5]) : 0;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    auto nextResend = Clock::now() + std::chrono::milliseconds(1000);
    int serverTime = 0;
    while (Clock::now() < end && !(wantedSnapshots > 0 && client.SnapshotCount() >= wantedSnapshots)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        pump();
        if (!client.Connected()) {
            if (Clock::now() >= nextResend) {
                client.StartConnect(std::string("\\name\\") + argv[3]);
                nextResend = Clock::now() + std::chrono::milliseconds(1000);
            }
            continue;
        }
        usercmd_t cmd{};
        serverTime = std::max(serverTime + 25, client.Latest().serverTime);
        cmd.serverTime = serverTime;
        cmd.forwardmove = 64;
        client.SendMessage({cmd});
    }
    for (const std::string& a : client.OutOfBandAnswers()) PrintLines("answer", a);
    std::printf("gamestate: %s\n", client.HasGameState() ? "yes" : "no");
    std::printf("client number: %d\n", client.ClientNum());
    std::printf("snapshots: %d\n", client.SnapshotCount());
    std::printf("bad deltas: %d\n", client.BadDeltas());
    for (const std::string& c : client.ServerCommands()) PrintLines("command", c);
    return client.HasGameState() ? 0 : 1;
}
