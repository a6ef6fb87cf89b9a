// Fuzzes the network layer's SOCKS 5 client and the relay header of the
// datagrams it then receives, against a SOCKS server and a relay played on
// 127.0.0.1. Byte 0: bit 0 has the engine authenticate. Then three replies
// of the server (each a length byte and its bytes) to the greeting, the
// authentication and the relay request; a relay address in the last reply
// is always made this harness's own relay socket, so the engine only ever
// knows loopback addresses. The rest is datagrams (a 16-bit length and its
// bytes) sent from the relay to the engine's socket and read back. Nothing
// may crash, hang, or take a malformed relay header for a packet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Cvar.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"

namespace {

int Loopback(int type, sockaddr_in& address) {
    int fd = socket(AF_INET, type, 0);
    if (fd == -1) std::abort();
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) std::abort();
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

struct Fixture {
    sockaddr_in control{}, relay{};
    int listener = -1, relaySocket = -1;
    int wake[2] = {-1, -1};
    Fixture() {
        if (pipe(wake) != 0) std::abort();
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        listener = Loopback(SOCK_STREAM, control);
        if (listen(listener, 4) != 0) std::abort();
        relaySocket = Loopback(SOCK_DGRAM, relay);
        Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
        Cvar_RegisterLegacy("net_enabled", "1", 0);
        Cvar::SetValueForce("net_enabled", "1");
        Cvar_RegisterLegacy("net_ip", "0.0.0.0", CVAR_LATCH);
        Cvar::SetValueForce("net_ip", "127.0.0.1");
        Cvar_RegisterLegacy("net_socksEnabled", "0", CVAR_LATCH);
        Cvar::SetValueForce("net_socksEnabled", "1");
        Cvar_RegisterLegacy("net_socksServer", "", CVAR_LATCH);
        Cvar::SetValueForce("net_socksServer", "127.0.0.1");
        Cvar_RegisterLegacy("net_socksPort", "1080", CVAR_LATCH);
        Cvar::SetValueForce("net_socksPort", std::to_string(ntohs(control.sin_port)));
        Cvar_RegisterLegacy("net_socksUsername", "", CVAR_LATCH);
        Cvar_RegisterLegacy("net_socksPassword", "", CVAR_LATCH);
    }
};

// The server's side: each connection gets the replies, each sent after a
// request came; an empty reply closes the connection at once (the engine
// would otherwise wait for an answer while this side waits for a request).
// A reconfiguration may connect more than once. Nothing here waits on a
// clock: the loop ends when the wake pipe is written.
void Serve(int listener, int wake, std::vector<std::string> replies) {
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 1) continue;
        if (p[1].revents) return;
        int conn = accept(listener, nullptr, nullptr);
        if (conn == -1) continue;
        uint8_t request[512];
        bool woken = false;
        for (const std::string& reply : replies) {
            if (reply.empty()) break;
            // A negotiation the engine took keeps its connection open and
            // sends nothing more: the wake pipe ends the wait.
            pollfd q[2] = {{conn, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(q, 2, -1) < 1 || q[1].revents) {
                woken = true;
                break;
            }
            if (recv(conn, request, sizeof(request), 0) <= 0) break;
            if (send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
        }
        // The engine closes a failed negotiation; a good one stays open.
        shutdown(conn, SHUT_WR);
        close(conn);
        if (woken) return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 1) return 0;
    Cvar::SetValueForce("net_socksUsername", (data[0] & 1) ? "user" : "");
    Cvar::SetValueForce("net_socksPassword", (data[0] & 1) ? "secret" : "");
    size_t pos = 1;
    std::vector<std::string> replies;
    for (int i = 0; i < 3 && pos < size; i++) {
        size_t length = std::min<size_t>(data[pos], size - pos - 1);
        replies.emplace_back(reinterpret_cast<const char*>(data) + pos + 1, length);
        pos += 1 + length;
    }
    // Only ever this harness's relay.
    for (std::string& reply : replies) {
        if (reply.size() < 10 || static_cast<uint8_t>(reply[1]) != 0 || &reply != &replies.back()) continue;
        std::memcpy(&reply[4], &fixture->relay.sin_addr, 4);
        std::memcpy(&reply[8], &fixture->relay.sin_port, 2);
    }
    std::thread server(Serve, fixture->listener, fixture->wake[0], replies);
    NET_Configure(false);
    NET_Configure(true);
    char byte = 0;
    if (write(fixture->wake[1], &byte, 1) != 1) std::abort();
    server.join();
    if (read(fixture->wake[0], &byte, 1) != 1) std::abort();

    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    engine.sin_port = htons(static_cast<uint16_t>(Cvar_IntegerValue("net_currentPort")));
    int sent = 0;
    while (engine.sin_port && pos + 2 <= size && sent < 8) {
        size_t length = std::min<size_t>(data[pos] | data[pos + 1] << 8, size - pos - 2);
        pos += 2;
        sendto(fixture->relaySocket, data + pos, length, 0, reinterpret_cast<sockaddr*>(&engine), sizeof(engine));
        pos += length;
        sent++;
    }
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    netadr_t from{};
    // Datagrams on loopback arrive at once; a few reads take what was sent.
    for (int i = 0; i < 2 * sent + 2; i++) {
        if (!NET_GetPacket(&from, &msg)) continue;
        if (msg.length < 0 || msg.length >= msg.maxsize) std::abort();
    }
    NET_Configure(false);
    return 0;
}
