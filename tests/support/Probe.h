// A scripted game client for testing servers from outside: it speaks the
// connectionless texts, Huffman-codes "connect", runs the client side of the
// network channel and reads the server's messages (game state, snapshots,
// server commands) into a view of its own. The transport is the caller's:
// a UDP socket on 127.0.0.1 (UdpLink), or a relay in between.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/NetStates.h"
#include "engine/network/msg.h"
#include "engine/network/netchan.h"

namespace Probe {

using Bytes = std::vector<uint8_t>;

// A non-blocking UDP socket bound to 127.0.0.1 on a port of the system's
// choice, sending to one server port on 127.0.0.1.
class UdpLink {
public:
    explicit UdpLink(int serverPort);
    ~UdpLink();
    UdpLink(const UdpLink&) = delete;
    UdpLink& operator=(const UdpLink&) = delete;
    void Send(const Bytes& packet) const;
    // Every datagram waiting now.
    std::vector<Bytes> Receive() const;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    int serverPort_;
};

// The four 0xFF bytes and the text.
Bytes OutOfBand(const std::string& text);
// "connect " and the Huffman-coded info string.
Bytes ConnectPacket(const std::string& userinfo);
// The text of a connectionless packet, or "" for a sequenced one.
std::string OutOfBandText(const Bytes& packet);

// One svc_download as the server wrote it.
struct DownloadBlock {
    int block = 0;
    // The server message sequence it arrived in.
    int message = 0;
    // Block 0 and redirects.
    int size = 0;
    // Redirects.
    std::string url;
    int prefixLength = 0;
    // Block 0 with size -1.
    std::string error;
    Bytes data;
};

struct Snapshot {
    bool valid = false;
    int sequence = 0;
    int serverTime = 0;
    int deltaNum = 0;
    int flags = 0;
    playerState_t ps{};
    std::map<int, entityState_t> entities;
};

class Client {
public:
    using Sender = std::function<void(const Bytes&)>;
    Client(Sender send, int qport);

    // Takes one datagram from the server.
    void Receive(const Bytes& packet);

    void SendText(const std::string& text) { send_(OutOfBand(text)); }
    // "getchallenge" now; "connect" follows the challenge by itself.
    void StartConnect(const std::string& userinfo);

    // One client message: unacknowledged commands, a move block (when cmds
    // is not empty), end. noDelta asks for a full snapshot.
    void SendMessage(const std::vector<usercmd_t>& cmds, bool noDelta = false);
    // Queues a reliable command with the next sequence number.
    void AddCommand(const std::string& text) { commands_.push_back({++commandSequence_, text}); }
    // Sends a reliable command with any sequence number (a gap, a repeat).
    void SendRawCommand(int sequence, const std::string& text);

    // The message acknowledge to send instead of the true one (-1: none).
    void OverrideAcknowledge(int value) { ackOverride_ = value; }

    bool Connected() const { return connected_; }
    bool HasGameState() const { return gamestate_; }
    int GameStateCount() const { return gamestates_; }
    // Every svc_download received, unless a reader takes them.
    const std::vector<DownloadBlock>& Downloads() const { return downloads_; }
    void ClearDownloads() { downloads_.clear(); }
    // Reads each svc_download after its opcode in place of the probe.
    void SetDownloadReader(std::function<void(msg_t*)> reader) { downloadReader_ = std::move(reader); }
    int ClientNum() const { return clientNum_; }
    const std::vector<std::string>& OutOfBandAnswers() const { return answers_; }
    const std::vector<std::string>& ServerCommands() const { return serverCommands_; }
    const std::map<int, std::string>& Configstrings() const { return configstrings_; }
    int SnapshotCount() const { return snapshots_; }
    int DeltaSnapshotCount() const { return deltaSnapshots_; }
    // Snapshots that named a base the probe no longer had.
    int BadDeltas() const { return badDeltas_; }
    // Messages with an opcode the probe does not know.
    int ParseErrors() const { return parseErrors_; }
    const Snapshot& Latest() const { return latest_; }
    netchan_t& Channel() { return channel_; }

private:
    void ParseServerMessage(msg_t* msg);
    void ParseGameState(msg_t* msg);
    void ParseSnapshot(msg_t* msg);
    void ParseDownload(msg_t* msg);
    void SendConnect();

    Sender send_;
    int qport_;
    std::string userinfo_;
    std::string challenge_;
    bool connecting_ = false;
    bool connected_ = false;
    bool gamestate_ = false;
    int serverId_ = 0;
    int clientNum_ = -1;
    int serverMessageSequence_ = 0;
    int serverCommandSequence_ = 0;
    int reliableAcknowledge_ = 0;
    int commandSequence_ = 0;
    int outSequence_ = 1;
    int ackOverride_ = -1;
    struct Command {
        int sequence;
        std::string text;
    };
    std::vector<Command> commands_;
    std::vector<std::string> answers_;
    std::vector<std::string> serverCommands_;
    std::map<int, std::string> configstrings_;
    std::map<int, entityState_t> baselines_;
    std::array<Snapshot, 32> ring_{};
    Snapshot latest_;
    int snapshots_ = 0;
    int deltaSnapshots_ = 0;
    int badDeltas_ = 0;
    int parseErrors_ = 0;
    int gamestates_ = 0;
    std::vector<DownloadBlock> downloads_;
    std::function<void(msg_t*)> downloadReader_;
    netchan_t channel_{};
};

} // namespace Probe
