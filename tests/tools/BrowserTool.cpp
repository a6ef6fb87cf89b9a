// The client's server browser and remote console as a program, for testing
// running servers from another process over UDP (loopback, or a network
// namespace of the test's own):
//   browser [-set NAME VALUE]... [+COMMAND | -wait MSEC]...
// The settings apply before the sockets open; each +COMMAND runs as a
// console command; -wait MSEC hands the answers that arrive meanwhile to the
// browser and remote-console entry (pinging the visible entries every
// 50 ms). "print" and "error" answers are printed ("print: ...", "error:
// ..."); at the end the lists are printed ("local: ADDRESS HOSTNAME PING",
// "global: ADDRESS") with the value of "rcon.client.secure".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "engine/client/browser/cl_serverlist.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"
#include "engine/server/Server.h"
#include "support/ClientPackets.h"

namespace {

void PrintText(const char* label, const std::string& text) {
    std::printf("%s: ", label);
    for (char c : text) std::putchar(c == '\n' ? '|' : c);
    std::putchar('\n');
    std::fflush(stdout);
}

void Unhandled(const netadr_t&, const std::string& command, msg_t* msg) {
    if (command == "print") PrintText("print", MSG_ReadBigString(msg));
    if (command == "error") PrintText("error", MSG_ReadStringLine(msg));
}

void Wait(int msec) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(std::max(msec, 0), 30000));
    while (std::chrono::steady_clock::now() < end) {
        NET_Sleep(50);
        TestSupport::DeliverClientPackets(&Unhandled);
        for (serverInfo_t& e : clBrowser.localServers) e.visible = e.adr.port != 0;
        CL_RefreshVisiblePings(AS_LOCAL);
    }
}

int Usage() {
    std::fprintf(stderr, "usage: browser [-set NAME VALUE]... [+COMMAND | -wait MSEC]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // The static Huffman code is built before any wait is timed.
    MSG_InitHuffman();
    SV_RegisterCvars();
    CL_RegisterServerBrowserCommands([](const char* name, xcommand_t handler) { Cmd_AddCallbackCommand(name, handler); });
    int i = 1;
    for (; i + 2 < argc && std::strcmp(argv[i], "-set") == 0; i += 3) Cvar::SetValueForce(argv[i + 1], argv[i + 2]);
    NET_Configure(true);
    for (; i < argc; i++) {
        if (argv[i][0] == '+') {
            Cmd::ExecuteCommand(argv[i] + 1);
        } else if (std::strcmp(argv[i], "-wait") == 0 && i + 1 < argc) {
            Wait(std::atoi(argv[++i]));
        } else {
            return Usage();
        }
    }
    for (int n = 0; n < clBrowser.numLocalServers; n++) {
        const serverInfo_t& e = clBrowser.localServers[n];
        std::printf("local: %s %s %d\n", NET_AdrToStringwPort(e.adr), e.hostName, e.ping);
    }
    for (int n = 0; n < clBrowser.numGlobalServers; n++)
        std::printf("global: %s\n", NET_AdrToStringwPort(clBrowser.globalServers[n].adr));
    std::printf("rcon.client.secure: %s\n", Cvar::GetValue("rcon.client.secure").c_str());
    NET_Shutdown();
    return 0;
}
