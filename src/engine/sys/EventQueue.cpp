// The event queue, its dispatch and the poll of the UDP sockets.
#include "engine/sys/EventQueue.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/sys/ComponentHooks.h"

namespace Sys {

namespace {

// Carries input, terminal lines and datagrams from their sources to whichever EventTargets object
// is installed. Producers call Com_QueueEvent, which puts owned events into one ring;
// Com_EventLoop takes them out in order, and Dispatch casts each by its type tag and calls the
// matching target. When the ring runs dry, the loop polls the terminal hook and the packet reader,
// and repeats for as long as that brings something new. Targets and reader are plain globals
// without locks, so everything here belongs on one thread.
Cvar::Cvar<std::string> consoleCommand("com_consoleCommand", "", 0, "");

EventTargets nullTargets;
EventTargets* targets = &nullTargets;

// Drop simulation generator; kept across calls.
uint32_t dropSimState = 0;

// Reused by each poll; PacketEvent copies the bytes into its own vector, so a queued datagram
// survives the next read.
uint8_t receiveBuffer[MAX_PACKET_SIZE];
PacketReader packetReader = nullptr;

// One poll: at most one datagram.
bool PollSockets() {
    if (!packetReader) return false;
    netadr_t from{};
    size_t length = 0;
    if (!packetReader(from, receiveBuffer, sizeof(receiveBuffer), length)) return false;
    Com_QueueEvent(std::make_unique<PacketEvent>(from, receiveBuffer, std::min(length, sizeof(receiveBuffer))));
    return true;
}

void DeliverPacket(const PacketEvent& event) {
    // Simulated loss: the low 16 bits of the generator, divided by 65536, give a fraction from 0
    // to just under 1. At 0.25 a datagram is lost when those bits are below 16384; at 1 all are
    // lost.
    float dropSim = Cvar_FloatValue("com_dropsim");
    if (dropSim > 0) {
        dropSimState = dropSimState * 69069u + 1u;
        if (dropSim > static_cast<float>(dropSimState & 0xFFFF) / 65536.0f) return;
    }
    // PollSockets already caps the length, so this matters for packet events queued through
    // Com_QueueEvent by others.
    if (event.data.size() > MAX_PACKET_SIZE) {
        Log::Notice("Com_EventLoop: oversize packet\n");
        return;
    }
    if (Cvar_IntegerValue("sv_running") != 0) {
        targets->ServerPacketEvent(event.adr, event.data.data(), event.data.size());
    } else {
        targets->ClientPacketEvent(event.adr, event.data.data(), event.data.size());
    }
}

// A leading slash or backslash marks a command and is stripped. Other text gets the cvar's value
// in front: with "say" there, "hello" becomes "say hello".
void RunConsoleLine(const std::string& text) {
    if (!text.empty() && (text[0] == '/' || text[0] == '\\')) {
        Cmd::InsertTerminalText(Str::StringRef(text).substr(1), true);
        return;
    }
    Cmd::InsertTerminalText(Str::Format("%s %s", consoleCommand.Get(), text), false);
}

bool ConsoleTakesChar(int ch) {
    bool consoleActive = (targets->KeyCatchers() & 0x1) || targets->ConnectionState() == 1;
    return consoleActive && ch > 31 && ch != 127;
}

struct Motion {
    int dx = 0;
    int dy = 0;
    bool moved = false;
};

void Dispatch(const EventBase& event, Motion& motion) {
    switch (event.type) {
    case EventType::EV_KEY: {
        const auto& key = static_cast<const KeyEvent&>(event);
        targets->KeyEvent(key.key, key.down, key.time);
        return;
    }
    case EventType::EV_CHAR: {
        int ch = static_cast<const CharEvent&>(event).ch;
        // The game module gets the character below even when the console took it.
        if (ConsoleTakesChar(ch)) targets->ConsoleCharEvent(ch);
        targets->CGameCharacterInput(ch);
        return;
    }
    case EventType::EV_MOUSE: {
        const auto& mouse = static_cast<const MouseEvent&>(event);
        // Only summed here; Com_EventLoop hands over the total once the queue is dry.
        motion.dx += mouse.dx;
        motion.dy += mouse.dy;
        motion.moved = true;
        return;
    }
    case EventType::EV_MOUSE_POS: {
        const auto& pos = static_cast<const MousePosEvent&>(event);
        targets->CGameMousePosEvent(pos.x, pos.y);
        return;
    }
    case EventType::EV_JOYSTICK: {
        const auto& joy = static_cast<const JoystickEvent&>(event);
        if (joy.axis < 0 || joy.axis > 5) ThrowDropError("CL_JoystickEvent: bad axis %i", joy.axis);
        targets->SetJoystickAxis(joy.axis, joy.value);
        return;
    }
    case EventType::EV_CONSOLE_INPUT:
        RunConsoleLine(static_cast<const ConsoleInputEvent&>(event).text);
        return;
    case EventType::EV_PACKET:
        DeliverPacket(static_cast<const PacketEvent&>(event));
        return;
    case EventType::EV_FOCUS:
        targets->CGameFocusEvent(static_cast<const FocusEvent&>(event).focus);
        return;
    }
    FatalError("Com_EventLoop: bad event type %s", static_cast<int>(event.type));
}

} // namespace

void EventQueue::Push(std::unique_ptr<EventBase> event) {
    // The unsigned difference stays right when the counters wrap. With head_ 1024 and tail_ 0, the
    // oldest event sits in slot 0; tail_ moves to 1 and the new event replaces it there. The mask
    // needs EVENT_QUEUE_SIZE to be a power of two.
    if (head_ - tail_ >= static_cast<uint32_t>(EVENT_QUEUE_SIZE)) {
        Log::Notice("Com_QueueEvent: overflow");
        ++tail_;
    }
    // Deletes the dropped event, if any, that still sat in the slot.
    slots_[head_ & (EVENT_QUEUE_SIZE - 1)] = std::move(event);
    ++head_;
}

std::unique_ptr<EventBase> EventQueue::Take() {
    if (!HasWaiting()) return nullptr;
    std::unique_ptr<EventBase> event = std::move(slots_[tail_ & (EVENT_QUEUE_SIZE - 1)]);
    ++tail_;
    return event;
}

void EventQueue::Clear() {
    while (HasWaiting()) Take();
}

// The pointer is never null, so callers use it unchecked.
void SetEventTargets(EventTargets* newTargets) { targets = newTargets ? newTargets : &nullTargets; }

void SetPacketReader(PacketReader reader) { packetReader = reader; }

EventQueue& GetEventQueue() {
    static EventQueue queue;
    return queue;
}

} // namespace Sys

void Com_QueueEvent(std::unique_ptr<Sys::EventBase> event) { Sys::GetEventQueue().Push(std::move(event)); }

void Com_EventLoop() {
    Sys::EventQueue& queue = Sys::GetEventQueue();
    Sys::Motion motion;
    while (true) {
        bool passEnded = false;
        while (queue.HasWaiting()) {
            // Taken out before dispatch, so a nested call goes on where this
            // one stands, and the event is deleted whatever the handler throws.
            std::unique_ptr<Sys::EventBase> event = queue.Take();
            // Something was waiting, so a null here was itself queued. It ends the pass: events
            // behind it stay for the next call, and nothing is polled.
            if (!event) {
                passEnded = true;
                break;
            }
            Sys::Dispatch(*event, motion);
        }
        if (passEnded) break;
        std::string line;
        auto consoleInput = Sys::GetComponentHooks().consoleInput;
        if (consoleInput && consoleInput(line))
            Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>(std::move(line)));
        Sys::PollSockets();
        // Each poll adds at most one datagram, which is dispatched before the next is read.
        if (!queue.HasWaiting()) break;
    }
    // Moves of (3, 0) and (2, -1) arrive as one call with (5, -1). The catcher bits are read now,
    // after the other events had their effect.
    if (motion.moved) {
        if (Sys::targets->KeyCatchers() & 0x2) Sys::targets->CGameMouseEvent(motion.dx, motion.dy);
        else Sys::targets->AddMouseMotion(motion.dx, motion.dy);
    }
    Sys::targets->DeliverLoopbackPackets();
}
