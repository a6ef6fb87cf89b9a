// A connection between the engine and a game module: a socket and the sync
// permission, whole-message receive, typed message descriptions and the
// synchronous exchange that serves the peer's calls while it waits. Used by
// one thread at a time; failures raise IPC failures (Fail).
#pragma once

#include <tuple>
#include <utility>

#include "common/IPCSocket.h"
#include "common/Serialize.h"

namespace IPC {

class Channel {
public:
    Channel() = default;
    explicit Channel(Socket socket) : socket_(std::move(socket)) {}

    Socket& GetSocket() { return socket_; }
    const Socket& GetSocket() const { return socket_; }
    // Closes the old socket; the sync permission is set again.
    void SetSocket(Socket socket) {
        socket_ = std::move(socket);
        canSendSyncMsg = true;
    }
    void Reset() { SetSocket(Socket()); }

    void SendMsg(const Writer& writer) const { socket_.SendMsg(writer); }
    // Joins datagrams until the last one and takes the u32 id; the reader is
    // left after it ("IPC: Unexpected end of message" with fewer than 4 bytes).
    std::pair<uint32_t, Reader> RecvMsg() const;
    // The joined datagrams of one message without taking an id.
    Reader RecvRawMsg() const;

    // Whether a synchronous exchange may start on this channel now.
    bool canSendSyncMsg = true;

private:
    Socket socket_;
};

// Sets the sync permission for a handler's work and restores the old value.
class ScopedSyncPermission {
public:
    ScopedSyncPermission(Channel& channel, bool allow) : channel_(channel), saved_(channel.canSendSyncMsg) {
        channel.canSendSyncMsg = allow;
    }
    ~ScopedSyncPermission() { channel_.canSendSyncMsg = saved_; }
    ScopedSyncPermission(const ScopedSyncPermission&) = delete;
    ScopedSyncPermission& operator=(const ScopedSyncPermission&) = delete;

private:
    Channel& channel_;
    bool saved_;
};

// A message that gets no answer: its id and the types of its values.
template <uint32_t MsgId, typename... Args>
struct Message {
    static constexpr uint32_t id = MsgId;
    using Inputs = std::tuple<Args...>;
};
// A message answered by a reply carrying the values Rets.
template <typename Msg, typename... Rets>
struct SyncMessage {
    static constexpr uint32_t id = Msg::id;
    using Inputs = typename Msg::Inputs;
    using Outputs = std::tuple<Rets...>;
};

template <typename Msg, typename = void>
struct IsSyncMessage : std::false_type {};
template <typename Msg>
struct IsSyncMessage<Msg, std::void_t<typename Msg::Outputs>> : std::true_type {};

// Writes args as the types T of a message description.
template <typename... T, typename... Args>
void WriteValuesAs(Writer& w, std::tuple<T...>*, const Args&... args) {
    (w.Write<T>(static_cast<const T&>(args)), ...);
}

// Writes a message of the description Msg: the id, then the values.
template <typename Msg, typename... Args>
Writer MakeMsg(const Args&... args) {
    static_assert(sizeof...(Args) == std::tuple_size<typename Msg::Inputs>::value, "wrong number of values");
    Writer w;
    w.Write<uint32_t>(Msg::id);
    WriteValuesAs(w, static_cast<typename Msg::Inputs*>(nullptr), args...);
    return w;
}

// Sends the writer, then receives until the reply (ID_RETURN) and returns its
// reader. Every other message is a call of the peer made while it works on
// ours: handler(id, reader) serves it, and may itself start an exchange.
template <typename Handler>
Reader SendSyncAndWait(Channel& channel, const Writer& writer, Handler&& handler) {
    channel.SendMsg(writer);
    while (true) {
        std::pair<uint32_t, Reader> msg = channel.RecvMsg();
        if (msg.first == ID_RETURN) return std::move(msg.second);
        handler(msg.first, msg.second);
    }
}

// Serves one received message of the description Msg: reads all values,
// checks the end, sets the sync permission to allowSync for the work, calls
// func(inputs..., outputs&...) and answers a synchronous message with a reply.
template <typename Msg, typename Func>
void HandleMsg(Channel& channel, Reader& reader, bool allowSync, Func&& func) {
    auto inputs = reader.Read<typename Msg::Inputs>();
    reader.CheckEnd();
    if constexpr (IsSyncMessage<Msg>::value) {
        typename Msg::Outputs outputs;
        {
            ScopedSyncPermission perm(channel, allowSync);
            std::apply([&](auto&... out) { std::apply([&](auto&... in) { func(in..., out...); }, inputs); },
                       outputs);
        }
        Writer reply;
        reply.Write<uint32_t>(ID_RETURN);
        reply.Write(outputs);
        channel.SendMsg(reply);
    } else {
        ScopedSyncPermission perm(channel, allowSync);
        std::apply([&](auto&... in) { func(in...); }, inputs);
    }
}

} // namespace IPC
