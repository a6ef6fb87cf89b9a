// The test module "test": answers the engine's messages over the real
// protocol so the engine's start, exchange and end paths can be checked.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "common/IPCModule.h"
#include "test/TestModuleMessages.h"

using namespace TestModule;

namespace {

// One State lives in ModuleRun for the whole connection and goes by reference into each Serve
// call, so what one message stores a later one can read back. slowExitMs is the exception:
// ModuleRun reads it after the loop has ended.
struct State {
    // Stays -1 until the static-init message is handled, so a status answer of -1 means none has
    // come yet.
    int32_t initTime = -1;
    int32_t served = 0;
    int32_t slowExitMs = 0;
    std::string lastCommand;
    // Holds accepted values only: after "5" and then "bad" it is still "5".
    std::string lastCvarValue;
};

// Picks the handler by message id. In each lambda the parameters are the message's inputs followed
// by its outputs as references, in the order of its type list. Replies go out on ch, while conn
// carries the calls the module itself makes to the engine.
void Serve(IPC::ModuleConnection& conn, State& state, uint32_t id, IPC::Reader& r, IPC::Channel& ch) {
    // Counted before the dispatch, so a status message includes itself: sent right after one
    // static-init message it answers 2.
    state.served++;
    switch (id) {
    case IPC::StaticInitMsg::id:
        IPC::HandleMsg<IPC::StaticInitMsg>(ch, r, true, [&](int32_t time) { state.initTime = time; });
        break;
    case EchoMsg::id:
        IPC::HandleMsg<EchoMsg>(ch, r, true,
                                [](const std::string& s, const std::vector<int32_t>& v,
                                   const std::map<std::string, int32_t>& m, const Util::optional<std::string>& o,
                                   bool b, uint64_t u, std::string& s2, std::vector<int32_t>& v2,
                                   std::map<std::string, int32_t>& m2, Util::optional<std::string>& o2, bool& b2,
                                   uint64_t& u2) {
                                    s2 = s;
                                    v2 = v;
                                    m2 = m;
                                    o2 = o;
                                    b2 = b;
                                    u2 = u;
                                });
        break;
    case EmptyMsg::id:
        IPC::HandleMsg<EmptyMsg>(ch, r, true, [] {});
        break;
    case NestMsg::id:
        IPC::HandleMsg<NestMsg>(ch, r, true, [&](int32_t depth, std::string& out) {
            // Negative depths end here too; otherwise they would count down without reaching the
            // end.
            if (depth <= 0) {
                out = "m0";
                return;
            }
            // Waits inside the handler, so this message is answered only after the engine's answer
            // to the inner call. With depth 2 and an inner answer of "m1(m0)" the result is
            // "m2(m1(m0))".
            std::string inner = std::get<0>(conn.SendSync<NestCallMsg>(depth - 1));
            out = "m" + std::to_string(depth) + "(" + inner + ")";
        });
        break;
    case FillSharedMemoryMsg::id:
        IPC::HandleMsg<FillSharedMemoryMsg>(ch, r, true, [](IPC::SharedMemory& shm, uint8_t value, uint64_t& size) {
            std::memset(shm.GetBase(), value, shm.GetSize());
            size = shm.GetSize();
        });
        break;
    case MakeSharedMemoryMsg::id: {
        // Handled by hand because the reply's handle must carry a size chosen by the caller: the
        // first input is the real size, the second the claimed one.
        auto in = r.Read<MakeSharedMemoryMsg::Inputs>();
        r.CheckEnd();
        IPC::SharedMemory shm = IPC::SharedMemory::Create(std::get<0>(in));
        // Bounded by the mapping, not by the claimed size, which may be larger.
        std::memset(shm.GetBase(), 0xAB, shm.GetSize());
        IPC::Writer reply;
        reply.Write<uint32_t>(IPC::ID_RETURN);
        // The claimed size is the test's choice, true or not.
        reply.WriteHandle({shm.GetFD(), IPC::DESC_SHARED_MEMORY, std::get<1>(in)});
        ch.SendMsg(reply);
        break;
    }
    case CrashMsg::id:
        // The default action, not a sanitizer's report and exit.
        std::signal(SIGSEGV, SIG_DFL);
        // Ends the process here, so no reply is sent.
        std::raise(SIGSEGV);
        break;
    case ExitNowMsg::id:
        // Skips destructors, atexit handlers and stdio flushing, and sends no reply. The parent
        // sees only the low 8 bits of the status: 256 arrives as 0.
        _exit(std::get<0>(r.Read<ExitNowMsg::Inputs>()));
    case HangMsg::id:
        while (true) pause();
    case StatusMsg::id:
        IPC::HandleMsg<StatusMsg>(ch, r, true, [&](int32_t& time, int32_t& served) {
            time = state.initTime;
            served = state.served;
        });
        break;
    case SendNoteMsg::id:
        // NoteMsg has the same id as SendNoteMsg; only the direction tells them apart.
        IPC::HandleMsg<SendNoteMsg>(ch, r, true, [&](const std::string& text) { conn.Send<NoteMsg>(text); });
        break;
    case SlowExitMsg::id:
        // Only stored here, so this reply is not delayed; ModuleRun does the waiting.
        IPC::HandleMsg<SlowExitMsg>(ch, r, true, [&](int32_t ms) { state.slowExitMs = ms; });
        break;
    case BlobMsg::id:
        IPC::HandleMsg<BlobMsg>(ch, r, true, [](uint32_t size, std::vector<uint8_t>& out) {
            out.resize(size);
            // The pattern repeats every 256 bytes: byte 300 is 44. Size 0 gives an empty block.
            for (uint32_t i = 0; i < size; i++) out[i] = static_cast<uint8_t>(i);
        });
        break;
    case SumMsg::id:
        IPC::HandleMsg<SumMsg>(ch, r, true, [](const std::vector<uint8_t>& data, uint64_t& sum) {
            // 64 bits leave ample room: 65536 bytes of 255 add up to 16711680.
            sum = 0;
            for (uint8_t b : data) sum += b;
        });
        break;
    case RegisterMsg::id:
        IPC::HandleMsg<RegisterMsg>(ch, r, true,
                                    [&](const std::string& cmd, const std::string& cvar, const std::string& def,
                                        std::string& value) {
                                        conn.Send<IPC::AddCommandMsg>(cmd, std::string("test command"));
                                        conn.SendSync<IPC::RegisterCvarMsg>(cvar, std::string("test cvar"), 0, def);
                                        // Asked of the engine after the registration was answered,
                                        // so the value is the engine's and not simply a copy of
                                        // def.
                                        value = std::get<0>(conn.SendSync<IPC::GetCvarMsg>(cvar));
                                    });
        break;
    case LastSeenMsg::id:
        IPC::HandleMsg<LastSeenMsg>(ch, r, true, [&](std::string& command, std::string& value) {
            command = state.lastCommand;
            value = state.lastCvarValue;
        });
        break;
    case SetCvarThroughEngineMsg::id:
        IPC::HandleMsg<SetCvarThroughEngineMsg>(ch, r, true, [&](const std::string& name, const std::string& value) {
            conn.SendSync<IPC::SetCvarMsg>(name, value);
        });
        break;
    case ForwardMsg::id:
        IPC::HandleMsg<ForwardMsg>(ch, r, true,
                                   [&](uint32_t callId, const std::vector<uint8_t>& payload, bool sync,
                                       std::vector<uint8_t>& reply) {
                                       IPC::Writer w;
                                       w.Write<uint32_t>(callId);
                                       // The payload must already be in wire form, since its bytes
                                       // follow the id as they are.
                                       w.WriteData(payload.data(), payload.size());
                                       if (!sync) {
                                           ch.SendMsg(w);
                                           return;
                                       }
                                       IPC::Reader answer = conn.SendSyncRaw(w);
                                       size_t left = answer.BytesLeft();
                                       const uint8_t* p = answer.ReadInPlace(left);
                                       // p points into the data held by answer, so the bytes are
                                       // copied before answer goes out of scope.
                                       reply.assign(p, p + left);
                                   });
        break;
    case RequestSharedMemoryMsg::id:
        IPC::HandleMsg<RequestSharedMemoryMsg>(ch, r, true, [&](uint32_t size, uint64_t& claimed, uint64_t& mapped) {
            // Built raw because the claimed size has to be read from the handle itself, beside the
            // mapping made from it.
            IPC::Writer w;
            w.Write<uint32_t>(IPC::CreateSharedMemoryMsg::id);
            w.Write<uint32_t>(size);
            IPC::Reader answer = conn.SendSyncRaw(w);
            // Must come before the access to Handles()[0], which needs an element to exist.
            if (answer.HandlesLeft() != 1) IPC::Fail("test module: expected one handle");
            claimed = answer.Handles()[0].sizeOrMode;
            IPC::SharedMemory shm = answer.Read<IPC::SharedMemory>();
            std::memset(shm.GetBase(), 0x5C, shm.GetSize());
            mapped = shm.GetSize();
        });
        break;
    case IPC::ExecuteCommandMsg::id:
        IPC::HandleMsg<IPC::ExecuteCommandMsg>(ch, r, true, [&](const std::string& line) {
            state.lastCommand = line;
            conn.Send<IPC::EnvPrintMsg>("ran: " + line);
        });
        break;
    case IPC::CompleteCommandMsg::id:
        IPC::HandleMsg<IPC::CompleteCommandMsg>(
            ch, r, true,
            [](int32_t, const std::string&, const std::string& prefix,
               std::vector<std::pair<std::string, std::string>>& out) {
                // An empty prefix matches both words, "al" only the first, and "alphabet" neither,
                // being longer than "alpha".
                for (auto c : {std::make_pair("alpha", "first"), std::make_pair("beta", "second")})
                    if (std::string(c.first).compare(0, prefix.size(), prefix) == 0) out.emplace_back(c.first, c.second);
            });
        break;
    case IPC::CvarOnValueChangedMsg::id:
        IPC::HandleMsg<IPC::CvarOnValueChangedMsg>(
            ch, r, true, [&](const std::string&, const std::string& value, bool& valid, std::string& description) {
                // Only the exact text "bad" is refused; "bad1" is accepted and remembered.
                valid = value != "bad";
                if (valid)
                    state.lastCvarValue = value;
                else
                    description = "refused";
            });
        break;
    default:
        IPC::Fail("test module: unknown message 0x%x", id);
    }
}

} // namespace

bool ModuleRun(int fd) {
    State state;
    // The handler needs the connection, which does not exist yet when the lambda is made. It
    // captures this pointer by reference, so it sees the address set after construction; no
    // message may be served before that.
    IPC::ModuleConnection* self = nullptr;
    IPC::ModuleConnection conn(fd, [&](uint32_t id, IPC::Reader& r, IPC::Channel& ch) { Serve(*self, state, id, r, ch); });
    self = &conn;
    try {
        // Sent before the loop starts, so the version precedes any reply.
        conn.SendAbiVersion();
        conn.Run();
    } catch (IPC::Error& err) {
        std::fprintf(stderr, "test module: %s\n", err.what());
        return false;
    }
    // Reached only when Run returns without an IPC::Error; conn still exists during the wait, as
    // it is destroyed when the function returns. Zero or a negative value means no wait.
    if (state.slowExitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(state.slowExitMs));
    return true;
}
