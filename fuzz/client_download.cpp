// Fuzzes the client's reader of svc_download blocks: byte 0 says whether a
// download was requested; the rest is a server message of download blocks,
// read until it ends or drops. Nothing may be left half-written.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "engine/client/Client.h"
#include "engine/client/connection/cl_download.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/network/msg.h"
#include "support/Drops.h"

namespace {

std::string homeDir;

// The temporary home goes with the process.
void RemoveHome() {
    std::error_code ignored;
    for (const char* name : {"pkg/fuzz_1.0.dpk.tmp", "pkg/fuzz_1.0.dpk"}) FS::HomePath::DeleteFile(name, ignored);
    rmdir((homeDir + "/pkg").c_str());
    rmdir(homeDir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        TestSupport::SpaceOutDrops();
        char pattern[] = "/tmp/orvane-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        homeDir = pattern;
        FS::SetHomePath(homeDir);
        FS::RawPath::CreatePathTo(homeDir + "/pkg/");
        std::atexit(&RemoveHome);
        Cvar_RegisterLegacy("cl_allowDownload", "1", 0);
        CL_DownloadHooks hooks;
        hooks.addReliableCommand = [](Str::StringRef) {};
        CL_SetDownloadHooks(hooks);
        return true;
    }();
    if (size < 1) return 0;
    CL_ClearDownloadInfo();
    cls.state = CA_CONNECTED;
    if (data[0] & 1) CL_InitDownloads({FS::MissingPak{"fuzz", "1.0", 0x1234}});
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    size_t length = std::min(size - 1, static_cast<size_t>(MAX_MSGLEN));
    std::memcpy(buffer.data(), data + 1, length);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    msg.length = static_cast<int>(length);
    try {
        for (int i = 0; i < 64 && msg.readOffset < msg.length; i++) CL_ParseDownload(&msg);
    } catch (const Sys::DropErr&) {
        // A drop leaves no temporary file behind.
        if (FS::HomePath::FileExists("pkg/fuzz_1.0.dpk.tmp")) std::abort();
    }
    // Only the requested file's names are ever written.
    for (const std::string& name : FS::HomePath::ListFiles("pkg"))
        if (name != "fuzz_1.0.dpk.tmp" && name != "fuzz_1.0.dpk") std::abort();
    (void)ready;
    return 0;
}
