// The module side of the message layer, driven by a hand-written engine end.
#include "common/IPCModule.h"

#include <functional>
#include <thread>
#include <gtest/gtest.h>

namespace {

using CallMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 5), int32_t>, int32_t>;
using AskMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 6), int32_t>, int32_t>;

// Runs a module connection on its own thread while the test plays the engine through `engine`. The
// thread writes `result` and `maxDepth` without a lock, so read them only after Join().
struct ModuleThread {
    ModuleThread() {
        auto pair = IPC::Socket::CreatePair();
        engine = IPC::Channel(std::move(pair.first));
        int fd = pair.second.Release();
        thread = std::thread([this, fd] {
            // The handler needs the connection it is itself passed to, so it goes through this
            // pointer. It is set before Run(), and no handler call sees it null.
            IPC::ModuleConnection* self = nullptr;
            IPC::ModuleConnection conn(fd, [&](uint32_t id, IPC::Reader& r, IPC::Channel& ch) {
                if (id != CallMsg::id) IPC::Fail("unexpected 0x%x", id);
                IPC::HandleMsg<CallMsg>(ch, r, true, [&](int32_t v, int32_t& out) {
                    maxDepth = std::max(maxDepth, self->Depth());
                    // Ask the engine while serving it: the engine may answer,
                    // call again, or end the module.
                    out = v > 0 ? std::get<0>(self->SendSync<AskMsg>(v)) * 10 : 0;
                });
            });
            self = &conn;
            try {
                conn.SendAbiVersion();
                conn.Run();
                result = "exited";
            } catch (IPC::Error& e) {
                result = e.what();
            }
        });
    }
    ~ModuleThread() {
        // Tests normally call Join() first. The check avoids joining twice, and a std::thread
        // destroyed while still joinable would terminate the process.
        if (thread.joinable()) thread.join();
    }
    void Join() { thread.join(); }
    IPC::Channel engine;
    std::thread thread;
    std::string result;
    int maxDepth = 0;
};

IPC::Writer ExitMsg() {
    IPC::Writer w;
    w.Write<uint32_t>(IPC::ID_EXIT);
    return w;
}

TEST(IPCModule, HandshakeNestedCallsAndExit) {
    ModuleThread m;
    // The version message carries no id, so it has to be taken off with RecvRawMsg() before any
    // RecvMsg().
    IPC::Reader version = m.engine.RecvRawMsg();
    EXPECT_EQ(version.Read<int32_t>(), IPC::ABI_VERSION);
    version.CheckEnd();

    // call(2) -> ask(2) -> call(1) -> ask(1) -> 7: answers 70, then 700.
    std::function<void(uint32_t, IPC::Reader&)> serve = [&](uint32_t id, IPC::Reader& r) {
        ASSERT_EQ(id, AskMsg::id);
        IPC::HandleMsg<AskMsg>(m.engine, r, true, [&](int32_t v, int32_t& out) {
            if (v == 1) {
                out = 7;
                return;
            }
            // Passing `serve` to itself lets the inner wait answer the module's next ask. Only a
            // named std::function can do that.
            IPC::Reader reply = IPC::SendSyncAndWait(m.engine, IPC::MakeMsg<CallMsg>(v - 1), serve);
            out = reply.Read<int32_t>();
        });
    };
    IPC::Reader reply = IPC::SendSyncAndWait(m.engine, IPC::MakeMsg<CallMsg>(2), serve);
    EXPECT_EQ(reply.Read<int32_t>(), 700);
    m.engine.SendMsg(ExitMsg());
    m.Join();
    EXPECT_EQ(m.result, "exited");
    // Both calls were open in the module at once, the second served inside the first one's
    // SendSync().
    EXPECT_EQ(m.maxDepth, 2);
}

TEST(IPCModule, ExitWhileTheModuleWaitsUnwindsEverything) {
    ModuleThread m;
    m.engine.RecvRawMsg();
    m.engine.SendMsg(IPC::MakeMsg<CallMsg>(1));
    auto ask = m.engine.RecvMsg();
    EXPECT_EQ(ask.first, AskMsg::id);
    // Instead of answering, the engine ends the module.
    m.engine.SendMsg(ExitMsg());
    m.Join();
    EXPECT_EQ(m.result, "exited");
}

TEST(IPCModule, EngineGoneIsAFailure) {
    ModuleThread m;
    m.engine.RecvRawMsg();
    // Closing without an exit message makes Run() throw, so the result is the error text and not
    // "exited".
    m.engine.Reset();
    m.Join();
    EXPECT_EQ(m.result, "IPC: Socket closed by remote end");
}

} // namespace
