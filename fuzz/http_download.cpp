// Fuzzes the client's HTTP download of a package as a hostile web server
// could answer it, over a real transfer to a server on 127.0.0.1: byte 0
// picks the file's status, byte 1 how many body bytes are sent before the
// server closes, byte 2 the size the game server announced; the rest, split
// at "@@", is the marker file's body, the package's body and extra header
// lines. The transfer must end in "wwwdl done", "wwwdl fail" or "wwwdl
// chkfail" within its bound, never crash, and never leave a partial package.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ClientFixture.h"
#include "LogSink.h"
#include "engine/client/Client.h"
#include "engine/client/connection/cl_download.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/network/msg.h"
#include "support/Drops.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace {

struct Fixture {
    TestSupport::TempDir home;
    TestSupport::HttpServer server;
    std::vector<std::string> commands;
    Fixture() {
        TestSupport::SpaceOutDrops();
        FuzzLog::DropUnreadSlots();
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        FS::SetHomePath(home.Path());
        home.MakeDir("pkg");
        FS::SetPakSearchPaths({home.Join("pkg")});
        FS::RefreshPaks();
        Cvar_RegisterLegacy("cl_allowDownload", "1", 0);
        Cvar_RegisterLegacy("sv_paks", "", 0);
        // Transfers stay on this machine whatever the environment says.
        setenv("no_proxy", "*", 1);
        CL_DownloadHooks hooks;
        hooks.addReliableCommand = [this](Str::StringRef text) { commands.push_back(text.str()); };
        hooks.loadMap = [] {};
        CL_SetDownloadHooks(hooks);
    }
    bool Answered() const {
        for (const std::string& c : commands)
            if (c == "wwwdl done" || c == "wwwdl fail" || c == "wwwdl chkfail") return true;
        return false;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 3) return 0;
    static const int statuses[] = {200, 200, 200, 206, 301, 404, 500, 0};
    std::vector<std::string> parts = FuzzInput::Split(std::string(reinterpret_cast<const char*>(data) + 3, size - 3), 3, 3);
    TestSupport::HttpServer::Response marker;
    marker.body = parts[0];
    fixture->server.Set("/pkg/PAKSERVER", marker);
    TestSupport::HttpServer::Response file;
    file.status = statuses[data[0] % 8];
    file.body = parts[1];
    // Header lines end in CRLF; anything else is left out.
    if (parts[2].size() >= 2 && parts[2].compare(parts[2].size() - 2, 2, "\r\n") == 0) file.headers = parts[2];
    if (data[1] != 0xff) file.sendBytes = data[1];
    fixture->server.Set("/pkg/web_1.0.dpk", file);

    fixture->commands.clear();
    cls.state = CA_CONNECTED;
    CL_SetDownloadLimits(CL_DefaultDownloadLimits());
    try {
        CL_InitDownloads({FS::MissingPak{"web", "1.0", 0x12345678}});
        std::string base = fixture->server.Url("/pkg");
        std::string url = base + "/web_1.0.dpk";
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer);
        MSG_WriteShort(&msg, -1);
        MSG_WriteString(&msg, url.c_str());
        MSG_WriteLong(&msg, data[2] == 0xff ? -1 : 8 * data[2]);
        MSG_WriteLong(&msg, static_cast<int32_t>(base.size()) + 1);
        msg.readOffset = 0;
        msg.bitPos = 0;
        CL_ParseDownload(&msg);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CL_HttpDownloadActive() && !fixture->Answered()) {
            if (std::chrono::steady_clock::now() > end) std::abort();
            CL_DownloadFrame();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    } catch (const Sys::DropErr&) {
    }
    // Whatever the answer, no partial package is left under its name.
    if (FS::HomePath::FileExists("pkg/web_1.0.dpk.tmp") && !CL_HttpDownloadActive()) std::abort();
    CL_ClearDownloadInfo();
    DL_Shutdown();
    std::error_code ignored;
    FS::HomePath::DeleteFile("pkg/web_1.0.dpk", ignored);
    // Nothing of this run stays behind for the leak check: the server's
    // connections end and its record of requests starts afresh.
    fixture->server.WaitUntilServed();
    fixture->server.ClearRequests();
    return 0;
}
