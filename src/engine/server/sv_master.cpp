// Master servers and heartbeats.
#include "engine/server/sv_master.h"

#include <arpa/inet.h>

#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/network/net.h"
#include "engine/server/ServerLocal.h"

namespace {

// One master slot. Both addresses belong to the same host name, and the challenge is shared
// between them so that a request over one family can be matched with the one over the other.
struct master_t {
    netadr_t ipv4{NETADR_BAD};
    netadr_t ipv6{NETADR_BAD};
    std::string challenge;
    netadrtype_t challengeType = NETADR_BAD;
    // What the addresses were resolved from: the name and "net_enabled".
    std::string resolvedName;
    int resolvedFamilies = -1;
};
master_t masters[MAX_MASTER_SERVERS];

// Slots count from 0 but the cvars from 1, so slot 0 is "sv_master1".
std::string MasterCvarName(int slot) { return Str::Format("sv_master%d", slot + 1); }

// One family's address of a master name, with the master port when none is given.
netadr_t Resolve(const std::string& name, netadrtype_t family) {
    const Log::Logger& log = SV_NetLogger();
    log.Verbose("Resolving %s (%s)", name, family == NETADR_IP ? "IPv4" : "IPv6");
    netadr_t address;
    int result = NET_StringToAdr(name.c_str(), &address, family);
    // A result of 2 means an address without a port. The port is kept in network byte order, hence
    // htons.
    if (result == 2) address.port = htons(PORT_MASTER);
    if (result == 0) {
        address = netadr_t{NETADR_BAD};
        log.Notice("%s has no %s address.", name, family == NETADR_IP ? "IPv4" : "IPv6");
    } else {
        log.Notice("%s resolved to %s", name, NET_AdrToStringwPort(address));
    }
    return address;
}

} // namespace

namespace {

void ResolveMasters(bool changedOnly) {
    int enabled = Cvar_IntegerValue("net_enabled");
    for (int slot = 0; slot < MAX_MASTER_SERVERS; slot++) {
        master_t& m = masters[slot];
        std::string cvar = MasterCvarName(slot);
        std::string name = Cvar_StringValue(cvar.c_str());
        // The enabled families are compared too, since the same name needs a new lookup once IPv6
        // is switched on.
        if (changedOnly && name == m.resolvedName && enabled == m.resolvedFamilies) continue;
        m.resolvedName = name;
        m.resolvedFamilies = enabled;
        m.ipv4 = m.ipv6 = netadr_t{NETADR_BAD};
        if (name.empty()) {
            // Without a master name the old challenge must not be paired with a later master in
            // this slot.
            m.challenge.clear();
            m.challengeType = NETADR_BAD;
            continue;
        }
        if (enabled & NET_ENABLEV4) m.ipv4 = Resolve(name, NETADR_IP);
        if (enabled & NET_ENABLEV6) m.ipv6 = Resolve(name, NETADR_IP6);
        if (m.ipv4.type == NETADR_BAD && m.ipv6.type == NETADR_BAD) {
            SV_NetLogger().Warn("Couldn't resolve address: %s", name);
            Cvar_SetString(cvar.c_str(), "");
            // Matches the emptied cvar, so SV_ResolveChangedMasters sees no change and does not
            // look up the failed name again.
            m.resolvedName.clear();
        }
    }
}

} // namespace

void SV_ResolveMasters() { ResolveMasters(false); }

void SV_ResolveChangedMasters() { ResolveMasters(true); }

void SV_SendHeartbeatPacket(const netadr_t& address, Str::StringRef word) {
    NET_OutOfBandText(NETSRC_SERVER, address, Str::Format("heartbeat %s\n", word));
}

void SV_HeartbeatMasters(Str::StringRef word) {
    if (SV_PrivateLevel() >= 1) return;
    if (!(Cvar_IntegerValue("net_enabled") & (NET_ENABLEV4 | NET_ENABLEV6))) return;
    if (svs.time < svs.nextHeartbeatTime) return;
    // Moved on even if no master resolves, so the next attempt comes a full interval later.
    svs.nextHeartbeatTime = svs.time + HEARTBEAT_MSEC;

    // Every heartbeat resolves all names anew, which picks up a master whose address has changed.
    SV_ResolveMasters();
    for (int slot = 0; slot < MAX_MASTER_SERVERS; slot++) {
        const master_t& m = masters[slot];
        if (m.ipv4.type == NETADR_BAD && m.ipv6.type == NETADR_BAD) continue;
        SV_NetLogger().Notice("Sending heartbeat to %s", Cvar_StringValue(MasterCvarName(slot).c_str()));
        if (m.ipv4.type != NETADR_BAD) SV_SendHeartbeatPacket(m.ipv4, word);
        if (m.ipv6.type != NETADR_BAD) SV_SendHeartbeatPacket(m.ipv6, word);
    }
}

// If a master sends "A" over IPv4, this returns "" and stores "A". When "B" then comes over IPv6,
// it returns "A" and stores "B". A further one over IPv6 returns "" again.
std::string SV_MasterChallenge2(const netadr_t& from, Str::StringRef challenge) {
    for (master_t& m : masters) {
        if (!NET_CompareBaseAdr(from, m.ipv4) && !NET_CompareBaseAdr(from, m.ipv6)) continue;
        // The type starts as NETADR_BAD, so a first challenge does not count as one from the other
        // family.
        bool otherFamily = (m.challengeType == NETADR_IP || m.challengeType == NETADR_IP6) && m.challengeType != from.type;
        std::string previous = m.challenge;
        m.challengeType = from.type;
        m.challenge = challenge.str();
        // Without a match the loop goes on, so other slots with the same host remember the
        // challenge too.
        if (otherFamily) return previous;
    }
    return "";
}

netadr_t SV_MasterAddress(int slot, bool ipv6) {
    if (slot < 0 || slot >= MAX_MASTER_SERVERS) return netadr_t{NETADR_BAD};
    return ipv6 ? masters[slot].ipv6 : masters[slot].ipv4;
}

// Name and families stay as recorded, so SV_ResolveChangedMasters keeps these addresses while the
// cvars are unchanged, but SV_ResolveMasters overwrites them.
void SV_SetMasterAddresses(int slot, const netadr_t& ipv4, const netadr_t& ipv6) {
    if (slot < 0 || slot >= MAX_MASTER_SERVERS) return;
    masters[slot].ipv4 = ipv4;
    masters[slot].ipv6 = ipv6;
}
