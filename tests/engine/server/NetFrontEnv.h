// A server with its UDP socket on 127.0.0.1 (a port of the system's choice,
// no IPv6, no LAN group, no masters) and probe clients talking to it.
#pragma once

#include <memory>

#include "engine/network/net.h"
#include "engine/server/ServerTestEnv.h"
#include "support/Probe.h"
#include "support/ServerPackets.h"

namespace ServerTest {

class NetFrontEnv : public ServerEnv {
protected:
    void SetUp() override {
        ServerEnv::SetUp();
        Cvar_SetString("net_enabled", "9");
        Cvar_RegisterLegacy("net_ip", "0.0.0.0", CVAR_LATCH);
        Cvar_SetString("net_ip", "127.0.0.1");
        Cvar_RegisterLegacy("net_port", "27960", CVAR_LATCH);
        Cvar_SetString("net_port", "0");
        Cvar_RegisterLegacy("com_speeds", "0", 0);
        Cvar::SetValueForce("server.private", "3");
        StartMap();
        port = Cvar_IntegerValue("net_currentPort");
        ASSERT_GT(port, 0);
        // The probes read player states with the table the game gave the server.
        MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, MSG_PlayerStateFields(PS_TABLE_SERVER),
                                    MSG_PlayerStateSize(PS_TABLE_SERVER));
    }
    void TearDown() override {
        probes.clear();
        MSG_ClearPlayerStateTable(PS_TABLE_CLIENT);
        ServerEnv::TearDown();
        // Fixtures lower it to test the answers; other suites expect the default.
        Cvar::SetValueForce("server.private", "3");
        Cvar_SetString("net_enabled", "0");
        NET_Configure(true);
    }

    struct Peer {
        std::unique_ptr<Probe::UdpLink> link;
        std::unique_ptr<Probe::Client> client;
    };

    // A probe with a link of its own; its qport is 1000 + its index.
    Probe::Client& NewProbe() {
        auto peer = std::make_unique<Peer>();
        peer->link = std::make_unique<Probe::UdpLink>(port);
        Probe::UdpLink* link = peer->link.get();
        peer->client = std::make_unique<Probe::Client>([link](const Probe::Bytes& p) { link->Send(p); },
                                                       1000 + static_cast<int>(probes.size()));
        probes.push_back(std::move(peer));
        return *probes.back()->client;
    }

    // Hands every datagram waiting at the server to it, then every answer to
    // its probe.
    void Pump() {
        TestSupport::DeliverServerPackets();
        for (auto& peer : probes)
            for (const Probe::Bytes& packet : peer->link->Receive()) peer->client->Receive(packet);
    }

    // Server frames of 25 ms with the exchanges between them.
    void Frames(int count) {
        for (int i = 0; i < count; i++) {
            Pump();
            clock.now += 25;
            SV_Frame(25);
            Pump();
        }
    }

    // Answers of a probe after one exchange.
    std::vector<std::string> Ask(Probe::Client& probe, const std::string& text) {
        size_t before = probe.OutOfBandAnswers().size();
        probe.SendText(text);
        Pump();
        Pump();
        const auto& all = probe.OutOfBandAnswers();
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }

    // A probe through the handshake to its game state, not in the world.
    Probe::Client& WithGameState(const std::string& userinfo = "\\name\\probe") {
        Probe::Client& probe = NewProbe();
        probe.StartConnect(userinfo);
        for (int i = 0; i < 20 && !probe.HasGameState(); i++) {
            Pump();
            if (probe.Connected()) probe.SendMessage({});
            Frames(1);
        }
        return probe;
    }

    // A probe through the handshake, its game state and into the world.
    Probe::Client& Joined(const std::string& userinfo = "\\name\\probe") {
        Probe::Client& probe = WithGameState(userinfo);
        usercmd_t cmd{};
        cmd.serverTime = sv.time;
        probe.SendMessage({cmd});
        Frames(2);
        return probe;
    }

    int port = 0;
    std::vector<std::unique_ptr<Peer>> probes;
};

} // namespace ServerTest
