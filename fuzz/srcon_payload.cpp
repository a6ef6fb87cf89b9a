// Fuzzes the server's reading of "srcon" requests: byte 0 picks the method
// and whether the rest is the base64 text itself or cipher bytes to be
// coded, so that both the base64 and the decryption and padding checks are
// reached. Nothing is run. Any plain text must also survive a round trip.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/Crypto.h"
#include "engine/server/sv_rcon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* methods[] = {"PLAIN", "CHALLENGE", "OTHER", ""};
    std::string method = methods[data[0] % 4];
    std::vector<uint8_t> rest(data + 1, data + size);
    std::string text = (data[0] & 4) ? Crypto::Base64Encode(rest) : std::string(rest.begin(), rest.end());
    netadr_t from{NETADR_IP};
    from.ipv4[0] = 203;
    Cmd::Args args(std::vector<std::string>{"srcon", method, text});
    Rcon::Message request = Rcon::ParseRequest(from, args, "pw");
    std::string reason;
    if (request.error.empty()) {
        request.Validate(reason);
        if (request.secure == Rcon::SECURE_CHALLENGE && request.command.find('\n') != std::string::npos) std::abort();
    } else if (request.error != "Invalid Base64 string" && request.error != "Error during decryption") {
        std::abort();
    }

    std::string plain(rest.begin(), rest.end()), payload, back, error;
    if (!Rcon::EncryptPayload(plain, "k", payload)) std::abort();
    if (!Rcon::DecryptPayload(payload, "k", back, error) || back != plain) std::abort();
    return 0;
}
