// Game-module message layer against the bare socket: a synchronous call with
// an empty reply to the test module process against a raw SOCK_SEQPACKET
// ping-pong of the same bytes with an echo process, forked and (the same
// work: the module is a program of its own) started; and a 64 KiB message
// against one writev of its bytes and against sixteen bare datagrams.
// Run pinned to one CPU (taskset -c N) for ratios that mean something: on a
// shared machine cross-CPU wake-ups swing the ping-pong figures several-fold.
// Measured at load 15, unpinned: the call 16.3 us against 15.0 forked and
// 16.8 started; the message 70.5 us against 63.3 for sixteen datagrams.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PingPong.h"
#include "engine/vm/VMBase.h"
#include "test/TestModuleMessages.h"

namespace {

class BenchVM : public VM::VMBase {
public:
    BenchVM() : VMBase("test", 0) {
        VM::SetLibPath(ORVANE_BINARY_DIR "/game");
        Cvar::SetValue("vm.test.type", std::to_string(VM::TYPE_NATIVE_EXE));
    }
    void Syscall(uint32_t id, IPC::Reader&, IPC::Channel&) override {
        Sys::ThrowDropError("unexpected call 0x%x", id);
    }
};

void BM_SyncCallEmptyReply(benchmark::State& state) {
    BenchVM vm;
    if (vm.Create() != IPC::ABI_VERSION) {
        state.SkipWithError("module did not start");
        return;
    }
    VM::SendStaticInitMsg(vm, 0);
    for (auto _ : state) VM::SendMsgAndWait<TestModule::EmptyMsg>(vm);
    vm.Free();
}
BENCHMARK(BM_SyncCallEmptyReply);

// The datagram of a message holding only its id: header, flag, id.
constexpr size_t PING_SIZE = IPC::DATAGRAM_HEADER_SIZE + 1 + 4;

void BM_RawSeqpacketPingPong(benchmark::State& state) { RawSeqpacketPingPong(state, PING_SIZE, 1); }
BENCHMARK(BM_RawSeqpacketPingPong);

void BM_RawSeqpacketPingPongStartedEcho(benchmark::State& state) {
    RawSeqpacketPingPong(state, PING_SIZE, 1, PingPong::EchoProcess::STARTED);
}
BENCHMARK(BM_RawSeqpacketPingPongStartedEcho);

std::pair<IPC::Socket, IPC::Socket> BigBufferPair() {
    auto pair = IPC::Socket::CreatePair();
    int size = 1 << 20;
    setsockopt(pair.first.GetFD(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(pair.second.GetFD(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return pair;
}

void BM_Message64KiB(benchmark::State& state) {
    auto pair = BigBufferPair();
    IPC::Channel receiver{std::move(pair.second)};
    std::vector<uint8_t> payload(65536, 0x5A);
    IPC::Writer w;
    for (auto _ : state) {
        w.Clear();
        w.Write<uint32_t>(TestModule::SumMsg::id);
        w.WriteData(payload.data(), payload.size());
        pair.first.SendMsg(w);
        IPC::Reader r = receiver.RecvRawMsg();
        benchmark::DoNotOptimize(r.BytesLeft());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Message64KiB);

void BM_Writev64KiB(benchmark::State& state) {
    auto pair = BigBufferPair();
    std::vector<uint8_t> payload(65536, 0x5A), in(70000);
    uint32_t header[4] = {IPC::DATAGRAM_MAGIC, 0, 0, 0};
    uint8_t flag = 0;
    for (auto _ : state) {
        iovec iov[3] = {{header, sizeof(header)}, {&flag, 1}, {payload.data(), payload.size()}};
        benchmark::DoNotOptimize(writev(pair.first.GetFD(), iov, 3));
        benchmark::DoNotOptimize(read(pair.second.GetFD(), in.data(), in.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Writev64KiB);

// The floor under BM_Message64KiB: datagrams carry at most 4096 data bytes,
// so the same bytes as sixteen bare datagrams and nothing else.
void BM_Raw16Datagrams64KiB(benchmark::State& state) {
    auto pair = BigBufferPair();
    std::vector<uint8_t> payload(65536, 0x5A), in(8192);
    uint32_t header[4] = {IPC::DATAGRAM_MAGIC, 0, 0, 0};
    uint8_t flag = 1;
    for (auto _ : state) {
        for (size_t off = 0; off < payload.size(); off += 4096) {
            iovec iov[3] = {{header, sizeof(header)}, {&flag, 1}, {payload.data() + off, 4096}};
            benchmark::DoNotOptimize(writev(pair.first.GetFD(), iov, 3));
        }
        for (int i = 0; i < 16; i++) benchmark::DoNotOptimize(read(pair.second.GetFD(), in.data(), in.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Raw16Datagrams64KiB);

} // namespace

int main(int argc, char** argv) {
    PingPong::EchoIfAsked(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
