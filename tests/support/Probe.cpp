// The probe client: connectionless texts, the connect handshake, the client
// end of the channel and the reader of server messages.
#include "support/Probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "engine/core/InfoString.h"

namespace Probe {

namespace {

// Plays a game client against a server, without a game. UdpLink moves datagrams over loopback,
// while Client works on packets alone: Receive takes each one in, and a sender callback carries
// the replies out. StartConnect asks for a challenge, and Receive answers the response with the
// connect packet and then opens the channel. From there each server message updates the
// acknowledgements, configstrings, baselines and snapshots, and SendMessage reports that state
// back, so received packets should be handed over before the next message is sent.
constexpr int SVC_NOP = 1, SVC_GAMESTATE = 2, SVC_CONFIGSTRING = 3, SVC_BASELINE = 4, SVC_SERVERCOMMAND = 5,
              SVC_DOWNLOAD = 6, SVC_SNAPSHOT = 7, SVC_EOF = 8;
// Client and server opcodes are numbered separately: 4 is a baseline from the server but a command
// from the client.
constexpr int CLC_MOVE = 2, CLC_MOVENODELTA = 3, CLC_CLIENTCOMMAND = 4, CLC_EOF = 5;

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

UdpLink::UdpLink(int serverPort) : serverPort_(serverPort) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("probe: no UDP socket");
    // Port 0 lets the kernel pick a free port, which getsockname reads back below, so several
    // probes can run side by side.
    sockaddr_in bindTo = Loopback(0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&bindTo), sizeof(bindTo)) != 0) throw std::runtime_error("probe: bind");
    socklen_t length = sizeof(bindTo);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&bindTo), &length);
    port_ = ntohs(bindTo.sin_port);
}

UdpLink::~UdpLink() {
    if (fd_ >= 0) close(fd_);
}

void UdpLink::Send(const Bytes& packet) const {
    sockaddr_in to = Loopback(serverPort_);
    sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

std::vector<Bytes> UdpLink::Receive() const {
    std::vector<Bytes> out;
    uint8_t buffer[65536];
    while (true) {
        // The socket does not block, so the loop drains what is queued and ends on the first
        // error, normally an empty queue. A datagram of length 0 returns 0 and is kept as an empty
        // packet.
        ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if (n < 0) break;
        out.emplace_back(buffer, buffer + n);
    }
    return out;
}

Bytes OutOfBand(const std::string& text) {
    Bytes packet = {0xff, 0xff, 0xff, 0xff};
    packet.insert(packet.end(), text.begin(), text.end());
    return packet;
}

Bytes ConnectPacket(const std::string& userinfo) {
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    // The server splits the line like a command line: quoted, with its
    // backslashes escaped.
    std::string text = "connect \"";
    for (char c : userinfo) {
        if (c == '\\' || c == '"' || c == '$') text += '\\';
        text += c;
    }
    text += '"';
    Bytes plain = OutOfBand(text);
    std::memcpy(buffer.data(), plain.data(), plain.size());
    msg_t msg;
    MSG_InitOOB(&msg, buffer.data(), MAX_MSGLEN);
    msg.length = static_cast<int>(plain.size());
    // The first 12 bytes stay uncompressed: four marker bytes and the eight of "connect ". The
    // call updates msg.length, which the return below relies on.
    Huff_Compress(&msg, 12);
    return Bytes(buffer.begin(), buffer.begin() + msg.length);
}

std::string OutOfBandText(const Bytes& packet) {
    if (packet.size() < 4 || std::memcmp(packet.data(), "\xff\xff\xff\xff", 4) != 0) return "";
    return std::string(packet.begin() + 4, packet.end());
}

Client::Client(Sender send, int qport) : send_(std::move(send)), qport_(qport) {
    channel_.kind = NETSRC_CLIENT;
    channel_.remote.type = NETADR_IP;
}

void Client::StartConnect(const std::string& userinfo) {
    userinfo_ = userinfo;
    connecting_ = true;
    // Only the first step is sent here; Receive drives the rest of the handshake.
    SendText("getchallenge");
}

void Client::SendConnect() {
    std::string info = userinfo_;
    // With qport 5 and challenge 42 this appends \protocol\86\qport\5\challenge\42.
    info += "\\protocol\\86\\qport\\" + std::to_string(qport_) + "\\challenge\\" + challenge_;
    send_(ConnectPacket(info));
}

void Client::Receive(const Bytes& packet) {
    std::string text = OutOfBandText(packet);
    if (!text.empty() || packet.size() < 4) {
        answers_.push_back(text);
        // The prefix is 18 characters long with its space; all that follows is the challenge. A
        // repeated response while connecting sends the connect packet again.
        if (connecting_ && text.compare(0, 18, "challengeResponse ") == 0) {
            challenge_ = text.substr(18);
            SendConnect();
        } else if (connecting_ && text == "connectResponse") {
            connecting_ = false;
            connected_ = true;
            // A fresh channel forgets the sequences of an earlier connection. SendMessage numbers
            // its packets from outSequence_, not from the channel.
            channel_ = netchan_t{};
            channel_.kind = NETSRC_CLIENT;
            channel_.remote.type = NETADR_IP;
            channel_.outSequence = 1;
        }
        return;
    }
    if (!connected_) return;
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    if (packet.size() > buffer.size()) return;
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    std::memcpy(buffer.data(), packet.data(), packet.size());
    msg.length = static_cast<int>(packet.size());
    if (!Netchan_Process(&channel_, &msg)) return;
    // Set before parsing, because snapshots and download blocks are stamped with it.
    serverMessageSequence_ = channel_.inSequence;
    ParseServerMessage(&msg);
}

void Client::ParseServerMessage(msg_t* msg) {
    msg->outOfBand = false;
    reliableAcknowledge_ = MSG_ReadLong(msg);
    // Commands the server has run are not sent again.
    while (!commands_.empty() && commands_.front().sequence <= reliableAcknowledge_) commands_.erase(commands_.begin());
    while (true) {
        if (msg->readOffset > msg->length) return;
        int op = MSG_ReadByte(msg);
        if (op == SVC_EOF || op < 0) return;
        switch (op) {
        case SVC_NOP:
            break;
        case SVC_SERVERCOMMAND: {
            int sequence = MSG_ReadLong(msg);
            std::string text = MSG_ReadString(msg);
            // The same command can arrive in several messages, so only a higher sequence counts:
            // after 5, a repeated 4 or 5 is skipped and 6 is added.
            if (sequence > serverCommandSequence_) {
                serverCommandSequence_ = sequence;
                serverCommands_.push_back(text);
            }
            break;
        }
        case SVC_GAMESTATE:
            ParseGameState(msg);
            break;
        case SVC_SNAPSHOT:
            ParseSnapshot(msg);
            break;
        case SVC_DOWNLOAD:
            // A custom reader must consume the whole block, since the loop takes the next opcode
            // from where it stops.
            if (downloadReader_)
                downloadReader_(msg);
            else
                ParseDownload(msg);
            break;
        default:
            parseErrors_++;
            return;
        }
    }
}

void Client::ParseGameState(msg_t* msg) {
    // Taken as it is, even if lower than before; later commands are compared with this value.
    serverCommandSequence_ = MSG_ReadLong(msg);
    configstrings_.clear();
    baselines_.clear();
    while (true) {
        int op = MSG_ReadByte(msg);
        if (op == SVC_EOF) break;
        if (op == SVC_CONFIGSTRING) {
            int index = MSG_ReadShort(msg);
            configstrings_[index] = MSG_ReadBigString(msg);
        } else if (op == SVC_BASELINE) {
            int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
            entityState_t zero{}, base{};
            MSG_ReadDeltaEntity(msg, &zero, &base, number);
            baselines_[number] = base;
        } else {
            parseErrors_++;
            return;
        }
    }
    clientNum_ = MSG_ReadLong(msg);
    // Read only to step over it.
    MSG_ReadLong(msg);
    // The id comes from configstring 1 and opens every message SendMessage builds.
    serverId_ = std::atoi(Info_ValueForKey(configstrings_[1].c_str(), "sv_serverid"));
    gamestate_ = true;
    gamestates_++;
    // Snapshots from before this gamestate must not serve as a delta base, as the baselines have
    // been replaced.
    for (Snapshot& s : ring_) s.valid = false;
}

void Client::ParseSnapshot(msg_t* msg) {
    Snapshot snap;
    snap.sequence = serverMessageSequence_;
    snap.serverTime = MSG_ReadLong(msg);
    snap.deltaNum = MSG_ReadByte(msg);
    snap.flags = MSG_ReadByte(msg);
    int areaBytes = MSG_ReadByte(msg);
    // The count comes from a single byte, at most 255, so it fits.
    uint8_t areas[256];
    MSG_ReadData(msg, areas, areaBytes);
    const Snapshot* base = nullptr;
    bool ok = true;
    if (snap.deltaNum) {
        // The ring keeps 32 snapshots. Sequence 100 with delta 3 looks for 97 in slot 1, which
        // could still hold 65, so the stored sequence is compared too.
        const Snapshot& old = ring_[(snap.sequence - snap.deltaNum) & 31];
        if (old.valid && old.sequence == snap.sequence - snap.deltaNum)
            base = &old;
        else
            ok = false;
    }
    // Parsing goes on even without a usable base, to leave the message at the right place for the
    // opcodes that follow.
    MSG_ReadDeltaPlayerstate(msg, PS_TABLE_CLIENT, base ? &base->ps : nullptr, &snap.ps);
    MSG_ReadShort(msg);
    std::map<int, entityState_t> old;
    if (base) old = base->entities;
    while (true) {
        int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
        // The highest entity number marks the end of the list; the second test stops a message
        // that runs out before it.
        if (number == MAX_GENTITIES - 1 || msg->readOffset > msg->length) break;
        entityState_t to{};
        auto found = old.find(number);
        // An entity in the base is read as a change from its old state, a new one from its
        // baseline, or from zeros if it has none. Entities not mentioned carry over unchanged.
        if (found != old.end()) {
            MSG_ReadDeltaEntity(msg, &found->second, &to, number);
        } else {
            entityState_t zero{};
            auto b = baselines_.find(number);
            MSG_ReadDeltaEntity(msg, b != baselines_.end() ? &b->second : &zero, &to, number);
        }
        if (to.number == ENTITYNUM_NONE)
            old.erase(number);
        else
            old[number] = to;
    }
    snap.entities = std::move(old);
    snap.valid = ok;
    // A snapshot without its base is only counted. It enters neither the ring nor latest_, so no
    // later delta can build on it.
    if (!ok) {
        badDeltas_++;
        return;
    }
    snapshots_++;
    if (snap.deltaNum) deltaSnapshots_++;
    ring_[snap.sequence & 31] = snap;
    latest_ = snap;
}

void Client::ParseDownload(msg_t* msg) {
    DownloadBlock d;
    d.message = serverMessageSequence_;
    d.block = MSG_ReadShort(msg);
    // Block -1 carries a URL, a size and a prefix length in place of data.
    if (d.block == -1) {
        d.url = MSG_ReadString(msg);
        d.size = MSG_ReadLong(msg);
        d.prefixLength = MSG_ReadLong(msg);
    } else {
        if (d.block == 0) d.size = MSG_ReadLong(msg);
        // Only block 0 carries the total size, and a negative one means that an error text follows
        // instead of data.
        if (d.block == 0 && d.size < 0) {
            d.error = MSG_ReadString(msg);
        } else {
            int length = MSG_ReadShort(msg);
            if (length < 0 || length > MAX_MSGLEN) {
                parseErrors_++;
                return;
            }
            d.data.resize(static_cast<size_t>(length));
            MSG_ReadData(msg, d.data.data(), length);
        }
    }
    downloads_.push_back(std::move(d));
}

void Client::SendMessage(const std::vector<usercmd_t>& cmds, bool noDelta) {
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    MSG_WriteLong(&msg, serverId_);
    // The override lets a test acknowledge a message of its choice; a negative value means the
    // last one received.
    MSG_WriteLong(&msg, ackOverride_ >= 0 ? ackOverride_ : serverMessageSequence_);
    MSG_WriteLong(&msg, serverCommandSequence_);
    // Every command not yet acknowledged goes out again in each message; ParseServerMessage
    // removes them.
    for (const Command& c : commands_) {
        MSG_WriteByte(&msg, CLC_CLIENTCOMMAND);
        MSG_WriteLong(&msg, c.sequence);
        MSG_WriteString(&msg, c.text.c_str());
    }
    if (!cmds.empty()) {
        // A delta is asked for only if the message being acknowledged brought the latest good
        // snapshot; otherwise the server would build on one the client does not hold.
        bool fullSnapshot = noDelta || !latest_.valid || latest_.sequence != serverMessageSequence_;
        MSG_WriteByte(&msg, fullSnapshot ? CLC_MOVENODELTA : CLC_MOVE);
        MSG_WriteByte(&msg, static_cast<int>(cmds.size()));
        const usercmd_t* previous = nullptr;
        for (const usercmd_t& c : cmds) {
            // The first command is written against no predecessor, each later one against the
            // command before it.
            MSG_WriteDeltaUsercmd(&msg, previous, &c);
            previous = &c;
        }
    }
    MSG_WriteByte(&msg, CLC_EOF);
    // The packet header is four bytes of sequence and two of qport, low byte first: sequence 258
    // gives 02 01 00 00.
    Bytes packet(6);
    uint32_t sequence = static_cast<uint32_t>(outSequence_++);
    for (int i = 0; i < 4; i++) packet[i] = static_cast<uint8_t>(sequence >> (8 * i));
    packet[4] = static_cast<uint8_t>(qport_);
    packet[5] = static_cast<uint8_t>(qport_ >> 8);
    packet.insert(packet.end(), buffer.begin(), buffer.begin() + msg.length);
    send_(packet);
}

void Client::SendRawCommand(int sequence, const std::string& text) {
    // The queue is swapped out so the message holds just this command, under any sequence the test
    // picks, then put back so normal resending continues.
    std::vector<Command> saved = commands_;
    commands_ = {{sequence, text}};
    SendMessage({});
    commands_ = saved;
}

} // namespace Probe
