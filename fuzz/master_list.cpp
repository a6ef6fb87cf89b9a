// Fuzzes the browser's reading of master answers: byte 0 picks the command
// ("getserversResponse", "getserversExtResponse", "getserversExtResponseLinks"
// or none, the rest then being the whole text), the rest is the body. The
// lists must stay within their bounds whatever a master sends.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/client/browser/cl_serverlist.h"
#include "engine/core/Command.h"
#include "engine/core/LegacyCvar.h"
#include "engine/network/msg.h"
#include "engine/server/Server.h"
#include "support/ClientPackets.h"

namespace {

netadr_t Setup() {
    // IPv4 names resolve; no socket is ever opened.
    Cvar_RegisterLegacy("net_enabled", "1", CVAR_LATCH);
    SV_RegisterCvars();
    CL_RegisterServerBrowserCommands([](const char* name, xcommand_t handler) { Cmd_AddCallbackCommand(name, handler); });
    Cvar_SetString("sv_master1", "127.0.0.50:27950");
    Cmd::ExecuteCommand("globalservers 0 86");
    netadr_t master{NETADR_IP};
    master.ipv4[0] = 127;
    master.ipv4[3] = 50;
    master.port = htons(27950);
    return master;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static netadr_t master = Setup();
    if (size < 1) return 0;
    static const char* commands[] = {"getserversResponse", "getserversExtResponse", "getserversExtResponseLinks", ""};
    const char* command = commands[data[0] % 4];
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    size_t length = std::strlen(command);
    size_t body = std::min(size - 1, static_cast<size_t>(MAX_MSGLEN) - 4 - length);
    std::memcpy(buffer.data(), "\xff\xff\xff\xff", 4);
    std::memcpy(buffer.data() + 4, command, length);
    std::memcpy(buffer.data() + 4 + length, data + 1, body);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    msg.length = static_cast<int>(4 + length + body);
    // Now and then the list starts again, as after a new query.
    if (data[0] >= 0xf0) clBrowser.numGlobalServers = -1;
    TestSupport::DeliverBrowserPacket(master, &msg, nullptr);
    const serverBrowser_t& b = clBrowser;
    if (b.numGlobalServers < -1 || b.numGlobalServers > MAX_GLOBAL_SERVERS) std::abort();
    if (b.numGlobalServerOverflow < 0 || b.numGlobalServerOverflow > MAX_GLOBAL_SERVERS) std::abort();
    if (b.numMasterPairs < 0 || b.numMasterPairs > MAX_MASTER_PAIRS) std::abort();
    for (int i = 0; i < b.numGlobalServers; i++) {
        const serverInfo_t& e = b.globalServers[i];
        if (e.adr.type != NETADR_IP && e.adr.type != NETADR_IP6) std::abort();
        if (std::memchr(e.label, 0, sizeof(e.label)) == nullptr) std::abort();
    }
    return 0;
}
