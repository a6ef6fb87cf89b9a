// The server's front door: every datagram it receives, the connectionless
// queries and their limits, challenges, and the admission of clients.
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>

#include "common/SGameMessages.h"
#include "engine/core/Command.h"
#include "engine/core/Crypto.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/network/net.h"
#include "engine/network/netchan.h"
#include "engine/server/GameVM.h"
#include "engine/server/Server.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/sv_master.h"
#include "engine/server/sv_rcon.h"
#include "engine/server/sv_download.h"

namespace {

using UIntCvar = Cvar::Range<Cvar::Cvar<unsigned long>>;

// Bounded to at least one second. Each challenge copies the value when it is issued, so a change
// reaches only later challenges.
Cvar::Range<Cvar::Cvar<int>> challengeTimeout("server.challenge.timeout", "Timeout (in seconds) of a challenge", 0, 5, 1,
                                              std::numeric_limits<int>::max());
// IssueChallenge caps this at MAX_CHALLENGE_BYTES. The default of 8 bytes goes out as 16
// hexadecimal digits.
UIntCvar challengeLength("server.challenge.length",
                         "Length in bytes of the challenge data (The hexadecimal representation will be twice as long)",
                         0, 8, 1, std::numeric_limits<unsigned long>::max());
// The most elements the challenge queue's container can hold.
UIntCvar challengeCount("server.challenge.count", "Maximum number of active challenges kept in memory", 0, 1024, 1,
                        230584300921369395ul);

Log::Logger netLogger("server.net");

// How much the server advertises: only the four levels 0..3 are values.
class ServerPrivate : public Cvar::CvarProxy {
public:
    // Registration waits for the constructor body because Describe() reads description_, which is
    // set only after the base class is built.
    ServerPrivate(std::string name, std::string description, int flags, int defaultValue)
        : CvarProxy(std::move(name), flags, Str::Format("%d", defaultValue)), value_(defaultValue),
          description_(std::move(description)) {
        Register(Describe());
    }

    // A refused text such as "4", "-1" or "abc" returns before value_ is written, so the last good
    // level stays in force.
    Cvar::ApplyResult OnValueChanged(Str::StringRef text) override {
        int parsed = 0;
        if (!Str::ParseInt(parsed, text) || parsed < 0 || parsed > 3)
            return {false, Str::Format("value \"%s\" is not of type '%s' as expected", text, TypeName)};
        value_ = parsed;
        return {true, Describe()};
    }

    int Get() const { return value_; }

private:
    static constexpr const char* TypeName = "server private";
    std::string Describe() const { return Str::Format("%s - %s", TypeName, description_); }

    // The parsed level, so that readers need not parse the cvar text for every packet.
    int value_;
    std::string description_;
};

// SV_HandleConnectionlessPacket applies the levels: up to 1 it answers status queries, rconinfo
// and ping, up to 2 it issues challenges to any address, and at 3 only to LAN addresses.
ServerPrivate serverPrivate("server.private",
                            "Controls how much the server advertises: 0 - Advertise everything, 1 - Don't advertise but "
                            "reply to status queries, 2 - Don't reply to status queries but accept connections, 3 - "
                            "Only accept LAN connections.",
                            CVAR_ROM, 3);

// Sent in the info response. A connect must carry exactly this number or it is refused.
constexpr int PROTOCOL_VERSION = 86;
// Also the limit for all senders together: once this many queries were let through within
// RECEIPT_WINDOW_MSEC, further ones are refused.
constexpr int MAX_INFO_RECEIPTS = 48;
constexpr int RECEIPT_WINDOW_MSEC = 2000;
constexpr int RECEIPTS_PER_SUBNET = 5;

// A challenge handed to one address and not yet used. The timeout is kept per record because the
// cvar may change between two challenges, so the order of issue need not be the order of expiry.
struct challenge_t {
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::duration timeout;
    std::vector<uint8_t> data;
    netadr_t address;
};

// Oldest first: new records go to the back, and IssueChallenge drops from the front when the queue
// is full.
std::deque<challenge_t> challenges;
// The earliest expiry in the queue: no scan before it.
std::chrono::steady_clock::time_point earliestExpiry = std::chrono::steady_clock::time_point::max();
SteadyClock steadyClock = nullptr;

std::chrono::steady_clock::time_point SteadyNow() {
    return steadyClock ? steadyClock() : std::chrono::steady_clock::now();
}

struct receipt_t {
    netadr_t address;
    int time;
};
receipt_t receipts[MAX_INFO_RECEIPTS];
// The times of the last two notices, which hold each kind to one per second. The flags below tell
// "never noticed" from a notice at time 0.
int lastFloodNotice = 0;
int lastDrdosNotice = 0;
bool floodNoticed = false, drdosNoticed = false;

// Works on its own copy. With the ports zeroed, a challenge requested from one port can be used by
// a connect from another port of the same host.
netadr_t WithoutPort(netadr_t address) {
    address.port = 0;
    address.dualPort4 = 0;
    address.dualPort6 = 0;
    return address;
}

// Two lower-case digits per byte, high half first: 0x3f becomes "3f". SV_ConsumeChallenge reverses
// this.
std::string HexText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Takes both letter cases. -1 marks any other character, which makes SV_ConsumeChallenge refuse
// the whole text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void SendText(const netadr_t& to, Str::StringRef text) { NET_OutOfBandText(NETSRC_SERVER, to, text); }

// Relies on the order of clientState_t: free and zombie slots lie below CS_CONNECTED and are not
// counted.
int ConnectedCount() {
    int count = 0;
    for (const client_t& cl : svs.clients)
        if (cl.state >= CS_CONNECTED) count++;
    return count;
}

// Stores random bytes for the sender's address and sends them back as hexadecimal text. The client
// proves it receives at that address by returning them in its connect.
void IssueChallenge(const netadr_t& from) {
    size_t length = std::min<size_t>(challengeLength.Get(), MAX_CHALLENGE_BYTES);
    std::vector<uint8_t> bytes(length);
    Crypto::FillRandomBytes(bytes.data(), bytes.size());
    auto now = SteadyNow();
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(challengeTimeout.Get());
    // Expired records go first, so live ones are pushed out below only when the queue is really
    // full.
    SV_ExpireChallenges();
    // The cvar's minimum of 1 keeps the limit above zero. With zero, the loop below would pop from
    // an empty queue.
    size_t limit = std::min<size_t>(challengeCount.Get(), MAX_CHALLENGE_RECORDS);
    while (challenges.size() >= limit) challenges.pop_front();
    challenges.push_back({now, timeout, bytes, WithoutPort(from)});
    // Keeps earliestExpiry no later than any record's expiry, on which the early return of
    // SV_ExpireChallenges depends.
    earliestExpiry = std::min(earliestExpiry, now + timeout);
    SendText(from, "challengeResponse " + HexText(bytes));
}

// Replies with the serverinfo cvars as an info string, then one line per connected client: score,
// ping and quoted name.
void StatusResponse(const netadr_t& from, const Cmd::Args& args) {
    InfoMap info;
    Cvar::ForEachCvar([&](const std::string& name, const Cvar::CvarRecord& record) {
        if (record.flags & CVAR_SERVERINFO) info[name] = record.value;
    });
    // The challenge is echoed so the asker can match the reply to its query. A backslash separates
    // keys and values in an info string, so a text containing one could add keys of its own and is
    // left out.
    if (args.Argc() >= 2 && args.Argv(1).find('\\') == std::string::npos) info["challenge"] = args.Argv(1);
    std::string players;
    for (size_t i = 0; i < svs.clients.size(); i++) {
        const client_t& cl = svs.clients[i];
        if (cl.state < CS_CONNECTED) continue;
        // Scores live in the game data region. SV_GameClientNum drops when no module runs, so the
        // score is 0 in that case.
        int score = sv.gameClients ? SV_ReadInt(SV_GameClientNum(static_cast<int>(i)), SGame::PLAYER_SCORE_OFFSET) : 0;
        players += Str::Format("%i %i \"%s\"\n", score, cl.ping, cl.name);
    }
    SendText(from, Str::Format("statusResponse\n%s\n%s", InfoMapToString(info), players));
}

void InfoResponse(const netadr_t& from, const Cmd::Args& args) {
    // Only names that changed: no blocking lookups for every query.
    SV_ResolveChangedMasters();
    int privateSlots = Cvar_IntegerValue("sv_privateClients");
    int humans = 0, bots = 0, privates = 0;
    for (size_t i = 0; i < svs.clients.size(); i++) {
        const client_t& cl = svs.clients[i];
        if (cl.state < CS_CONNECTED) continue;
        // The slot number is tested first: a client in a private slot counts as private even if it
        // is a bot.
        if (static_cast<int>(i) < privateSlots)
            privates++;
        else if (SV_IsActiveBot(cl))
            bots++;
        else
            humans++;
    }
    InfoMap info;
    if (args.Argc() >= 2 && args.Argv(1).find('\\') == std::string::npos) {
        info["challenge"] = args.Argv(1);
        std::string challenge2 = SV_MasterChallenge2(from, args.Argv(1));
        if (!challenge2.empty()) info["challenge2"] = challenge2;
    }
    info["protocol"] = Str::Format("%d", PROTOCOL_VERSION);
    info["hostname"] = Cvar_StringValue("sv_hostname");
    info["serverload"] = Str::Format("%d", svs.serverLoad);
    info["mapname"] = Cvar_StringValue("mapname");
    info["clients"] = Str::Format("%d", humans + privates);
    info["bots"] = Str::Format("%d", bots);
    // Private slots show only while taken. With 24 slots, 4 of them private and 2 of those in use,
    // this reports 20 + 2 = 22.
    info["sv_maxclients"] = Str::Format("%d", std::max(SV_MaxClients() - privateSlots, 0) + privates);
    std::string stats = Cvar_StringValue("sv_statsURL");
    if (!stats.empty()) info["stats"] = stats;
    info["gamename"] = "kor";
    SendText(from, "infoResponse\n" + InfoMapToString(info));
}

// Sets a key of the slot's user info within its 1024-byte limit.
void SetUserinfoKey(client_t& cl, const char* key, const char* value) {
    Info_SetValueForKey(cl.userinfo, key, value, false);
}

} // namespace

int SV_PrivateLevel() { return serverPrivate.Get(); }

const Log::Logger& SV_NetLogger() { return netLogger; }

void SV_SetChallengeClock(SteadyClock clock) { steadyClock = clock; }

size_t SV_ChallengeCount() { return challenges.size(); }

// The expiry must be reset with the queue: at its maximum, SV_ExpireChallenges returns without a
// scan.
void SV_ClearChallenges() {
    challenges.clear();
    earliestExpiry = std::chrono::steady_clock::time_point::max();
}

// Zero times make every record count as unused.
void SV_ClearQueryRecords() { std::memset(receipts, 0, sizeof(receipts)); }

// Called before a challenge is added or looked up. The comparison is strict, so a challenge is
// still good at the very instant its timeout ends.
void SV_ExpireChallenges() {
    auto now = SteadyNow();
    if (!(earliestExpiry < now)) return;
    challenges.erase(std::remove_if(challenges.begin(), challenges.end(),
                                    [&](const challenge_t& c) { return c.created + c.timeout < now; }),
                     challenges.end());
    // Recomputed from all survivors, since a later record may expire sooner. Between scans the
    // value may be too early, after its record was used or pushed out; that costs one needless
    // scan and loses nothing.
    earliestExpiry = std::chrono::steady_clock::time_point::max();
    for (const challenge_t& c : challenges) earliestExpiry = std::min(earliestExpiry, c.created + c.timeout);
}

// Turns the text back into bytes and looks for a live record with the same bytes and host. A match
// is removed, so each challenge admits one connect at most.
bool SV_ConsumeChallenge(const netadr_t& from, Str::StringRef text) {
    // Odd lengths cannot be whole bytes, and texts over 128 digits cannot match an issued
    // challenge. Both are refused before memory is taken for them.
    if (text.size() % 2 != 0 || text.size() > 2 * MAX_CHALLENGE_BYTES) return false;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); i++) {
        int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // "3f" gives 3 and 15, so 3 << 4 | 15 = 63.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    SV_ExpireChallenges();
    netadr_t address = WithoutPort(from);
    for (auto it = challenges.begin(); it != challenges.end(); ++it) {
        if (it->data == bytes && NET_CompareAdr(it->address, address)) {
            challenges.erase(it);
            return true;
        }
    }
    return false;
}

// True means the query must go unanswered. Otherwise it records a receipt, so call it exactly once
// per query.
bool SV_QueryRateLimited(const netadr_t& from) {
    // LAN senders count against the limit of all queries too: a LAN address
    // is only a claim of the packet, and a forged one must not turn the
    // server into an unbounded reflector. The per-subnet limit spares them,
    // so a LAN party behind one /24 can still browse.
    bool lan = Sys_IsLANAddress(from);
    netadr_t masked = WithoutPort(from);
    if (masked.type == NETADR_LOOPBACK) {
        masked = netadr_t{NETADR_LOOPBACK};
    } else if (masked.type == NETADR_IP) {
        masked.ipv4[3] = 0;
    } else if (masked.type == NETADR_IP6) {
        // Clears bytes 7 to 15 of 16, which leaves the first 56 bits as the IPv6 group.
        std::memset(masked.ipv6 + 7, 0, 9);
    } else {
        return true;
    }
    int recent = 0, fromSubnet = 0, oldest = 0;
    for (int i = 0; i < MAX_INFO_RECEIPTS; i++) {
        const receipt_t& r = receipts[i];
        // One pass counts the receipts inside the window, in total and for this subnet, and finds
        // the record to overwrite.
        if (r.time + RECEIPT_WINDOW_MSEC > svs.time) {
            if (r.time) recent++;
            if (NET_CompareBaseAdr(r.address, masked)) fromSubnet++;
        }
        // Unused records have time 0 and so are taken before any used one.
        if (r.time < receipts[oldest].time) oldest = i;
    }
    if (recent == MAX_INFO_RECEIPTS) {
        if (!floodNoticed || svs.time - lastFloodNotice >= 1000) {
            netLogger.Notice("Detected flood of getinfo/getstatus connectionless packets");
            lastFloodNotice = svs.time;
            floodNoticed = true;
        }
        return true;
    }
    // The sixth query of one subnet within two seconds is refused.
    if (!lan && fromSubnet >= RECEIPTS_PER_SUBNET) {
        if (!drdosNoticed || svs.time - lastDrdosNotice >= 1000) {
            if (from.type == NETADR_IP)
                netLogger.Notice("Possible DRDoS attack to address %i.%i.%i.%i, ignoring getinfo/getstatus "
                                 "connectionless packet",
                                 from.ipv4[0], from.ipv4[1], from.ipv4[2], from.ipv4[3]);
            else
                netLogger.Notice("Possible DRDoS attack to address %s, ignoring getinfo/getstatus connectionless packet",
                                 NET_AdrToString(from));
            lastDrdosNotice = svs.time;
            drdosNoticed = true;
        }
        return true;
    }
    // Refused queries leave no receipt, so a continuing flood does not prolong its own block: room
    // returns as the old receipts leave the window.
    receipts[oldest] = {masked, svs.time};
    return false;
}

bool SV_PasswordMatches(Str::StringRef presented, Str::StringRef stored) {
    // Every byte of both texts is looked at, so the time taken tells nothing
    // about how much of the password was right.
    size_t length = std::max(presented.size(), stored.size());
    // Differing lengths must count by themselves, because the shorter text is padded with zero
    // bytes below: "ab" and "ab" plus a zero byte would otherwise compare equal.
    unsigned diff = presented.size() != stored.size();
    for (size_t i = 0; i < length; i++) {
        unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
        unsigned char b = i < stored.size() ? static_cast<unsigned char>(stored[i]) : 0;
        // Differences are gathered instead of returning at the first one, so the loop length
        // depends only on the longer text.
        diff |= static_cast<unsigned>(a ^ b);
    }
    return diff == 0;
}

// Splits the text after the four header bytes into arguments and dispatches on the first one.
// "disconnect" is matched only to be ignored, which keeps it out of the log of unknown commands.
void SV_HandleConnectionlessPacket(const netadr_t& from, msg_t* msg) {
    MSG_BeginReadingOOB(msg);
    MSG_ReadLong(msg);
    // Only connect packets arrive compressed, from byte 12 on: 4 header bytes, 7 of "connect" and
    // a space. The length test keeps the comparison inside the packet. This has to happen before
    // the line is read.
    if (msg->length >= 11 && std::memcmp(msg->data + 4, "connect", 7) == 0) Huff_Decompress(msg, 12);
    Cmd::Args args(MSG_ReadStringLine(msg));
    if (args.Argc() == 0) return;
    const std::string& command = args.Argv(0);
    Log::Debug("SV packet %s : %s", NET_AdrToString(from), command);
    int level = SV_PrivateLevel();
    if (command == "getstatus") {
        // The limiter runs before the level is looked at, so a query takes a receipt even at a
        // level that does not answer it.
        if (!SV_QueryRateLimited(from) && level <= 1) StatusResponse(from, args);
    } else if (command == "getinfo") {
        if (!SV_QueryRateLimited(from) && level <= 1) InfoResponse(from, args);
    } else if (command == "getchallenge") {
        if (level <= 2 || Sys_IsLANAddress(from)) IssueChallenge(from);
    } else if (command == "connect") {
        // Not gated by level here: a remote client needs a challenge, and the branch above decides
        // who gets one.
        SVC_DirectConnect(from, args);
    } else if (command == "rcon" || command == "srcon") {
        SV_RconPacket(from, args);
    } else if (command == "rconinfo") {
        if (level <= 1) SV_RconInfoPacket(from);
    } else if (command == "disconnect") {
    } else if (command == "ping") {
        if (level <= 1) SendText(from, "ack\n");
    } else {
        netLogger.Verbose("bad connectionless packet from %s: %s", NET_AdrToString(from), args.ConcatArgs(0));
    }
}

// Sorts a datagram by its first four bytes: the out-of-band header leads to the connectionless
// commands, and everything else belongs to a client's channel.
void SV_PacketEvent(const netadr_t& from, msg_t* msg) {
    int64_t start = Cvar_IntegerValue("com_speeds") ? Sys::ElapsedMilliseconds64() : 0;
    if (!SV_Running() || svs.clients.empty()) return;
    if (msg->length >= 4 && std::memcmp(msg->data, NET_OutOfBandHeader, 4) == 0) {
        SV_HandleConnectionlessPacket(from, msg);
    } else {
        MSG_BeginReadingOOB(msg);
        MSG_ReadLong(msg);
        // The mask drops the sign extension, so ports above 32767 compare equal to the slot's
        // masked qport below.
        int qport = MSG_ReadShort(msg) & 0xffff;
        client_t* match = nullptr;
        for (client_t& cl : svs.clients) {
            if (cl.state == CS_FREE) continue;
            // The qport tells apart clients that share one address. The UDP port is left out of
            // the match because an address translator may change it in mid-connection.
            if (!NET_CompareBaseAdr(from, cl.netchan.remote) || (cl.netchan.qport & 0xffff) != qport) continue;
            match = &cl;
            break;
        }
        if (!match) {
            // Tells a sender without a slot, such as one dropped or left over from an earlier
            // server run, that its connection is gone.
            SendText(from, "disconnect");
        } else {
            client_t& cl = *match;
            if (cl.netchan.remote.port != from.port) {
                netLogger.Notice("SV_PacketEvent: fixing up a translated port");
                // Later replies must go to the translated port, or they would no longer reach the
                // client.
                cl.netchan.remote.port = from.port;
            }
            // A zombie's packets still pass through its channel, but its messages are not executed
            // and do not refresh lastPacketTime.
            if (Netchan_Process(&cl.netchan, msg) && cl.state != CS_ZOMBIE) {
                cl.lastPacketTime = svs.time;
                SV_ExecuteClientMessage(cl, msg);
            }
        }
    }
    if (start && Cvar_IntegerValue("com_speeds") == 3)
        Log::Notice("SV_PacketEvent time: %i\n", static_cast<int>(Sys::ElapsedMilliseconds64() - start));
}

// Admits a client in steps: protocol, reconnect delay, challenge, slot, then the game module's
// consent. The slot becomes CS_CONNECTED only after all of them, and each refusal returns before
// that.
void SVC_DirectConnect(const netadr_t& from, const Cmd::Args& args) {
    if (args.Argc() < 2) return;
    Log::Debug("SVC_DirectConnect ()");
    InfoMap info = InfoStringToMap(args.Argv(1));
    int version = 0;
    Str::ParseInt(version, info["protocol"]);
    if (version != PROTOCOL_VERSION) {
        SendText(from, Str::Format("print\nServer uses protocol version %i (yours is %i).", PROTOCOL_VERSION, version));
        Log::Debug("    rejected connect from version %i", version);
        return;
    }
    int qport = 0;
    Str::ParseInt(qport, info["qport"]);

    // The cvar may differ from the number of slots allocated, so the smaller one bounds the loop.
    int maxClients = std::min(SV_MaxClients(), static_cast<int>(svs.clients.size()));
    client_t* reuse = nullptr;
    for (int i = 0; i < maxClients; i++) {
        client_t& cl = svs.clients[i];
        if (!NET_CompareBaseAdr(from, cl.netchan.remote)) continue;
        // The same host with either the same qport or the same UDP port counts as the same client
        // returning, and gets its old slot back.
        if (cl.netchan.qport != qport && cl.netchan.remote.port != from.port) continue;
        reuse = &cl;
        break;
    }
    // Dropped without a reply and before the challenge is used, so a repeated connect can still
    // succeed. With a limit of 3, connects within 3000 ms of the last one are ignored.
    if (reuse && svs.time - reuse->lastConnectTime < Cvar_IntegerValue("sv_reconnectlimit") * 1000) {
        Log::Debug("%s: reconnect rejected: too soon", NET_AdrToString(from));
        return;
    }

    if (from.type == NETADR_LOOPBACK) {
        info["ip"] = "loopback";
    } else {
        if (!SV_ConsumeChallenge(from, info["challenge"])) {
            SendText(from, "print\n[err_dialog]No or bad challenge for address.");
            return;
        }
        info["ip"] = NET_AdrToString(from);
    }

    // The password opens the private slots and is kept nowhere.
    std::string password = info["password"];
    // Must come before the user info is built from this map, or the password would be stored in
    // the slot.
    info.erase("password");
    int num;
    if (reuse) {
        netLogger.Notice("%s:reconnect\n", NET_AdrToString(from));
        num = SV_SlotNumber(*reuse);
    } else {
        std::string refusal;
        num = SV_ChooseClientSlot(from.type == NETADR_LOOPBACK, password, refusal);
        if (num < 0) {
            // The challenge is spent: a resent connect could only be told
            // that, so this refusal ends the client's attempt.
            SendText(from, "print\n[err_dialog]" + refusal);
            return;
        }
    }
    client_t& cl = svs.clients[num];
    // Whatever the slot still sent or queued for its old client goes.
    SV_ClientQueue(cl).Clear();
    SV_ClearClientDownload(cl);
    // The queue is not part of client_t, so zeroing alone would not empty it. Zeroing also sets
    // the state to CS_FREE, where it stays while the game module decides.
    cl = client_t{};

    const char* country = NET_GeoIPCountry(from);
    if (!country) {
        netLogger.Notice("Client %i connecting from somewhere unknown\n", num);
    } else {
        netLogger.Notice("Client %i connecting from %s\n", num, country);
        info["geoip"] = country;
    }
    // Slot and entity numbers are the same. The zeroed slot lost this pointer, and the flags of
    // the previous user are cleared through it next.
    cl.gentity = SV_GentityNum(num);
    SV_WriteInt(cl.gentity, SGame::ENTITY_SVFLAGS_OFFSET, 0);
    Netchan_Start(&cl.netchan, NETSRC_SERVER, from, qport);
    Q_strncpyz(cl.pubkey, info["pubkey"].c_str(), sizeof(cl.pubkey));
    // The key is kept only in its own field, not in the user info string.
    info.erase("pubkey");
    Q_strncpyz(cl.userinfo, InfoMapToString(info, false).c_str(), sizeof(cl.userinfo));

    char reason[1024] = {};
    // True means the game refused and put its text in reason. The slot is then zeroed again, which
    // frees it.
    if (SV_GameVM().GameClientConnect(reason, num, true, false)) {
        SendText(from, Str::Format("print\n[err_dialog]%s", reason));
        Log::Debug("Game rejected a connection: %s.", reason);
        cl = client_t{};
        return;
    }
    // Needs the channel started above, because it reads the remote address from it.
    SV_ApplyUserinfo(cl);
    SendText(from, "connectResponse");
    Log::Debug("Going from CS_FREE to CS_CONNECTED for %s", cl.name);
    cl.state = CS_CONNECTED;
    cl.gamestateMessageNum = -1;
    // lastConnectTime is what the reconnect delay above measures from.
    cl.nextSnapshotTime = cl.lastPacketTime = cl.lastConnectTime = svs.time;
    int count = ConnectedCount();
    // The count includes this client, whose state is already set. The first client and the one
    // that fills the server move the heartbeat time far into the past, so it is due at once.
    if (count == 1 || count == SV_MaxClients()) svs.nextHeartbeatTime = -9999999;
}

// Derives name, rate and snapshot interval from the slot's user info string, then writes the
// server's own view of the address back into it.
void SV_ApplyUserinfo(client_t& cl) {
    Q_strncpyz(cl.name, Info_ValueForKey(cl.userinfo, "name"), sizeof(cl.name));
    if (Sys_IsLANAddress(cl.netchan.remote) && SV_PrivateLevel() > 2 && Cvar_IntegerValue("sv_lanForceRate") == 1) {
        cl.rate = 99999;
    } else {
        std::string rate = Info_ValueForKey(cl.userinfo, "rate");
        if (rate.empty()) {
            cl.rate = 5000;
        } else {
            int r = std::atoi(rate.c_str());
            // Kept within 1000 to 90000: "500" gives 1000, and so does text that is no number,
            // which atoi reads as 0.
            cl.rate = std::min(std::max(r, 1000), 90000);
        }
    }
    std::string snaps = Info_ValueForKey(cl.userinfo, "snaps");
    if (snaps.empty()) {
        cl.snapshotMsec = 50;
    } else {
        int s = std::atoi(snaps.c_str());
        int fps = Cvar_IntegerValue("sv_fps");
        if (fps < 1) fps = 10;
        // A client gets no more snapshots per second than the server runs frames: snaps 40 at
        // sv_fps 20 gives 1000 / 20 = 50 ms. Values below 1 mean one per second.
        cl.snapshotMsec = s < 1 ? 1000 : 1000 / std::min(s, fps);
    }
    // Address and country come from the channel, replacing whatever the client's own string
    // claimed.
    if (cl.netchan.remote.type == NETADR_LOOPBACK) {
        SetUserinfoKey(cl, "ip", "loopback");
        SetUserinfoKey(cl, "geoip", nullptr);
    } else {
        std::string address = NET_AdrToString(cl.netchan.remote);
        SetUserinfoKey(cl, "ip", address.c_str());
        SetUserinfoKey(cl, "geoip", NET_GeoIPCountry(cl.netchan.remote));
    }
}
