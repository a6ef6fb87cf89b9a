// The remote console: requests, their encrypted payload, and the server's
// side of "rcon", "srcon" and "rconinfo".
#include "engine/server/sv_rcon.h"

#include <climits>
#include <memory>

#include "engine/core/Crypto.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Digest.h"
#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/Log.h"
#include "engine/network/net.h"
#include "engine/server/ServerLocal.h"

namespace {

// A secret cvar: its value stays out of logs and game modules.
Cvar::Cvar<std::string> serverPassword("rcon.server.password", "Password used to protect the remote console", 0, "");
Cvar::Range<Cvar::Cvar<int>> serverSecure("rcon.server.secure",
                                          "How secure the Rcon protocol should be: 0: Allow unencrypted rcon, 1: "
                                          "Require encryption, 2: Require encryption and challenge check",
                                          0, 0, 0, 2);


// Packets of one sender closer than this are dropped unread; refusals
// closer than the second limit go unlogged and unanswered.
constexpr int RCON_MIN_INTERVAL_MSEC = 180;
constexpr int RCON_REFUSAL_INTERVAL_MSEC = 600;
// Senders the gate remembers. Each has its own time, so one sender cannot
// keep the gate shut for the others; the oldest is forgotten first.
constexpr int RCON_GATE_SOURCES = 64;

struct GateRecord {
    netadr_t address;
    int time;
    bool used;
};
GateRecord gate[RCON_GATE_SOURCES];
RconClock rconClock = nullptr;

int Now() { return rconClock ? rconClock() : Sys::ElapsedMilliseconds(); }

// Milliseconds since the sender's previous request (INT_MAX for a new
// sender); the sender's time becomes now whatever follows.
int GateElapsed(const netadr_t& from, int now) {
    GateRecord* slot = nullptr;
    for (GateRecord& r : gate) {
        if (r.used && NET_CompareBaseAdr(r.address, from)) {
            int elapsed = Sys::MillisecondsBetween(r.time, now);
            r.time = now;
            return elapsed;
        }
        if (!slot || (slot->used && (!r.used || Sys::MillisecondsBetween(slot->time, r.time) < 0))) slot = &r;
    }
    *slot = {from, now, true};
    return INT_MAX;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The checks of an accepted request, in order.
bool Admit(const Rcon::Message& request, const std::string& password, std::string& reason) {
    if (!request.error.empty()) {
        reason = request.error;
        return false;
    }
    if (!request.Validate(reason)) return false;
    if (request.secure < serverSecure.Get()) {
        reason = "Weak security";
        return false;
    }
    if (password.empty()) {
        reason = "No rcon.server.password set on the server.";
        return false;
    }
    if (!SV_PasswordMatches(request.password, password)) {
        reason = "Bad password";
        return false;
    }
    if (request.secure == Rcon::SECURE_CHALLENGE && !SV_ConsumeChallenge(request.remote, request.challenge)) {
        reason = "Mismatched challenge";
        return false;
    }
    return true;
}

// Environments whose commands may still wait in the command buffer: a
// command that throws leaves the rest of the buffer behind, and those
// entries point at their environment. They go once the buffer has run dry.
std::vector<std::unique_ptr<RconEnvironment>> liveEnvironments;

} // namespace

namespace Rcon {

Message::Message(const netadr_t& remote_, std::string command_, int secure_, std::string password_,
                 std::string challenge_)
    : secure(secure_), challenge(std::move(challenge_)), command(std::move(command_)),
      password(std::move(password_)), remote(remote_) {}

Message::Message(std::string error_) : error(std::move(error_)) {}

bool Message::Validate(std::string& reason) const {
    if (secure < SECURE_UNENCRYPTED || secure >= SECURE_UNKNOWN) {
        reason = "Unknown secure protocol";
    } else if (password.empty()) {
        reason = "Missing password";
    } else if (command.empty()) {
        reason = "Missing command";
    } else if (secure == SECURE_CHALLENGE && challenge.empty()) {
        reason = "Missing challenge";
    } else {
        return true;
    }
    return false;
}

std::vector<uint8_t> PasswordKey(Str::StringRef password) { return SHA256_Digest(password); }

const char* MethodName(int secure) { return secure == SECURE_CHALLENGE ? "CHALLENGE" : "PLAIN"; }

std::string PlainText(const Message& message) {
    if (message.secure == SECURE_CHALLENGE) return message.challenge + " " + message.command;
    return message.command;
}

bool EncryptPayload(Str::StringRef plain, Str::StringRef password, std::string& base64) {
    std::vector<uint8_t> cipher;
    if (!AES256_EncryptBuffer(std::vector<uint8_t>(plain.begin(), plain.end()), PasswordKey(password), cipher))
        return false;
    base64 = Crypto::Base64Encode(cipher);
    return true;
}

std::string SrconText(Str::StringRef method, Str::StringRef base64) {
    return Str::Format("srcon %s %s", method, Cmd::Escape(base64));
}

bool DecryptPayload(Str::StringRef base64, Str::StringRef password, std::string& plain, std::string& error) {
    std::vector<uint8_t> cipher, blocks;
    if (!Crypto::Base64Decode(base64, cipher)) {
        error = "Invalid Base64 string";
        return false;
    }
    // The padding is checked whole before any of the text is used: a
    // wrong key or a forged block shows here rather than as a command.
    bool ok = AES256_DecryptBlocks(cipher, PasswordKey(password), blocks) && !blocks.empty();
    size_t padding = ok ? blocks.back() : 0;
    ok = ok && padding >= 1 && padding <= Crypto::AES_BLOCK_BYTES && padding <= blocks.size();
    if (ok) {
        unsigned diff = 0;
        for (size_t i = blocks.size() - padding; i < blocks.size(); i++) diff |= blocks[i] ^ padding;
        ok = diff == 0;
    }
    if (!ok) {
        error = "Error during decryption";
        return false;
    }
    plain.assign(blocks.begin(), blocks.end() - static_cast<long>(padding));
    return true;
}

Message ParseRequest(const netadr_t& from, const Cmd::Args& args, Str::StringRef password) {
    if (args.Argc() < 3) return Message("Invalid command");
    if (password.empty()) return Message("rcon.server.password not set");
    if (args.Argv(0) == "rcon") return Message(from, args.EscapedArgs(2), SECURE_UNENCRYPTED, args.Argv(1), "");

    std::string plain, error;
    if (!DecryptPayload(args.Argv(2), password, plain, error)) return Message(error);
    const std::string& method = args.Argv(1);
    if (method == "CHALLENGE") {
        size_t blank = plain.find(' ');
        std::string challenge = plain.substr(0, blank);
        size_t start = blank == std::string::npos ? plain.size() : blank;
        while (start < plain.size() && IsBlank(plain[start])) start++;
        size_t end = plain.find('\n', start);
        std::string command = plain.substr(start, end == std::string::npos ? std::string::npos : end - start);
        return Message(from, command, SECURE_CHALLENGE, password, challenge);
    }
    if (method == "PLAIN") return Message(from, plain, SECURE_ENCRYPTED, password, "");
    return Message(from, plain, SECURE_UNKNOWN, password, "");
}

} // namespace Rcon

void RconEnvironment::Print(Str::StringRef text) {
    std::string line = text.str() + '\n';
    bool full = output_.size() + text.size() >= MAX_OUTPUT || output_.size() + line.size() > PACKET_ROOM;
    if (!output_.empty() && full) Flush();
    // A line longer than one datagram can carry goes in pieces rather than
    // being refused by the network layer.
    size_t start = 0;
    for (; line.size() - start > PACKET_ROOM; start += PACKET_ROOM)
        NET_OutOfBandText(NETSRC_SERVER, remote_, "print\n" + line.substr(start, PACKET_ROOM));
    output_.append(line, start, std::string::npos);
}

void RconEnvironment::Flush() {
    if (output_.empty()) return;
    NET_OutOfBandText(NETSRC_SERVER, remote_, "print\n" + output_);
    output_.clear();
}

void SV_RconInfoPacket(const netadr_t& from) {
    if (SV_PrivateLevel() >= 2) return;
    InfoMap info;
    info["challenge"] = serverSecure.Get() >= Rcon::SECURE_CHALLENGE ? "1" : "0";
    info["encryption"] = "AES256";
    info["key"] = "SHA256";
    info["secure"] = Str::Format("%d", serverSecure.Get());
    info["timeout"] = Cvar::GetValue("server.challenge.timeout");
    NET_OutOfBandText(NETSRC_SERVER, from, Str::Format("rconInfoResponse\n%s\n", InfoMapToString(info)));
}

void SV_RconPacket(const netadr_t& from, const Cmd::Args& args) {
    int elapsed = GateElapsed(from, Now());
    if (elapsed < RCON_MIN_INTERVAL_MSEC) return;

    std::string password = serverPassword.Get();
    Rcon::Message request = Rcon::ParseRequest(from, args, password);
    std::string reason;
    if (!Admit(request, password, reason)) {
        if (elapsed < RCON_REFUSAL_INTERVAL_MSEC) return;
        SV_NetLogger().Notice("Bad rcon from %s:\n%s\n%s", NET_AdrToString(from), reason, args.ConcatArgs(2));
        if (SV_PrivateLevel() < 2) NET_OutOfBandText(NETSRC_SERVER, from, "error\n" + reason);
        return;
    }

    SV_NetLogger().Notice("Rcon from %s:\n%s", NET_AdrToString(from), request.command);
    liveEnvironments.push_back(std::make_unique<RconEnvironment>(from));
    RconEnvironment* env = liveEnvironments.back().get();
    Cmd::ExecuteCommand(request.command, true, env);
    // Commands the first one queued to run next print here as well.
    Cmd::ExecuteCommandBuffer();
    env->Flush();
    // Output of an earlier request's leftovers goes to its own sender.
    // Text still waiting past this run's budget reports to the server's log.
    for (auto& live : liveEnvironments) {
        live->Flush();
        Cmd::ForgetEnvironment(live.get());
    }
    liveEnvironments.clear();
}

void SV_SetRconClock(RconClock clock) { rconClock = clock; }

void SV_ClearRconGate() {
    for (GateRecord& r : gate) r = GateRecord{};
}
