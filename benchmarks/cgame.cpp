// The cgame host: draining 5,000 2D-drawing entries of a frame from the
// shared-memory command buffer against a memcpy of the same bytes, and a
// synchronous cgame service call round trip (our cgame as a process asking
// for the key catchers) against a raw SOCK_SEQPACKET ping-pong between two
// processes. Both round-trip figures are per 1,000 round trips.
// Run pinned to one CPU (taskset -c N) for ratios that mean something.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <unistd.h>

#include "BenchTempDir.h"
#include "PingPong.h"
#include "common/CGameMessages.h"
#include "common/IPCCommandBuffer.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/filesystem/File.h"
#include "engine/vm/VMEnvironment.h"

namespace {

constexpr int FRAME_ENTRIES = 5000;
constexpr int ROUND_TRIPS = 1000;

int drawn = 0;

// The module's script answers are not what is measured.
class QuietEnv : public Cmd::Environment {
public:
    void Print(Str::StringRef) override {}
    void ExecuteNext(Str::StringRef, bool) override {}
};

// A frame's stretch pictures written by the module's writer.
std::vector<IPC::Writer> FrameMessages() {
    std::vector<IPC::Writer> messages;
    for (int i = 0; i < FRAME_ENTRIES; i++)
        messages.push_back(IPC::MakeMsg<CGame::DrawStretchPicMsg>(float(i % 640), float(i / 640), 8.0f, 8.0f, 0.0f,
                                                                 0.0f, 1.0f, 1.0f, int32_t(3)));
    return messages;
}

void BM_ConsumeStretchPicEntries(benchmark::State& state) {
    re = refExports_t{};
    re.DrawStretchPic = [](float, float, float, float, float, float, float, float, qhandle_t) { drawn++; };
    std::vector<IPC::Writer> messages = FrameMessages();
    IPC::SharedMemory shm = IPC::SharedMemory::Create(4u << 20);
    IPC::CommandBufferWriter writer;
    writer.Init(shm.GetBase(), shm.GetSize(), nullptr);
    CGameVM::CmdBuffer& host = CL_CGameVM().GetCmdBuffer();
    host.Locate(IPC::SharedMemory::Map(dup(shm.GetFD()), shm.GetSize()));
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const IPC::Writer& m : messages) writer.Write(m);
        state.ResumeTiming();
        host.Consume();
    }
    for (const IPC::Writer& m : messages) bytes += IPC::CommandBufferEntrySize(m.GetData().size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["entries"] = FRAME_ENTRIES;
    host.Release();
    re = refExports_t{};
}
BENCHMARK(BM_ConsumeStretchPicEntries)->Unit(benchmark::kMicrosecond);

void BM_MemcpySameBytes(benchmark::State& state) {
    std::vector<IPC::Writer> messages = FrameMessages();
    size_t bytes = 0;
    for (const IPC::Writer& m : messages) bytes += IPC::CommandBufferEntrySize(m.GetData().size());
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMicrosecond);

void BM_CGameServiceCallRoundTrips(benchmark::State& state) {
    std::string home = MakeTempDir();
    FS::SetHomePath(home);
    VM::SetLibPath(ORVANE_BINARY_DIR "/game");
    Cvar::SetValue("vm.cgame.type", std::to_string(VM::TYPE_NATIVE_EXE));
    try {
        CL_StartCGame();
    } catch (const Sys::DropErr& err) {
        state.SkipWithError(err.message.c_str());
        return;
    }
    std::ofstream(home + "/calls.txt") << "bench " << ROUND_TRIPS << "\n";
    Cvar::SetValue("cgame.script", home + "/calls.txt");
    QuietEnv env;
    for (auto _ : state) Cmd::ExecuteCommand("cgame_script", false, &env);
    state.SetItemsProcessed(int64_t(state.iterations()) * ROUND_TRIPS);
    CL_ShutdownCGame();
}
BENCHMARK(BM_CGameServiceCallRoundTrips)->Unit(benchmark::kMicrosecond);

// A service call's datagrams: header, flag, id and a 4-byte answer.
constexpr size_t CALL_SIZE = IPC::DATAGRAM_HEADER_SIZE + 1 + 4;

void BM_RawSeqpacketPingPongs(benchmark::State& state) { RawSeqpacketPingPong(state, CALL_SIZE, ROUND_TRIPS); }
BENCHMARK(BM_RawSeqpacketPingPongs)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
