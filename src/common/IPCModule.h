// The game module's side of the message layer: the handshake, the loop that
// serves the engine's messages until the exit message, and the module's own
// calls to the engine (which serve the engine's nested messages while they
// wait). Used on the module's one IPC thread.
#pragma once

#include <functional>

#include "common/IPCCommonCalls.h"

namespace IPC {

class ModuleConnection {
public:
    // Serves one engine-to-module message; a synchronous one must be answered
    // (HandleMsg does it).
    using Handler = std::function<void(uint32_t id, Reader& reader, Channel& channel)>;

    // Takes ownership of the module's end of the socket pair.
    ModuleConnection(int fd, Handler handler);

    // Sends the ABI version as the first message (no id).
    void SendAbiVersion(int32_t version = ABI_VERSION);
    // Serves messages until the engine's exit message; returns then. Failures
    // (the engine closed the socket, a malformed message) are IPC failures.
    void Run();

    template <typename Msg, typename... Args>
    void Send(const Args&... args) {
        static_assert(!IsSyncMessage<Msg>::value, "use SendSync");
        channel_.SendMsg(MakeMsg<Msg>(args...));
    }
    template <typename Msg, typename... Args>
    typename Msg::Outputs SendSync(const Args&... args) {
        Reader reply = SendSyncAndWait(channel_, MakeMsg<Msg>(args...),
                                       [this](uint32_t id, Reader& r) { Dispatch(id, r); });
        return reply.Read<typename Msg::Outputs>();
    }

    // A message already written (id first): sent, then the engine's calls are
    // served until the reply, which is returned.
    Reader SendSyncRaw(const Writer& writer) {
        return SendSyncAndWait(channel_, writer, [this](uint32_t id, Reader& r) { Dispatch(id, r); });
    }

    Channel& GetChannel() { return channel_; }
    // Number of engine messages being served right now (0 at the top level).
    int Depth() const { return depth_; }

private:
    void Dispatch(uint32_t id, Reader& reader);

    Channel channel_;
    Handler handler_;
    int depth_ = 0;
};

} // namespace IPC
