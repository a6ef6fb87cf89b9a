// The event queue and the event loop: input, terminal lines and datagrams
// reach the main thread through here. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sys/Key.h"
#include "engine/sys/NetAddress.h"

namespace Sys {

// Slots of the event queue; a full queue drops its oldest event.
constexpr int EVENT_QUEUE_SIZE = 1024;
// The largest datagram payload a packet message holds (msg_t's MAX_MSGLEN).
constexpr size_t MAX_PACKET_SIZE = 32768;

enum class EventType : int32_t {
    EV_KEY = 1,
    EV_CHAR = 2,
    EV_MOUSE = 3,
    EV_MOUSE_POS = 4,
    EV_JOYSTICK = 5,
    EV_CONSOLE_INPUT = 6,
    EV_PACKET = 7,
    EV_FOCUS = 8,
};

struct EventBase {
    explicit EventBase(EventType type) : type(type) {}
    virtual ~EventBase() = default;
    EventType type;
};

struct KeyEvent : EventBase {
    KeyEvent(Keyboard::Key key, bool down, int time) : EventBase(EventType::EV_KEY), key(key), down(down), time(time) {}
    Keyboard::Key key;
    bool down;
    int time;
};

struct CharEvent : EventBase {
    explicit CharEvent(int ch) : EventBase(EventType::EV_CHAR), ch(ch) {}
    int ch;
};

struct MouseEvent : EventBase {
    MouseEvent(int dx, int dy) : EventBase(EventType::EV_MOUSE), dx(dx), dy(dy) {}
    int dx, dy;
};

struct MousePosEvent : EventBase {
    MousePosEvent(int x, int y) : EventBase(EventType::EV_MOUSE_POS), x(x), y(y) {}
    int x, y;
};

struct JoystickEvent : EventBase {
    JoystickEvent(int axis, int value) : EventBase(EventType::EV_JOYSTICK), axis(axis), value(value) {}
    int axis;
    int value;
};

struct ConsoleInputEvent : EventBase {
    explicit ConsoleInputEvent(std::string text) : EventBase(EventType::EV_CONSOLE_INPUT), text(std::move(text)) {}
    std::string text;
};

struct PacketEvent : EventBase {
    PacketEvent(const netadr_t& adr, const uint8_t* data, size_t length)
        : EventBase(EventType::EV_PACKET), adr(adr), data(data, data + length) {}
    netadr_t adr;
    std::vector<uint8_t> data;
};

struct FocusEvent : EventBase {
    explicit FocusEvent(bool focus) : EventBase(EventType::EV_FOCUS), focus(focus) {}
    bool focus;
};

// A fixed ring of owning pointers. The counters count events ever queued and
// ever taken or dropped; unsigned, so they wrap without harm.
class EventQueue {
public:
    // Never fails: a full queue logs "Com_QueueEvent: overflow" and deletes
    // its oldest event.
    void Push(std::unique_ptr<EventBase> event);
    // The oldest event, or null when none waits.
    std::unique_ptr<EventBase> Take();
    bool HasWaiting() const { return tail_ != head_; }
    int Waiting() const { return static_cast<int>(head_ - tail_); }
    // Deletes every waiting event.
    void Clear();

private:
    std::unique_ptr<EventBase> slots_[EVENT_QUEUE_SIZE];
    uint32_t head_ = 0;
    uint32_t tail_ = 0;
};

// Where the loop hands what it takes. The default of every operation is that
// of a disconnected client with no server, no console field and no game
// module: the event is dropped. The client application installs its own.
class EventTargets {
public:
    virtual ~EventTargets() = default;

    // The client's key catcher bits (0x1 console, 0x2 game module takes the
    // mouse) and its connection state (connstate_t, 1 = disconnected).
    virtual int KeyCatchers() { return 0; }
    virtual int ConnectionState() { return 1; }

    virtual void KeyEvent(Keyboard::Key, bool /*down*/, int /*time*/) {}
    virtual void ConsoleCharEvent(int /*ch*/) {}
    virtual void AddMouseMotion(int /*dx*/, int /*dy*/) {}
    virtual void SetJoystickAxis(int /*axis*/, int /*value*/) {}

    // Messages 7, 5, 6 and 11 to the client-side game module.
    virtual void CGameCharacterInput(int /*ch*/) {}
    virtual void CGameMouseEvent(int /*dx*/, int /*dy*/) {}
    virtual void CGameMousePosEvent(int /*x*/, int /*y*/) {}
    virtual void CGameFocusEvent(bool /*focus*/) {}

    // One datagram of at most MAX_PACKET_SIZE bytes, for the local server
    // (while "sv_running" is non-zero) or else for the client.
    virtual void ServerPacketEvent(const netadr_t&, const uint8_t* /*data*/, size_t /*length*/) {}
    virtual void ClientPacketEvent(const netadr_t&, const uint8_t* /*data*/, size_t /*length*/) {}
    // The in-process loopback queues, client side first.
    virtual void DeliverLoopbackPackets() {}
};

// Null restores the defaults. The object must outlive its use.
void SetEventTargets(EventTargets* targets);

// Reads one waiting datagram into buffer (capacity bytes) and its source;
// false when none waits. Installed by the layer that owns the sockets (which
// also drops oversize and malformed datagrams); null polls nothing.
using PacketReader = bool (*)(netadr_t& from, uint8_t* buffer, size_t capacity, size_t& length);
void SetPacketReader(PacketReader reader);

// The process's queue.
EventQueue& GetEventQueue();

} // namespace Sys

void Com_QueueEvent(std::unique_ptr<Sys::EventBase> event);
// Drains the queue, polling the terminal and the sockets whenever it runs
// dry, then delivers the loopback packets. Re-entrant on the main thread.
void Com_EventLoop();
