// Fuzzes the client's reading of a server's package list ("sv_paks"): byte 0
// says whether a demo is playing, the rest is the list, loaded against a
// search path holding two zip packages (one with a dependency) and a
// directory package. Every word must load, be recorded missing or end in a
// drop, never crash; what is missing is exactly what was not loaded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "LogSink.h"
#include "support/Drops.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace {

TestSupport::TempDir* paks = nullptr;

void Setup() {
    TestSupport::SpaceOutDrops();
    FuzzLog::DropUnreadSlots();
    Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
    paks = new TestSupport::TempDir;
    TestSupport::WriteZip(paks->Join("alpha_1.0.dpk"), {TestSupport::ZipFile("a.txt", "alpha")});
    TestSupport::WriteZip(paks->Join("beta_2.1.dpk"),
                          {TestSupport::ZipFile("DEPS", "alpha 1.0\n"), TestSupport::ZipFile("b.txt", "beta")});
    TestSupport::WriteDirPak(paks->Join("gamma_0.1.dpkdir"), {{"g.txt", "gamma"}});
    FS::SetPakSearchPaths({paks->Path()});
    FS::RefreshPaks();
    std::atexit([] { delete paks; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 1) return 0;
    std::string list(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        bool complete = FS_LoadServerPaks(list, data[0] & 1);
        if (complete != FS::GetMissingPaks().empty()) std::abort();
    } catch (const Sys::DropErr&) {
    }
    // Every input starts from no package loaded.
    FS::UnloadAllPaks();
    return 0;
}
