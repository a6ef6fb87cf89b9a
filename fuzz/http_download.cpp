// Fuzzes the client's HTTP download of a package as a hostile web server
// could answer it, over a real transfer to a server on 127.0.0.1: byte 0
// picks the file's status (bits 0 to 2), whether the game server announced
// the checksum the body has as a zip (bit 3) and whether it named a legacy
// package, which has none (bit 4); byte 1 how many body bytes are sent
// before the server closes, byte 2 the size the game server announced
// (0xfe: the body's own, 0xff: none); the rest, split at "@@", is the
// marker file's body, the package's body and extra header lines. The
// transfer must end in "wwwdl done", "wwwdl fail" or "wwwdl chkfail" within
// its bound, never crash, and never leave a partial package; a finished one
// is the body under the package's own name, and ends the downloads.
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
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
    TestSupport::TempDir home, scratch;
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
    bool Sent(const std::string& command) const {
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    bool Answered() const { return Sent("wwwdl done") || Sent("wwwdl fail") || Sent("wwwdl chkfail"); }
};

// The package checksum of a zip body: CRC-32 over the little-endian CRC of
// each member that is no folder (0 when it is no zip), as package loading
// computes it for plain members.
uint32_t BodyChecksum(const TestSupport::TempDir& dir, const std::string& body) {
    dir.WriteFile("body.zip", body);
    unzFile zip = unzOpen64(dir.Join("body.zip").c_str());
    if (!zip) return 0;
    uLong checksum = 0;
    for (int result = unzGoToFirstFile(zip); result == UNZ_OK; result = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[1024];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) break;
        if (Str::IsSuffix("/", name)) continue;
        unsigned char bytes[4];
        for (int i = 0; i < 4; i++) bytes[i] = static_cast<unsigned char>(info.crc >> (8 * i));
        checksum = crc32(checksum, bytes, 4);
    }
    unzClose(zip);
    return static_cast<uint32_t>(checksum);
}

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
    bool legacy = data[0] & 16;
    const std::string fileName = legacy ? "web.pk3" : "web_1.0.dpk";
    fixture->server.Set("/pkg/" + fileName, file);
    uint32_t checksum = data[0] & 8 ? BodyChecksum(fixture->scratch, parts[1]) : 0x12345678;

    fixture->commands.clear();
    cls.state = CA_CONNECTED;
    CL_SetDownloadLimits(CL_DefaultDownloadLimits());
    try {
        CL_InitDownloads({legacy ? FS::MissingPak{"web", "", 0} : FS::MissingPak{"web", "1.0", checksum}});
        std::string base = fixture->server.Url("/pkg");
        std::string url = base + "/" + fileName;
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer);
        MSG_WriteShort(&msg, -1);
        MSG_WriteString(&msg, url.c_str());
        int announced = data[2] == 0xff ? -1 : data[2] == 0xfe ? static_cast<int>(parts[1].size()) : 8 * data[2];
        MSG_WriteLong(&msg, announced);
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
    // Whatever the answer, no partial package is left under its name; a
    // finished one is the body, and with it the downloads are complete.
    const std::string local = "pkg/" + fileName;
    if (FS::HomePath::FileExists(local + ".tmp") && !CL_HttpDownloadActive()) std::abort();
    if (fixture->Sent("wwwdl done")) {
        if (TestSupport::ReadWholeFile(fixture->home.Join(local)) != parts[1]) std::abort();
        if (!fixture->Sent("donedl")) std::abort();
    }
    CL_ClearDownloadInfo();
    DL_Shutdown();
    std::error_code ignored;
    FS::HomePath::DeleteFile(local, ignored);
    // Nothing of this run stays behind for the leak check: the server's
    // connections end and its record of requests starts afresh.
    fixture->server.WaitUntilServed();
    fixture->server.ClearRequests();
    return 0;
}
