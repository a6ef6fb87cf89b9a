// The client's remote console commands and the requests waiting for a challenge.
#include "engine/client/connection/cl_rcon.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/client/shared/ClientState.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/Log.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"

namespace {

// Used only when ServerAddress yields nothing: Destination prefers the connected server.
Cvar::Cvar<std::string> rconDestination("rcon.client.destination",
                                        "Destination address for rcon commands, if empty the current server.", 0, "");
// A secret cvar: its value stays out of logs and game modules.
Cvar::Cvar<std::string> rconPassword("rcon.client.password", "Password used to protect the remote console", 0, "");
// The values match the order of protection, which lets HandleInfoResponse compare levels by size
// and only ever raise this one.
Cvar::Range<Cvar::Cvar<int>> rconSecure("rcon.client.secure",
                                        "How secure the Rcon protocol should be: 0: Allow unencrypted rcon, 1: Require "
                                        "encryption, 2: Require encryption and challenge check",
                                        0, 0, 0, 2);


Rcon::ServerAddressHook serverAddressHook = nullptr;
Rcon::Clock waitClock = nullptr;

// All waiting times come from this one clock. Changing it while requests wait would mix two time
// bases in their ages.
int Now() { return waitClock ? waitClock() : Sys::ElapsedMilliseconds(); }

struct Waiting {
    Rcon::Message message;
    int since;
};
// Guards the list below. It is held only while the list is read or changed; packets are sent after
// it is released.
std::mutex waitingMutex;
std::vector<Waiting> waiting;

// Under waitingMutex. A challenge that never comes must not keep its
// request, and with it the password, for ever.
void ExpireWaiting(int now) {
    // No timer drives this: old requests go only when a new one is queued or a challenge answer
    // arrives. Until then WaitingRequests still counts them.
    auto stale = [now](const Waiting& w) { return Sys::MillisecondsBetween(w.since, now) >= Rcon::CHALLENGE_WAIT_MSEC; };
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(), stale), waiting.end());
}

// Relies on the order of the connection states: every state from CA_CONNECTED upwards counts.
bool Connected() { return cls.state >= CA_CONNECTED; }

class RconCmd : public Cmd::StaticCmd {
public:
    RconCmd() : StaticCmd("rcon", Cmd::CMD_SYSTEM, "Sends a remote console command") {}
    void Run(const Cmd::Args& args) const override {
        if (rconPassword.Get().empty()) {
            Log::Notice("You must set '%s' before issuing an rcon command.", "rcon.client.password");
            return;
        }
        if (!Connected() && rconDestination.Get().empty()) {
            Log::Notice("Connect to a server or set the '%s' cvar to issue rcon commands", "rcon.client.destination");
            return;
        }
        Rcon::Message message(Rcon::Destination(), args.EscapedArgs(1), rconSecure.Get(), rconPassword.Get(), "");
        // The lower two levels need nothing from the server first and go out at once. A request at
        // the challenge level is parked until HandleChallengeResponse completes it.
        if (message.secure != Rcon::SECURE_CHALLENGE) {
            Rcon::SendMessage(message);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(waitingMutex);
            int now = Now();
            ExpireWaiting(now);
            // New requests are added at the end, so the first is the oldest; it gives way when the
            // list is full even after the expired ones are gone.
            if (waiting.size() >= Rcon::MAX_WAITING_REQUESTS) waiting.erase(waiting.begin());
            waiting.push_back({message, now});
        }
        // Sent only once the request is in the list, so that the answer finds it there.
        NET_OutOfBandText(NETSRC_CLIENT, message.remote, "getchallenge");
    }
};
RconCmd rconCmd;

class RconDiscoverCmd : public Cmd::StaticCmd {
public:
    RconDiscoverCmd()
        : StaticCmd("rconDiscover", Cmd::CMD_SYSTEM, "Sends a request to the server to populate rcon.client cvars") {}
    void Run(const Cmd::Args&) const override {
        if (!Connected() && rconDestination.Get().empty()) {
            Log::Notice("Connect to a server or set the '%s' cvar to discover rcon settings",
                        "rcon.client.destination");
            return;
        }
        NET_OutOfBandText(NETSRC_CLIENT, Rcon::Destination(), "rconinfo");
    }
};
RconDiscoverCmd rconDiscoverCmd;

} // namespace

namespace Rcon {

netadr_t Destination() {
    netadr_t address{NETADR_BAD};
    if (ServerAddress(address)) return address;
    NET_StringToAdr(rconDestination.Get().c_str(), &address, NETADR_ANY);
    return address;
}

void SendMessage(const Message& message) {
    std::string reason = message.error;
    // An error already noted in the message comes first; Validate is asked only without one and
    // supplies the reason printed below.
    if (!reason.empty() || !message.Validate(reason)) {
        Log::Notice("Invalid rcon message: %s\n", reason);
        return;
    }
    if (message.secure == SECURE_UNENCRYPTED) {
        NET_OutOfBandText(NETSRC_CLIENT, message.remote,
                          Str::Format("rcon %s %s", message.password, message.command));
        return;
    }
    std::string payload;
    // If the encryption fails, nothing is sent; there is no falling back to the plain form.
    if (!EncryptPayload(PlainText(message), message.password, payload)) return;
    NET_OutOfBandText(NETSRC_CLIENT, message.remote, SrconText(MethodName(message.secure), payload));
}

void SetServerAddressHook(ServerAddressHook hook) { serverAddressHook = hook; }

// The hook is asked only while connected, so the address of a connection that has ended is not
// used.
bool ServerAddress(netadr_t& out) { return Connected() && serverAddressHook && serverAddressHook(out); }

bool HandleChallengeResponse(const netadr_t& from, const Cmd::Args& args) {
    // The completed request is copied out under the lock and sent after it, so that network work
    // does not hold the mutex.
    std::vector<Message> ready;
    {
        std::lock_guard<std::mutex> lock(waitingMutex);
        ExpireWaiting(Now());
        // One answer releases one request, the oldest for that address, as each parked request
        // asked for its own challenge. The loop must end after the erase, which makes the iterator
        // invalid.
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (!NET_CompareAdr(it->message.remote, from)) continue;
            it->message.challenge = args.Argc() > 1 ? args.Argv(1) : "";
            ready.push_back(it->message);
            waiting.erase(it);
            break;
        }
    }
    if (ready.empty()) {
        Log::Notice("Unwanted challenge response received.  Ignored.\n");
        return false;
    }
    SendMessage(ready.front());
    return true;
}

void HandleInfoResponse(const netadr_t&, msg_t* msg) {
    std::string info = MSG_ReadString(msg);
    // Bounds the text, then strips the line ends below, which would otherwise become part of the
    // last value and could spoil the number.
    if (info.size() > 1023) info.resize(1023);
    while (!info.empty() && info.back() == '\n') info.pop_back();
    std::string text = Info_ValueForKey(info.c_str(), "secure");
    int level = 0;
    if (!Str::ParseInt(level, text)) return;
    // The server can raise the level but not lower it: with 2 set here an answer of 1 only gives
    // the warning, while with 0 set an answer of 1 is taken over.
    if (level < rconSecure.Get()) {
        Log::Warn("The server allows rcon security level %d; keeping '%s' at %d", level, "rcon.client.secure",
                  rconSecure.Get());
        return;
    }
    rconSecure.Set(level);
}

size_t WaitingRequests() {
    std::lock_guard<std::mutex> lock(waitingMutex);
    return waiting.size();
}

void ClearWaitingRequests() {
    std::lock_guard<std::mutex> lock(waitingMutex);
    waiting.clear();
}

// A null clock brings back Sys::ElapsedMilliseconds.
void SetClock(Clock c) { waitClock = c; }

} // namespace Rcon
