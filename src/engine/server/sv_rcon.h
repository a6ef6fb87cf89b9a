// The remote console: the request record that the client builds and the
// server checks, its encrypted payload, and the server's answers to "rcon",
// "srcon" and "rconinfo". Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/String.h"
#include "engine/core/Command.h"
#include "engine/sys/NetAddress.h"

namespace Rcon {

enum Secure : int {
    SECURE_UNENCRYPTED = 0,
    SECURE_ENCRYPTED = 1,
    SECURE_CHALLENGE = 2,
    // An "srcon" method nobody knows.
    SECURE_UNKNOWN = 3,
};

// One request. A message built with an error carries nothing else.
struct Message {
    Message(const netadr_t& remote, std::string command, int secure, std::string password, std::string challenge);
    explicit Message(std::string error);

    // False with the reason: "Unknown secure protocol", "Missing password",
    // "Missing command", "Missing challenge", tested in that order.
    bool Validate(std::string& reason) const;

    int secure = SECURE_UNENCRYPTED;
    std::string challenge;
    std::string command;
    std::string password;
    netadr_t remote{};
    std::string error;
};

// The 32-byte AES key of a password: its SHA-256 digest.
std::vector<uint8_t> PasswordKey(Str::StringRef password);
// "PLAIN" for level 1, "CHALLENGE" for level 2.
const char* MethodName(int secure);
// What a level-1 or level-2 request encrypts: the command, or the
// challenge, a blank and the command.
std::string PlainText(const Message& message);
// Pads, encrypts and base64-codes; false when the encryption fails.
bool EncryptPayload(Str::StringRef plain, Str::StringRef password, std::string& base64);
// The inverse. False with "Invalid Base64 string" or "Error during
// decryption"; the padding must be 1 to 16 bytes all of its own value.
bool DecryptPayload(Str::StringRef base64, Str::StringRef password, std::string& plain, std::string& error);
// The "srcon" packet's text. A payload holding "//" (Base64 has '/') goes
// in quotes: the receiver's command tokenizer would take the rest for a
// comment and refuse the cut text as "Invalid Base64 string".
std::string SrconText(Str::StringRef method, Str::StringRef base64);

// The request of an "rcon" or "srcon" packet's arguments, checked against
// nothing yet; serverPassword is the server's "rcon.server.password".
Message ParseRequest(const netadr_t& from, const Cmd::Args& args, Str::StringRef serverPassword);

} // namespace Rcon

// Collects what a remote command prints and sends it to the sender as
// connectionless "print" packets of whole lines, at most 32762 bytes each;
// a line longer than a packet can carry is cut into packets of its own.
class RconEnvironment : public Cmd::DefaultEnvironment {
public:
    static constexpr size_t MAX_OUTPUT = 32767 - 5;
    // Text of one "print" packet that fits a datagram of MAX_MSGLEN bytes.
    static constexpr size_t PACKET_ROOM = 32768 - 4 - 6;

    explicit RconEnvironment(const netadr_t& remote) : remote_(remote) {}
    void Print(Str::StringRef text) override;
    // Sends what is collected.
    void Flush();

private:
    netadr_t remote_;
    std::string output_;
};

// The connectionless handler's remote-console commands.
void SV_RconInfoPacket(const netadr_t& from);
void SV_RconPacket(const netadr_t& from, const Cmd::Args& args);

// The millisecond clock of the remote-console rate gate; null restores
// Sys::ElapsedMilliseconds. Tests only.
using RconClock = int (*)();
void SV_SetRconClock(RconClock clock);
// Forgets every sender's last request (tests).
void SV_ClearRconGate();
