// The client with its UDP socket on 127.0.0.1 (no IPv6, no LAN group, no
// masters) and a scripted server on a socket of its own that the test
// drives packet by packet: out-of-band texts and sequenced server messages.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/client/cl_cgame_view.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/connection/cl_main.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"
#include "support/Drops.h"
#include "support/Probe.h"
#include "support/ServerPackets.h"

namespace ClientTest {

// What the client sent: texts of connectionless packets ("connect" decoded)
// and the bodies of sequenced ones.
struct Received {
    std::vector<std::string> texts;
    std::vector<Probe::Bytes> sequenced;
};

class ScriptedServer {
public:
    explicit ScriptedServer(int clientPort) : link_(clientPort) {}

    int Port() const { return link_.Port(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }

    void SendText(const std::string& text) { link_.Send(Probe::OutOfBand(text)); }
    void SendRaw(const Probe::Bytes& packet) { link_.Send(packet); }

    // One sequenced message: the reliable acknowledge, then what write adds,
    // then the end mark.
    void SendMessage(const std::function<void(msg_t*)>& write, int reliableAcknowledge = 0) {
        std::vector<uint8_t> buffer(MAX_MSGLEN);
        msg_t msg;
        MSG_Init(&msg, buffer.data());
        MSG_WriteLong(&msg, reliableAcknowledge);
        write(&msg);
        MSG_WriteByte(&msg, 8);
        Probe::Bytes packet(4);
        uint32_t sequence = static_cast<uint32_t>(outSequence_++);
        for (int i = 0; i < 4; i++) packet[i] = static_cast<uint8_t>(sequence >> (8 * i));
        packet.insert(packet.end(), buffer.begin(), buffer.begin() + msg.length);
        link_.Send(packet);
    }
    int NextSequence() const { return outSequence_; }

    Received Take() {
        Received out;
        for (const Probe::Bytes& packet : link_.Receive()) {
            std::string text = Probe::OutOfBandText(packet);
            if (text.empty()) {
                out.sequenced.push_back(packet);
                continue;
            }
            if (text.compare(0, 8, "connect ") == 0) text = DecodeConnect(packet);
            out.texts.push_back(text);
        }
        return out;
    }

    static std::string DecodeConnect(const Probe::Bytes& packet) {
        std::vector<uint8_t> buffer(MAX_MSGLEN);
        std::memcpy(buffer.data(), packet.data(), packet.size());
        msg_t msg;
        MSG_InitOOB(&msg, buffer.data(), MAX_MSGLEN);
        msg.length = static_cast<int>(packet.size());
        Huff_Decompress(&msg, 12);
        return std::string(reinterpret_cast<char*>(buffer.data()) + 4, static_cast<size_t>(msg.length - 4));
    }

private:
    Probe::UdpLink link_;
    int outSequence_ = 1;
};

// Writes a game state: configstrings by index, then client number and feed.
inline void WriteGameState(msg_t* msg, int commandSequence, const std::vector<std::pair<int, std::string>>& texts,
                           int clientNum = 0) {
    MSG_WriteByte(msg, 2);
    MSG_WriteLong(msg, commandSequence);
    for (const auto& text : texts) {
        MSG_WriteByte(msg, 3);
        MSG_WriteShort(msg, text.first);
        MSG_WriteBigString(msg, text.second.c_str());
    }
    MSG_WriteByte(msg, 8);
    MSG_WriteLong(msg, clientNum);
    MSG_WriteLong(msg, 1234);
}

inline void WriteServerCommand(msg_t* msg, int sequence, const std::string& text) {
    MSG_WriteByte(msg, 5);
    MSG_WriteLong(msg, sequence);
    MSG_WriteString(msg, text.c_str());
}

// The engine's UDP socket on 127.0.0.1 at a port of the system's choice (no
// IPv6, no LAN group); returns the port.
inline int OpenClientSocket() {
    Cvar_RegisterLegacy("net_enabled", "0", 0);
    Cvar_SetString("net_enabled", "9");
    Cvar_RegisterLegacy("net_ip", "0.0.0.0", CVAR_LATCH);
    Cvar_SetString("net_ip", "127.0.0.1");
    Cvar_RegisterLegacy("net_port", "27960", CVAR_LATCH);
    Cvar_SetString("net_port", "0");
    Netchan_Init();
    NET_Configure(true);
    return Cvar_IntegerValue("net_currentPort");
}

class ConnectionEnv : public testing::Test {
protected:
    void SetUp() override {
        TestSupport::SpaceOutDrops();
        Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
        Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
        Cvar::SetValueForce("cl_running", "1");
        clientPort = OpenClientSocket();
        ASSERT_GT(clientPort, 0);
        CL_InitCommands();
        // These clients run without a module, whatever an application test
        // before them installed.
        CL_RemoveCGameHost();
        cls = clientStatic_t{};
        CL_Init();
        // The user info is sent with "connect"; a resend comes with a change.
        cvar_modifiedFlags = 0;
        server = std::make_unique<ScriptedServer>(clientPort);
    }
    void TearDown() override {
        Disconnect();
        CL_RemoveCommands();
        server.reset();
        Cvar::SetValueForce("cl_running", "0");
        Cvar_SetString("net_enabled", "0");
        NET_Configure(true);
        cvar_modifiedFlags = 0;
    }

    // Hands every datagram waiting at the client's socket to it; a drop is
    // handled as the application does and its message returned.
    std::string Pump() {
        return Guard([] {
            TestSupport::DeliverPackets(&CL_PacketEvent);
        });
    }
    std::string Frame(int msec) {
        return Guard([msec] { CL_Frame(msec); });
    }
    // Runs a call; a drop ends the connection as the application's drop
    // handling does, and its message is returned ("" without one).
    std::string Guard(const std::function<void()>& call) {
        try {
            call();
        } catch (const Sys::DropErr& err) {
            Disconnect();
            return err.message;
        }
        return "";
    }
    void Disconnect() {
        try {
            CL_Disconnect(true);
        } catch (const Sys::DropErr&) {
        }
    }

    // "connect" to the scripted server, through the challenge, into the
    // connected state.
    void Connect() {
        Cmd::ExecuteCommand("connect " + server->Address());
        ASSERT_EQ(cls.state, CA_CONNECTING);
        Frame(1);
        ASSERT_EQ(server->Take().texts, std::vector<std::string>{"getchallenge"});
        server->SendText("challengeResponse 1234abcd");
        Pump();
        ASSERT_EQ(cls.state, CA_CHALLENGING);
        Frame(1);
        ASSERT_EQ(server->Take().texts.size(), 1u);
        server->SendText("connectResponse");
        Pump();
        ASSERT_EQ(cls.state, CA_CONNECTED);
    }

    // Connected, with a game state (client primed).
    void Enter(const std::vector<std::pair<int, std::string>>& texts = {{0, "\\mapname\\plaza"}}) {
        Connect();
        server->SendMessage([&](msg_t* msg) { WriteGameState(msg, 0, texts); });
        ASSERT_EQ(Pump(), "");
        ASSERT_EQ(cls.state, CA_PRIMED);
    }

    int clientPort = 0;
    std::unique_ptr<ScriptedServer> server;
};

} // namespace ClientTest
