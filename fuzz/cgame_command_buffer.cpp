// Fuzzes the cgame's shared-memory command buffer as a hostile module could
// leave it: the input is the whole shared object (header, writer offset,
// ring), drained by the client's host onto the null renderer. Every bad
// offset, length, id or payload must end in a drop, never a crash, an
// overflow or a read outside the object.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/IPCSharedMemory.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Log.h"
#include "fakes/NullRenderer.h"
#include "support/Drops.h"

namespace {

// Far more than any entry needs; keeps each run quick.
constexpr size_t MAX_INPUT = 1 << 16;

bool Setup() {
    TestSupport::SpaceOutDrops();
    Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
    re = NullRenderer::Exports();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    (void)ready;
    size = std::min(size, MAX_INPUT);
    IPC::SharedMemory shm = IPC::SharedMemory::Create(std::max<size_t>(size, 1));
    if (size) std::memcpy(shm.GetBase(), data, size);
    CGameVM::CmdBuffer& host = CL_CGameVM().GetCmdBuffer();
    try {
        host.Locate(std::move(shm));
        host.Consume();
        // A second drain starts where the first one left the reader offset.
        host.Consume();
    } catch (const Sys::DropErr&) {
    }
    host.Release();
    // The null renderer's record of calls goes with the run that made them:
    // records kept across runs read to libFuzzer as leaks, and after many
    // such runs it stops looking for leaks at all.
    NullRenderer::ClearCalls();
    return 0;
}
