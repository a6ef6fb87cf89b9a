// The server browser: the local, global and favourite server lists, the
// master queries ("globalservers") and their answers, the LAN scan
// ("localservers"), pings ("ping", visible-ping updates) and server status
// ("serverstatus" and its 16 status slots). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/sys/NetAddress.h"

struct msg_t;

constexpr int MAX_GLOBAL_SERVERS = 4096;
constexpr int MAX_OTHER_SERVERS = 128;
constexpr int MAX_PINGREQUESTS = 16;
constexpr int MAX_SERVERSTATUSREQUESTS = 16;
constexpr int MAX_SERVERSPERPACKET = 256;
constexpr int MAX_MASTER_PAIRS = 4096;
constexpr int MAX_FEATURED_LABEL_LENGTH = 32;
constexpr int BROWSER_PROTOCOL = 86;
constexpr int MIN_PING_WAIT_MSEC = 100;
// A ping slot answered or waiting this long may be taken for another server.
constexpr int PING_SLOT_REUSE_MSEC = 499;
constexpr int SERVER_STATUS_TEXT = 8192;
constexpr int PING_INFO_TEXT = 1024;
constexpr int PORT_MASTER_DEFAULT = 27950;
constexpr int LAN_SCAN_PORTS = 4;

enum browserSource_t : int { AS_LOCAL = 0, AS_GLOBAL = 1, AS_FAVORITES = 2 };

struct serverInfo_t {
    netadr_t adr;
    char hostName[128];
    int load;
    char mapName[128];
    char game[128];
    char label[MAX_FEATURED_LABEL_LENGTH];
    int netType;
    int clients;
    int bots;
    int maxClients;
    int minPing;
    int maxPing;
    int ping;
    bool visible;
    int friendlyFire;
    int needPassword;
    char gameName[128];
};

struct ping_t {
    netadr_t adr;
    int start;
    int time;
    char info[PING_INFO_TEXT];
};

struct serverStatus_t {
    char string[SERVER_STATUS_TEXT];
    netadr_t address;
    int startTime;
    bool pending;
    bool print;
    bool retrieved;
};

// The browser's state; all zero at start (the global count is -1 while a
// master query waits for its first answer).
struct serverBrowser_t {
    serverInfo_t localServers[MAX_OTHER_SERVERS];
    int numLocalServers;
    serverInfo_t globalServers[MAX_GLOBAL_SERVERS];
    int numGlobalServers;
    serverInfo_t favoriteServers[MAX_OTHER_SERVERS];
    int numFavoriteServers;
    netadr_t globalServerOverflow[MAX_GLOBAL_SERVERS];
    int numGlobalServerOverflow;
    int numMasterPackets;
    uint32_t receivedMasterPackets;
    netadr_t masterPairs[MAX_MASTER_PAIRS];
    int numMasterPairs;
    ping_t pingList[MAX_PINGREQUESTS];
    int pingUpdateSource;
    serverStatus_t serverStatus[MAX_SERVERSTATUSREQUESTS];
};
extern serverBrowser_t clBrowser;

// Registers "localservers", "globalservers", "ping" and "serverstatus" with add.
void CL_RegisterServerBrowserCommands(void (*add)(const char* name, xcommand_t handler));

// The entry for connectionless packets addressed to the browser and the
// remote console: "infoResponse", "statusResponse", "getserversResponse",
// "getserversExtResponse", "getserversExtResponseLinks", "rconInfoResponse",
// and "challengeResponse" outside the connection handshake (state other
// than CA_CONNECTING). args is the packet's first line, read from msg; the
// master answers are recognised from the packet's own bytes, whatever args
// made of their binary bodies. False when the packet is none of these, so
// the caller handles it.
bool CL_BrowserPacket(const netadr_t& from, msg_t* msg, const Cmd::Args& args);

void CL_GlobalServers_f();
void CL_LocalServersCmd();
void CL_PingCmd();
void CL_ServerStatusCmd();
// msg is the whole packet. Answers from an address that no "globalservers"
// asked are ignored.
void CL_ServersResponsePacket(const netadr_t& from, msg_t* msg, bool extended);
void CL_ServerLinksResponsePacket(const netadr_t& from, msg_t* msg);
// msg is positioned after the command line.
void CL_HandleInfoResponse(const netadr_t& from, msg_t* msg);
void CL_ServerStatusResponse(const netadr_t& from, msg_t* msg);
void CL_FillServerEntry(serverInfo_t& entry, const char* info, int ping);
void CL_FillServerEntriesByAddress(const netadr_t& address, const char* info, int ping);
// True while pings are outstanding.
bool CL_RefreshVisiblePings(int source);
// The server-status slot for an address: the one holding it, else the first
// retrieved one, else the oldest.
serverStatus_t& CL_ServerStatusSlot(const netadr_t& address);
// The game module's entry request: an info string of at most size - 1
// characters ("" for a bad source, index or size).
std::string CL_GetServerInfo(int source, int index, int size);
// Clears the browser's state (tests).
void CL_ResetServerBrowser();
// The millisecond clock of pings and status requests; null restores
// Sys::ElapsedMilliseconds (tests).
void CL_SetBrowserClock(int (*clock)());
