// The host of the server-side game module "sgame": its start, the messages
// the server sends it and its service calls of major 0. Main thread only;
// every refusal is a drop error (Sys::ThrowDropError).
#pragma once

#include <memory>
#include <string>

#include "common/IPCSharedMemory.h"
#include "engine/vm/CommonVMServices.h"
#include "engine/vm/VMBase.h"

// Sizes a module may ask of its text and listing replies, beyond what its
// own buffer size says: far above any legitimate use.
constexpr int MAX_MODULE_TEXT_REPLY = 65536;
// RSA challenges go only to keys of at least this many bits.
constexpr int MIN_RSA_CHALLENGE_KEY_BITS = 2048;
constexpr int RSA_CHALLENGE_BYTES = 245;

class GameVM : public VM::VMBase {
public:
    GameVM();
    ~GameVM() override;

    // Services, module start, ABI check ("SGame ABI mismatch, expected %d,
    // got %d"), static-init message.
    void Start();
    // The init message, then the netcode table, installed for delta coding.
    void GameInit(int levelTime, int randomSeed);
    // Never throws: drops of the exchange and of the free are logged.
    void GameShutdown(bool restart);

    // True when the module refuses; reason gets at most 1023 characters.
    bool GameClientConnect(char (&reason)[1024], int clientNum, bool firstTime, bool isBot);
    void SendClientBeginMsg(int clientNum);
    void SendClientUserinfoChangedMsg(int clientNum);
    void SendClientDisconnectMsg(int clientNum);
    void SendClientCommandMsg(int clientNum, const std::string& command);
    void SendClientThinkMsg(int clientNum);
    void SendRunFrameMsg(int levelTime);

    void Syscall(uint32_t id, IPC::Reader& reader, IPC::Channel& channel) override;

    // The renderer's taker of debug-draw bytes (none without a renderer).
    using DebugDrawSink = void (*)(std::vector<uint8_t> bytes);
    void SetDebugDrawSink(DebugDrawSink sink) { debugDrawSink_ = sink; }

private:
    void QVMSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel);
    void CloseRegion();

    IPC::SharedMemory region_;
    std::unique_ptr<VM::CommonVMServices> services_;
    DebugDrawSink debugDrawSink_ = nullptr;
};

// The one host, constructed during static initialisation.
GameVM& SV_GameVM();

// The RSA challenge of the service call: status 1 with the clear and the
// encrypted challenge in lower-case hexadecimal; status 0 with both texts
// empty when the key is not a hexadecimal modulus of at least
// MIN_RSA_CHALLENGE_KEY_BITS bits or the encryption fails.
struct RsaChallenge {
    int32_t status = 0;
    std::string clear;
    std::string encrypted;
};
RsaChallenge SV_GenerateRsaChallenge(const std::string& modulusHex);
