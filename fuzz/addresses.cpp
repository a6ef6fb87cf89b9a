// Fuzzes addresses typed or configured and the browser entries they lead
// to. Byte 0 picks what the rest (parts cut at "@@") is:
//   0 an address text for NET_StringToAdr (byte 1 the family), read back
//     from its own text form;
//   1 "ping" and "serverstatus" arguments (part 0, split into words at
//     blanks, the last one an address), then an "infoResponse" from the
//     pinged address carrying part 1 as its info string: the slot and the
//     listed entry of that address take it;
//   2 master names: part 0 in "sv_master1", resolved by the server and by
//     "globalservers" (part 1 its keywords);
//   3 "connect" with part 0's words as its arguments (a "kor://" address,
//     a password before "@", a path after "/").
// Names never leave the process: the resolver here only reads numeric
// addresses and "localhost". Nothing may crash, overrun an entry's texts,
// or read back as another address.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ClientFixture.h"
#include "LogSink.h"
#include "engine/client/Client.h"
#include "engine/client/browser/cl_serverlist.h"
#include "engine/client/connection/cl_main.h"
#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"
#include "engine/server/Server.h"
#include "engine/server/sv_master.h"
#include "support/ClientPackets.h"

// No name server is asked: numeric forms only, "localhost" as the loopback.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static Resolver real = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
    addrinfo numeric = hints ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST;
    if (node && std::strcmp(node, "localhost") == 0)
        node = numeric.ai_family == AF_INET6 ? "::1" : "127.0.0.1";
    return real(node, service, &numeric, res);
}

namespace {

void Setup() {
    FuzzLog::DropUnreadSlots();
    Cvar::SetValue("logs.level.default", "error");
    Cvar_RegisterLegacy("net_enabled", "1", CVAR_LATCH);
    Cvar::SetValueForce("net_enabled", "3");
    SV_RegisterCvars();
    CL_RegisterServerBrowserCommands([](const char* name, xcommand_t handler) { Cmd_AddCallbackCommand(name, handler); });
    CL_InitConnection([](const char* name, xcommand_t handler) { Cmd_AddCallbackCommand(name, handler); });
}

bool Terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

void CheckEntry(const serverInfo_t& e) {
    if (!Terminated(e.hostName, sizeof(e.hostName)) || !Terminated(e.mapName, sizeof(e.mapName)) ||
        !Terminated(e.game, sizeof(e.game)) || !Terminated(e.gameName, sizeof(e.gameName)) ||
        !Terminated(e.label, sizeof(e.label)))
        std::abort();
}

void AddressText(const std::string& text, uint8_t familyByte) {
    static const netadrtype_t families[] = {NETADR_ANY, NETADR_IP, NETADR_IP6};
    netadrtype_t family = families[familyByte % 3];
    netadr_t a;
    int result = NET_StringToAdr(text.c_str(), &a, family);
    if (result == 0) {
        if (a.type != NETADR_BAD) std::abort();
        return;
    }
    if (a.type != NETADR_LOOPBACK && a.type != NETADR_IP && a.type != NETADR_IP6) std::abort();
    if (family == NETADR_IP && a.type == NETADR_IP6) std::abort();
    if (family == NETADR_IP6 && a.type == NETADR_IP) std::abort();
    if (result == 2 && a.port != htons(PORT_SERVER)) std::abort();
    if (a.type == NETADR_LOOPBACK) return;
    // The text form names the same host and port (an IPv6 zone is not kept).
    netadr_t back;
    std::string form = NET_AdrToStringwPort(a);
    if (NET_StringToAdr(form.c_str(), &back, family) != 1) std::abort();
    if (!NET_CompareBaseAdr(a, back) || a.port != back.port) std::abort();
}

// The words as typed (cut at blanks, at most four), each escaped so that
// none runs as a command of its own.
std::string EscapedWords(const std::string& arguments) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= arguments.size() && words.size() < 4) {
        size_t blank = arguments.find(' ', start);
        words.push_back(arguments.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    std::string escaped;
    for (const std::string& word : words) escaped += " " + Cmd::Escape(word);
    return escaped;
}

void Connect(const std::string& arguments) {
    clc = clientConnection_t{};
    cls.state = CA_DISCONNECTED;
    try {
        Cmd::ExecuteCommand("connect" + EscapedWords(arguments));
    } catch (const Sys::DropErr&) {
    }
    bool resolved = clc.serverAddress.type == NETADR_IP || clc.serverAddress.type == NETADR_IP6 ||
                    clc.serverAddress.type == NETADR_LOOPBACK;
    if (cls.state == CA_CONNECTING && (!resolved || clc.serverAddress.port == 0)) std::abort();
    cls.state = CA_DISCONNECTED;
}

void PingAndAnswer(const std::string& arguments, const std::string& info) {
    std::string escaped = EscapedWords(arguments);
    clBrowser = serverBrowser_t{};
    Cmd::ExecuteCommand("ping" + escaped);
    Cmd::ExecuteCommand("serverstatus" + escaped);
    const ping_t* pinged = nullptr;
    for (const ping_t& p : clBrowser.pingList)
        if (p.adr.port != 0) pinged = &p;
    if (!pinged) return;
    // The pinged host is also listed, so its entry is filled from the answer.
    clBrowser.globalServers[0].adr = pinged->adr;
    clBrowser.globalServers[0].visible = true;
    clBrowser.numGlobalServers = 1;
    netadr_t from = pinged->adr;

    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    std::string packet = "\xff\xff\xff\xffinfoResponse\n" + info;
    size_t length = std::min(packet.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), packet.data(), length);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    msg.length = static_cast<int>(length);
    TestSupport::DeliverBrowserPacket(from, &msg, nullptr);
    for (const ping_t& p : clBrowser.pingList)
        if (!Terminated(p.info, sizeof(p.info))) std::abort();
    CheckEntry(clBrowser.globalServers[0]);
    CL_RefreshVisiblePings(AS_GLOBAL);
    CheckEntry(clBrowser.globalServers[0]);
}

void MasterNames(const std::string& name, const std::string& keywords) {
    Cvar_SetString("sv_master1", name.c_str());
    SV_ResolveMasters();
    for (bool ipv6 : {false, true}) {
        netadr_t a = SV_MasterAddress(0, ipv6);
        // "loopback" names the loopback whatever the family.
        if (a.type != NETADR_BAD && a.type != NETADR_LOOPBACK && a.type != (ipv6 ? NETADR_IP6 : NETADR_IP))
            std::abort();
    }
    Cvar_SetString("sv_master1", name.c_str());
    clBrowser = serverBrowser_t{};
    Cmd::ExecuteCommand("globalservers 0 86 " + Cmd::Escape(keywords));
    SV_ResolveChangedMasters();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 2) return 0;
    // An address text is a C string: a zero byte ends it.
    std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::vector<std::string> parts = FuzzInput::Split(rest, 2, 2);
    for (std::string& part : parts) part = part.substr(0, part.find('\0'));
    switch (data[0] % 4) {
    case 0:
        AddressText(parts[0], data[1]);
        break;
    case 1:
        PingAndAnswer(parts[0], parts[1]);
        break;
    case 2:
        MasterNames(parts[0], parts[1]);
        break;
    default:
        Connect(parts[0]);
        break;
    }
    return 0;
}
