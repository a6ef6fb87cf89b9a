// The server browser: master queries and their answers, the LAN scan,
// pings, server status and the module's view of one list entry.
#include "engine/client/browser/cl_serverlist.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/client/connection/cl_rcon.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"

// Finds game servers and keeps what is known about each of them. A master query fills the global
// list, a LAN scan the local one, and the answers to "getinfo" are matched by address to ping
// slots, whose results are copied into the lists. CL_BrowserPacket routes incoming answers, and
// CL_RefreshVisiblePings, called repeatedly, starts pings and collects finished ones. The lists,
// slots and address pairs all live in clBrowser; the record of which masters were asked is kept
// beside it, and CL_ResetServerBrowser clears both.
serverBrowser_t clBrowser;

namespace {

// Null selects the system's elapsed time. A ping's start and end are both read through Now, so the
// clock should not be switched while pings are under way.
int (*browserClock)() = nullptr;
int Now() { return browserClock ? browserClock() : Sys::ElapsedMilliseconds(); }

// The masters the last "globalservers" asked: lists come from them only.
std::vector<netadr_t> askedMasters;

// Guards both kinds of master answer. The list holds at most five addresses, one per "sv_master"
// cvar, so a plain scan will do.
bool AskedMaster(const netadr_t& from) {
    for (const netadr_t& m : askedMasters)
        if (NET_CompareAdr(m, from)) return true;
    return false;
}

// The separator also tells the family of the entry it opens: a backslash for IPv4, a slash for
// IPv6.
bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// The port counts too, so two servers on one machine are different. The scope id of an IPv6
// address is left out, and addresses of other types never match.
bool SameHost(const netadr_t& a, const netadr_t& b) {
    if (a.type != b.type || a.port != b.port) return false;
    if (a.type == NETADR_IP) return std::memcmp(a.ipv4, b.ipv4, 4) == 0;
    if (a.type == NETADR_IP6) return std::memcmp(a.ipv6, b.ipv6, 16) == 0;
    return false;
}

// Resolves a server argument with an optional "-4"/"-6" before it; false
// after the usage line or when the name does not resolve.
bool ServerArgument(netadr_t& to) {
    int argc = Cmd_ArgCount();
    if (argc != 2 && argc != 3) {
        Cmd_PrintUsage("[-4|-6] <server>");
        return false;
    }
    netadrtype_t family = NETADR_ANY;
    if (argc == 3) {
        std::string kind = Cmd_ArgValue(1);
        if (kind == "-4") {
            family = NETADR_IP;
        } else if (kind == "-6") {
            family = NETADR_IP6;
        } else {
            // Only a warning: the lookup below goes on with either family.
            Log::Warn("only -4 or -6 as address type understood.");
        }
    }
    // The server is the last argument in both forms. Any result but 0 counts as resolved,
    // including the one that CL_GlobalServers_f treats as "no port given".
    return NET_StringToAdr(Cmd_ArgValue(argc - 1), &to, family) != 0;
}

void SendGetinfo(const netadr_t& to) { NET_OutOfBandText(NETSRC_CLIENT, to, "getinfo xxx"); }

// Gives null and a count of 0 for an unknown source, so callers must test the pointer before they
// index.
serverInfo_t* ListOf(int source, int& count) {
    switch (source) {
    case AS_LOCAL:
        count = clBrowser.numLocalServers;
        return clBrowser.localServers;
    case AS_GLOBAL:
        // The count is -1 between a master query and its first answer; callers see an empty list
        // then.
        count = std::max(clBrowser.numGlobalServers, 0);
        return clBrowser.globalServers;
    case AS_FAVORITES:
        count = clBrowser.numFavoriteServers;
        return clBrowser.favoriteServers;
    default:
        count = 0;
        return nullptr;
    }
}

// A fresh list entry of a master answer or an overflow address.
void ResetEntry(serverInfo_t& e, const netadr_t& address) {
    e.adr = address;
    e.clients = e.maxClients = e.minPing = e.maxPing = e.netType = 0;
    e.hostName[0] = e.mapName[0] = e.game[0] = e.label[0] = '\0';
    e.ping = -1;
}

// The entries of one master packet's body (after its header), at most 256.
struct MasterPacket {
    bool validHeader = false;
    int number = 0, count = 0;
    std::string label;
    bool labelOverflow = false;
    std::vector<netadr_t> entries;
};

// Reads digits up to a zero byte and leaves i on that byte. For the bytes '1', '2', 0 the value is
// 12 and i has moved by 2. No digit, another terminator or the end of the data gives false.
bool ReadDecimal(const uint8_t* data, int length, int& i, int& value) {
    int64_t v = 0;
    int start = i;
    while (i < length && data[i] >= '0' && data[i] <= '9') {
        // Holds the value at the largest int after each digit, so a long run of digits neither
        // overflows nor fails.
        v = std::min<int64_t>(v * 10 + (data[i] - '0'), 0x7fffffff);
        i++;
    }
    value = static_cast<int>(v);
    return i > start && i < length && data[i] == 0;
}

// Expects the command name, then optionally a zero byte, the packet number, the packet count and a
// label, the numbers each ended by a zero byte, then the address entries. A malformed header does
// not reject the packet: parsing moves on to the first separator and still reads the addresses.
MasterPacket ParseMasterPacket(const uint8_t* data, int length, bool extended) {
    MasterPacket packet;
    // Skips the four marker bytes in front of every out-of-band message.
    int i = 4;
    while (i < length && !IsSeparator(data[i]) && data[i] != 0) i++;
    if (i < length && data[i] == 0) {
        i++;
        int number = 0, count = 0;
        bool ok = ReadDecimal(data, length, i, number);
        if (ok) {
            i++;
            ok = ReadDecimal(data, length, i, count);
        }
        if (ok) {
            i++;
            int labelStart = i;
            while (i < length && !IsSeparator(data[i]) && data[i] != 0) i++;
            // Packet numbers start at 1 and cannot exceed the count; 3 of 2 leaves validHeader
            // false, and the caller then ignores number and label.
            if (number >= 1 && count >= 1 && number <= count) {
                packet.validHeader = true;
                packet.number = number;
                packet.count = count;
                int labelLength = i - labelStart;
                // The label needs room for its closing zero, so a length equal to the limit is
                // already too long. It is cut to one less and the overflow is reported by the
                // caller.
                packet.labelOverflow = labelLength >= MAX_FEATURED_LABEL_LENGTH;
                packet.label.assign(reinterpret_cast<const char*>(data) + labelStart,
                                    std::min(labelLength, MAX_FEATURED_LABEL_LENGTH - 1));
            }
        }
        while (i < length && !IsSeparator(data[i])) i++;
    }
    while (i < length && static_cast<int>(packet.entries.size()) < MAX_SERVERSPERPACKET) {
        netadr_t address{};
        int size;
        if (data[i] == '\\') {
            // Four address bytes and two port bytes; the IPv6 form below has sixteen and two.
            size = 6;
            address.type = NETADR_IP;
        } else if (data[i] == '/' && extended) {
            size = 18;
            address.type = NETADR_IP6;
        } else {
            // Neither separator, or a slash in an answer that is not extended: the rest cannot be
            // split into entries.
            break;
        }
        // The entry's bytes and one more, which must start the next entry or the end marker.
        if (i + 1 + size >= length || !IsSeparator(data[i + 1 + size])) break;
        if (address.type == NETADR_IP) {
            std::memcpy(address.ipv4, data + i + 1, 4);
        } else {
            std::memcpy(address.ipv6, data + i + 1, 16);
        }
        // The port is copied as it came, in network byte order, which is how netadr_t holds it.
        std::memcpy(&address.port, data + i + 1 + size - 2, 2);
        packet.entries.push_back(address);
        // Lands on the separator just checked, the start of the next entry.
        i += 1 + size;
    }
    return packet;
}

// The pair's other family as text, for matching an entry of the same host.
netadr_t PairFamily(const netadr_t& pair, netadrtype_t family) {
    netadr_t a{};
    a.type = family;
    if (family == NETADR_IP) {
        std::memcpy(a.ipv4, pair.ipv4, 4);
        a.port = pair.dualPort4;
    } else {
        std::memcpy(a.ipv6, pair.ipv6, 16);
        a.port = pair.dualPort6;
        a.scopeId = pair.scopeId;
    }
    return a;
}

} // namespace

void CL_RegisterServerBrowserCommands(void (*add)(const char* name, xcommand_t handler)) {
    Cvar_RegisterLegacy("cl_gamename", "KORVESSA", CVAR_TEMP);
    Cvar_RegisterLegacy("cl_maxPing", "800", 0);
    add("localservers", &CL_LocalServersCmd);
    add("globalservers", &CL_GlobalServers_f);
    add("ping", &CL_PingCmd);
    add("serverstatus", &CL_ServerStatusCmd);
}

namespace {

// A master answer is known by its first bytes: its binary body does not
// read as a command line.
bool MasterCommand(const msg_t* msg, const char* name) {
    size_t length = std::strlen(name);
    // The length is tested first, so the comparison stays inside the message even for a very short
    // packet.
    if (msg->length < 4 + static_cast<int>(length) || std::memcmp(msg->data + 4, name, length) != 0) return false;
    if (msg->length == 4 + static_cast<int>(length)) return true;
    // The name must end here. Without this test "getserversExtResponse" would also match a packet
    // that begins with "getserversExtResponseLinks".
    uint8_t next = msg->data[4 + length];
    return next == 0 || IsSeparator(next);
}

} // namespace

// Returns true when the packet belonged to the browser or to rcon, even if its handler then
// ignored it. False leaves the packet to the caller.
bool CL_BrowserPacket(const netadr_t& from, msg_t* msg, const Cmd::Args& args) {
    if (MasterCommand(msg, "getserversExtResponseLinks")) {
        CL_ServerLinksResponsePacket(from, msg);
        return true;
    }
    if (MasterCommand(msg, "getserversExtResponse") || MasterCommand(msg, "getserversResponse")) {
        CL_ServersResponsePacket(from, msg, MasterCommand(msg, "getserversExtResponse"));
        return true;
    }
    if (args.Argc() == 0) return false;
    const std::string& command = args.Argv(0);
    if (command == "infoResponse") {
        CL_HandleInfoResponse(from, msg);
    } else if (command == "statusResponse") {
        CL_ServerStatusResponse(from, msg);
    } else if (command == "rconInfoResponse") {
        Rcon::HandleInfoResponse(from, msg);
    } else if (command == "challengeResponse" && cls.state != CA_CONNECTING) {
        Rcon::HandleChallengeResponse(from, args);
    } else {
        return false;
    }
    return true;
}

// The argument counts from 0 while the cvars count from 1: "globalservers 2 86" asks the master in
// "sv_master3" for protocol 86. With "*" all five are asked, and empty slots are passed over
// without a warning.
void CL_GlobalServers_f() {
    int argc = Cmd_ArgCount();
    std::string which = argc > 1 ? Cmd_ArgValue(1) : "";
    bool all = which == "*";
    int single = -1;
    if (!all && (argc < 2 || !Str::ParseInt(single, which) || single < 0 || single > 4)) {
        Cmd_PrintUsage("(<master# 0-5 - 1> | *) [<protocol>] [<keywords>]");
        return;
    }
    int protocol = argc > 2 ? std::atoi(Cmd_ArgValue(2)) : 0;
    // Replaces the previous query's masters, so late answers from one that is not asked again are
    // ignored.
    askedMasters.clear();
    for (int slot = 0; slot < 5; slot++) {
        if (!all && slot != single) continue;
        std::string name = Cvar_StringValue(Str::Format("sv_master%d", slot + 1).c_str());
        if (name.empty()) {
            if (!all) Log::Warn("CL_GlobalServers_f: No master server address given.\n");
            continue;
        }
        Log::Debug("CL_GlobalServers_f: Resolving %s", name);
        netadr_t to;
        int result = NET_StringToAdr(name.c_str(), &to, NETADR_ANY);
        if (result == 0) {
            Log::Warn("CL_GlobalServers_f: Could not resolve address of master %s\n", name);
            continue;
        }
        // A result of 2 means the name carried no port, so the usual master port is filled in.
        if (result == 2) to.port = htons(PORT_MASTER_DEFAULT);
        Log::Debug("CL_GlobalServers_f: %s resolved to %s", name, NET_AdrToStringwPort(to));
        Log::Debug("CL_GlobalServers_f: Requesting servers from master %s…", NET_AdrToStringwPort(to));
        // Marks the list as waiting; the first answer turns this into 0 and starts the list anew.
        // It is done only after a master has resolved, so a failed lookup leaves the old count in
        // place.
        clBrowser.numGlobalServers = -1;
        clBrowser.numMasterPairs = 0;
        clBrowser.pingUpdateSource = AS_GLOBAL;
        std::string query = Str::Format("getserversExt %s %d dual", Cvar_StringValue("cl_gamename"), protocol);
        for (int i = 3; i < argc; i++) query += std::string(" ") + Cmd_ArgValue(i);
        // Cuts a query with many keywords to 1023 characters.
        if (query.size() > 1023) query.resize(1023);
        // The address is recorded before the query goes out, because only answers from recorded
        // masters are accepted.
        askedMasters.push_back(to);
        NET_OutOfBandText(NETSRC_CLIENT, to, query);
    }
}

void CL_ServersResponsePacket(const netadr_t& from, msg_t* msg, bool extended) {
    Log::Debug("CL_ServersResponsePacket");
    if (!AskedMaster(from)) {
        Log::Debug("CL_ServersResponsePacket: not from a master that was asked: %s", NET_AdrToStringwPort(from));
        return;
    }
    serverBrowser_t& b = clBrowser;
    // The first answer since the query clears the old results. Later packets, from this master or
    // another, add to the list.
    if (b.numGlobalServers == -1) {
        b.numGlobalServers = b.numGlobalServerOverflow = b.numMasterPackets = 0;
        b.receivedMasterPackets = 0;
    }
    MasterPacket packet = ParseMasterPacket(msg->data, msg->length, extended);
    std::string label;
    if (packet.validHeader) {
        // A different packet count means the answer in progress no longer fits together, so what
        // was collected is thrown away and the list starts again with this packet.
        if (b.numMasterPackets != packet.count && b.numMasterPackets > 0) {
            Log::Debug("Master changed its mind about packet count!");
            b.receivedMasterPackets = 0;
            b.numGlobalServers = b.numGlobalServerOverflow = 0;
        }
        b.numMasterPackets = packet.count;
        Log::Debug("CL_ServersResponsePacket: packet %d of %d", packet.number, packet.count);
        // One bit for each packet number: packet 1 sets bit 0 and packet 32 sets bit 31. The
        // remainder keeps the shift within the 32-bit mask, so packet 33 sets bit 0 again.
        b.receivedMasterPackets |= 1u << ((packet.number - 1) % 32);
        if (packet.labelOverflow) Log::Warn("CL_GSRFeaturedLabel: overflow");
        label = packet.label;
    }

    // New addresses wait here until the whole packet is read, since a later entry may still change
    // an earlier one through its address pair.
    std::vector<netadr_t> taken;
    int duplicates = 0;
    for (netadr_t address : packet.entries) {
        // The packet has no scope id, so an IPv6 entry takes that of the master it came from.
        if (address.type == NETADR_IP6) address.scopeId = from.scopeId;
        bool duplicate = false;
        for (int i = 0; i < b.numGlobalServers && !duplicate; i++) duplicate = SameHost(b.globalServers[i].adr, address);
        // One server may be listed under both families. If the pair table links this address to
        // one already taken from this packet, the two become one: with A (IPv4) taken and its
        // partner B (IPv6) now read, A's place gets whichever of the two NET_DualFamily selects,
        // and B counts as a duplicate.
        for (int p = 0; p < b.numMasterPairs && !duplicate; p++) {
            const netadr_t& pair = b.masterPairs[p];
            if (!SameHost(PairFamily(pair, address.type), address)) continue;
            netadrtype_t other = address.type == NETADR_IP ? NETADR_IP6 : NETADR_IP;
            std::string otherText = NET_AdrToStringwPort(PairFamily(pair, other));
            for (netadr_t& earlier : taken) {
                if (otherText != NET_AdrToStringwPort(earlier)) continue;
                earlier = PairFamily(pair, NET_DualFamily());
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            duplicates++;
            continue;
        }
        taken.push_back(address);
    }

    for (const netadr_t& address : taken) {
        if (b.numGlobalServers < MAX_GLOBAL_SERVERS) {
            serverInfo_t& e = b.globalServers[b.numGlobalServers++];
            ResetEntry(e, address);
            // The label came with the packet, so every server listed from it gets the same one.
            Q_strncpyz(e.label, label.c_str(), sizeof(e.label));
        } else if (b.numGlobalServerOverflow < MAX_GLOBAL_SERVERS) {
            b.globalServerOverflow[b.numGlobalServerOverflow++] = address;
        }
    }
    Log::Debug("%d servers parsed, %s new, %d duplicate (total %d)", static_cast<int>(taken.size()) + duplicates,
               std::to_string(taken.size()), duplicates, b.numGlobalServers + b.numGlobalServerOverflow);
}

void CL_ServerLinksResponsePacket(const netadr_t& from, msg_t* msg) {
    Log::Debug("CL_ServerLinksResponsePacket");
    if (!AskedMaster(from)) return;
    // The header is the four marker bytes and the 26 letters of the command, so byte 30 is the
    // zero after it. A record is an IPv4 address and port (4 + 2) and an IPv6 address and port (16
    // + 2).
    constexpr int HEADER = 30, RECORD = 24;
    if (msg->length <= HEADER || msg->data[HEADER] != 0) return;
    serverBrowser_t& b = clBrowser;
    // Each accepted answer replaces the table. Pairs affect only the server packets handled after
    // them; entries already listed are not merged later.
    b.numMasterPairs = 0;
    // An incomplete record at the end is left out, and reading stops when the table is full.
    for (int s = HEADER + 1; s + RECORD <= msg->length && b.numMasterPairs < MAX_MASTER_PAIRS; s += RECORD) {
        const uint8_t* r = msg->data + s;
        netadr_t& pair = b.masterPairs[b.numMasterPairs++];
        pair = netadr_t{};
        pair.type = NETADR_DUAL;
        std::memcpy(pair.ipv4, r, 4);
        std::memcpy(&pair.dualPort4, r + 4, 2);
        std::memcpy(pair.ipv6, r + 6, 16);
        std::memcpy(&pair.dualPort6, r + 22, 2);
    }
    Log::Debug("%d server address pairs parsed", b.numMasterPairs);
}

// With null info only the ping changes and the known details stay. With info every field is
// rewritten, and a value that is not a number reads as 0.
void CL_FillServerEntry(serverInfo_t& e, const char* info, int ping) {
    if (info) {
        auto number = [info](const char* key) { return std::atoi(Info_ValueForKey(info, key)); };
        auto text = [info](char* out, int size, const char* key) { Q_strncpyz(out, Info_ValueForKey(info, key), size); };
        e.clients = number("clients");
        e.bots = number("bots");
        text(e.hostName, sizeof(e.hostName), "hostname");
        e.load = number("serverload");
        text(e.mapName, sizeof(e.mapName), "mapname");
        e.maxClients = number("sv_maxclients");
        text(e.game, sizeof(e.game), "game");
        e.netType = number("nettype");
        e.minPing = number("minping");
        e.maxPing = number("maxping");
        e.friendlyFire = number("g_friendlyFire");
        e.needPassword = number("g_needpass");
        text(e.gameName, sizeof(e.gameName), "gamename");
    }
    e.ping = ping;
}

// Goes through the full arrays and not just the counted entries. One server can be in several
// lists, and all its entries are kept alike.
void CL_FillServerEntriesByAddress(const netadr_t& address, const char* info, int ping) {
    for (serverInfo_t& e : clBrowser.localServers)
        if (NET_CompareAdr(address, e.adr)) CL_FillServerEntry(e, info, ping);
    for (serverInfo_t& e : clBrowser.globalServers)
        if (NET_CompareAdr(address, e.adr)) CL_FillServerEntry(e, info, ping);
    for (serverInfo_t& e : clBrowser.favoriteServers)
        if (NET_CompareAdr(address, e.adr)) CL_FillServerEntry(e, info, ping);
}

// Handles an answer to "getinfo" in one of two ways: it completes the ping waiting for that
// address, or, during a LAN scan, it adds a new local server. Answers for another protocol or game
// are dropped before either.
void CL_HandleInfoResponse(const netadr_t& from, msg_t* msg) {
    std::string info = MSG_ReadString(msg);
    if (std::atoi(Info_ValueForKey(info.c_str(), "protocol")) != BROWSER_PROTOCOL) {
        Log::Debug("Different protocol info packet: %s", info);
        return;
    }
    std::string game = Info_ValueForKey(info.c_str(), "gamename");
    if (game.empty() || Str::ToLower(game) != "kor") {
        Log::Debug("Different game info packet: %s", info);
        return;
    }
    for (ping_t& slot : clBrowser.pingList) {
        // Passes over free slots, which have port 0, and slots that already have a time, so a
        // repeated answer cannot change a measured ping.
        if (slot.adr.port == 0 || slot.time != 0 || !NET_CompareAdr(from, slot.adr)) continue;
        slot.time = Sys::MillisecondsBetween(slot.start, Now());
        Log::Debug("ping time %dms from %s", slot.time, NET_AdrToString(from));
        Q_strncpyz(slot.info, info.c_str(), sizeof(slot.info));
        int netType = from.type == NETADR_IP || from.type == NETADR_BROADCAST ? 1 : from.type == NETADR_IP6 ? 2 : 0;
        // The address family is not in the server's answer, so it is written into the slot's copy,
        // from which CL_RefreshVisiblePings later fills the list entries.
        Info_SetValueForKey(slot.info, "nettype", std::to_string(netType).c_str(), false);
        CL_FillServerEntriesByAddress(from, info.c_str(), slot.time);
        return;
    }
    // An answer without a waiting ping is taken as a LAN server only if the last action was on the
    // local list.
    if (clBrowser.pingUpdateSource == AS_LOCAL) {
        int i = 0;
        // Stops at the first entry with port 0, the free one. The scan sends every request twice,
        // so a server already listed is expected to answer again and is ignored here.
        for (; i < MAX_OTHER_SERVERS && clBrowser.localServers[i].adr.port != 0; i++)
            if (NET_CompareAdr(clBrowser.localServers[i].adr, from)) return;
        if (i == MAX_OTHER_SERVERS) {
            Log::Debug("MAX_OTHER_SERVERS hit, dropping infoResponse");
            return;
        }
        serverInfo_t& e = clBrowser.localServers[i];
        ResetEntry(e, from);
        // Stands for "not known yet": this answer only adds the server, and its details are filled
        // in once it has been pinged.
        e.load = -1;
        e.netType = from.type;
        e.friendlyFire = e.needPassword = 0;
        e.gameName[0] = '\0';
        // Entries are filled without gaps, so the index of the new one gives the count.
        clBrowser.numLocalServers = i + 1;
    }
    std::string text = MSG_ReadString(msg);
    if (!text.empty()) Log::Notice("%s: %s%s", NET_AdrToString(from), text, text.back() == '\n' ? "" : "\n");
}

void CL_PingCmd() {
    netadr_t to;
    if (!ServerArgument(to)) return;
    int now = Now();
    ping_t* slot = nullptr;
    for (ping_t& p : clBrowser.pingList) {
        // A slot may be taken when it is free, when its request has gone unanswered for longer
        // than the limit, or when the ping it measured was itself above the limit.
        bool reusable = p.adr.port == 0 || (p.time == 0 && Sys::MillisecondsBetween(p.start, now) > PING_SLOT_REUSE_MSEC) ||
                        p.time > PING_SLOT_REUSE_MSEC;
        if (reusable) {
            slot = &p;
            break;
        }
    }
    // With every slot busy the oldest request gives way. A negative difference means that p
    // started before the best slot so far.
    if (!slot) {
        slot = &clBrowser.pingList[0];
        for (ping_t& p : clBrowser.pingList)
            if (Sys::MillisecondsBetween(slot->start, p.start) < 0) slot = &p;
    }
    slot->adr = to;
    slot->start = now;
    slot->time = 0;
    slot->info[0] = '\0';
    // Shows the server with ping 0, meaning no result yet, wherever it is listed, and leaves its
    // other details alone.
    CL_FillServerEntriesByAddress(to, nullptr, 0);
    SendGetinfo(to);
}

void CL_LocalServersCmd() {
    Log::Debug("Scanning for servers on the local network…");
    clBrowser.numLocalServers = 0;
    clBrowser.pingUpdateSource = AS_LOCAL;
    for (serverInfo_t& e : clBrowser.localServers) {
        // The visible flag is the list's filter and not something a server reported, so it
        // outlives the clearing of the entry.
        bool visible = e.visible;
        e = serverInfo_t{};
        e.visible = visible;
    }
    // Four marker bytes and the text. The sends below use the size less one, which leaves out the
    // closing zero.
    static const char packet[] = "\xff\xff\xff\xffgetinfo xxx";
    // Datagrams can be lost, so the whole range of ports is asked twice. Each port gets an IPv4
    // broadcast and an IPv6 multicast.
    for (int round = 0; round < 2; round++) {
        for (int j = 0; j < LAN_SCAN_PORTS; j++) {
            netadr_t to{};
            to.port = htons(static_cast<uint16_t>(PORT_SERVER + j));
            to.type = NETADR_BROADCAST;
            NET_SendPacket(NETSRC_CLIENT, sizeof(packet) - 1, packet, to);
            to.type = NETADR_MULTICAST6;
            NET_SendPacket(NETSRC_CLIENT, sizeof(packet) - 1, packet, to);
        }
    }
}

// Meant to be called again and again: each call starts pings for visible entries as far as slots
// allow, then passes on and frees the slots that are done. It returns true while there was a ping
// to follow, false once nothing is left.
bool CL_RefreshVisiblePings(int source) {
    clBrowser.pingUpdateSource = source;
    int used = 0;
    for (const ping_t& p : clBrowser.pingList)
        if (p.adr.port != 0) used++;
    int now = Now();
    if (used < MAX_PINGREQUESTS) {
        int count;
        serverInfo_t* list = ListOf(source, count);
        for (int i = 0; list && i < count; i++) {
            serverInfo_t& e = list[i];
            if (!e.visible) continue;
            if (e.ping == -1) {
                if (used >= MAX_PINGREQUESTS) break;
                bool pinging = false;
                ping_t* free = nullptr;
                // The loop runs to the end even after a free slot is found, because the address
                // may already be in a later slot and must not be pinged twice.
                for (ping_t& p : clBrowser.pingList) {
                    if (p.adr.port == 0) {
                        if (!free) free = &p;
                    } else if (NET_CompareAdr(p.adr, e.adr)) {
                        pinging = true;
                    }
                }
                if (pinging || !free) continue;
                free->adr = e.adr;
                free->start = now;
                free->time = 0;
                free->info[0] = '\0';
                used++;
                SendGetinfo(e.adr);
            } else if (e.ping == 0 && source == AS_GLOBAL && clBrowser.numGlobalServerOverflow > 0) {
                bool visible = e.visible;
                ResetEntry(e, clBrowser.globalServerOverflow[--clBrowser.numGlobalServerOverflow]);
                e.visible = visible;
            }
        }
    }
    bool status = used > 0;
    // "cl_maxPing" is also the time limit for an answer, but a low setting cannot push the wait
    // below the minimum.
    int wait = std::max(Cvar_IntegerValue("cl_maxPing"), MIN_PING_WAIT_MSEC);
    for (ping_t& p : clBrowser.pingList) {
        if (p.adr.port == 0) continue;
        const char* info = p.info[0] ? p.info : nullptr;
        // With a wait of 800, a ping sent at 1000 is still open at 1500 and given up at 1800.
        // Until then its entries show 0.
        if (p.time == 0 && Sys::MillisecondsBetween(p.start, now) < wait) {
            CL_FillServerEntriesByAddress(p.adr, info, 0);
            continue;
        }
        // Reached with a measured time, or with 0 for a server that did not answer in time. Either
        // way the slot is freed next, ready for another server.
        CL_FillServerEntriesByAddress(p.adr, info, p.time);
        p.adr = netadr_t{};
        status = true;
    }
    return status;
}

// Prefers the slot of the same address, then one whose answer has been used, then the one with the
// earliest start. It always returns a slot, so with all of them in use an open query loses its
// place.
serverStatus_t& CL_ServerStatusSlot(const netadr_t& address) {
    for (serverStatus_t& s : clBrowser.serverStatus)
        if (NET_CompareAdr(s.address, address)) return s;
    for (serverStatus_t& s : clBrowser.serverStatus)
        if (s.retrieved) return s;
    serverStatus_t* oldest = &clBrowser.serverStatus[0];
    for (serverStatus_t& s : clBrowser.serverStatus)
        if (Sys::MillisecondsBetween(oldest->startTime, s.startTime) < 0) oldest = &s;
    return *oldest;
}

void CL_ServerStatusCmd() {
    netadr_t to;
    int argc = Cmd_ArgCount();
    if (argc == 2 || argc == 3) {
        if (!ServerArgument(to)) return;
    } else if (cls.state != CA_ACTIVE || cls.demoPlaying || !Rcon::ServerAddress(to)) {
        Log::Notice("Not connected to a server.\n");
        Cmd_PrintUsage("[-4|-6] <server>");
        return;
    }
    NET_OutOfBandText(NETSRC_CLIENT, to, "getstatus");
    serverStatus_t& slot = CL_ServerStatusSlot(to);
    slot.address = to;
    slot.pending = true;
    // Makes CL_ServerStatusResponse print the answer to the console as well as store it.
    slot.print = true;
}

void CL_ServerStatusResponse(const netadr_t& from, msg_t* msg) {
    serverStatus_t* slot = nullptr;
    for (serverStatus_t& s : clBrowser.serverStatus) {
        if (NET_CompareAdr(s.address, from)) {
            slot = &s;
            break;
        }
    }
    // Answers from addresses that no slot is waiting for are ignored.
    if (!slot) return;
    std::string settings = MSG_ReadStringLine(msg);
    std::string text = settings;
    if (slot->print) {
        Log::DispatchNotice("Server settings:");
        for (const auto& pair : InfoStringToMap(settings)) Log::DispatchNotice(Str::Format("%-24s%s", pair.first, pair.second));
    }
    text += '\\';
    if (slot->print) {
        Log::DispatchNotice("\nPlayers:");
        Log::DispatchNotice("num: score: ping: name:");
    }
    // One line per player, up to the first empty line, which is also what the end of the message
    // gives. In the stored text each line follows a backslash: settings "\a\1" and the player line
    // "5 40 bot" become "\a\1\\5 40 bot\".
    for (int player = 0;; player++) {
        std::string line = MSG_ReadStringLine(msg);
        if (line.empty()) break;
        text += '\\';
        text += line;
        if (!slot->print) continue;
        int score = 0, ping = 0;
        std::sscanf(line.c_str(), "%d %d", &score, &ping);
        // The name is everything after the second space, so spaces inside it survive. A line with
        // fewer than two spaces is shown as "unknown".
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        std::string name = second == std::string::npos ? "unknown" : line.substr(second + 1);
        Log::DispatchNotice(Str::Format("%-2d   %-3d    %-3d   %s", player, score, ping, name));
    }
    text += '\\';
    Q_strncpyz(slot->string, text.c_str(), sizeof(slot->string));
    slot->address = from;
    slot->pending = false;
    // The printed answer has served its purpose, so CL_ServerStatusSlot may give the slot to
    // another server.
    if (slot->print) slot->retrieved = true;
}

std::string CL_GetServerInfo(int source, int index, int size) {
    int count;
    serverInfo_t* list = ListOf(source, count);
    int capacity = source == AS_GLOBAL ? MAX_GLOBAL_SERVERS : MAX_OTHER_SERVERS;
    // The index is checked against the array's capacity and not the current count, so an unused
    // entry gives its stored, mostly blank values rather than an empty string.
    if (!list || index < 0 || index >= capacity || size < 1) return "";
    const serverInfo_t& e = list[index];
    char info[MAX_INFO_STRING] = "";
    auto set = [&info](const char* key, const std::string& value) {
        Info_SetValueForKey(info, key, value.c_str(), false);
    };
    set("hostname", e.hostName);
    set("serverload", std::to_string(e.load));
    set("mapname", e.mapName);
    set("label", e.label);
    set("clients", std::to_string(e.clients));
    set("bots", std::to_string(e.bots));
    set("sv_maxclients", std::to_string(e.maxClients));
    set("ping", std::to_string(e.ping));
    set("minping", std::to_string(e.minPing));
    set("maxping", std::to_string(e.maxPing));
    set("game", e.game);
    set("nettype", std::to_string(e.netType));
    set("addr", NET_AdrToStringwPort(e.adr));
    set("friendlyFire", std::to_string(e.friendlyFire));
    set("needpass", std::to_string(e.needPassword));
    set("gamename", e.gameName);
    std::string text = info;
    // The size includes the closing zero of the caller's buffer: with size 5, four characters are
    // returned.
    if (static_cast<int>(text.size()) > size - 1) text.resize(static_cast<size_t>(size - 1));
    return text;
}

void CL_ResetServerBrowser() {
    // Several megabytes: cleared in place, never copied through the stack.
    std::memset(&clBrowser, 0, sizeof(clBrowser));
    // With no master on record, answers still on their way are ignored until the next
    // "globalservers".
    askedMasters.clear();
}

// Passing null goes back to the system's clock.
void CL_SetBrowserClock(int (*clock)()) { browserClock = clock; }
