// The host of the client-side game module "cgame": its start and ABI check,
// the messages the client sends it, the dispatch of its calls (service calls
// of major 0, the common services, the command buffer), its initialisation
// for a map and its shutdown. Main thread only; every refusal is a drop error
// (Sys::ThrowDropError).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/client/cgame/cg_view.h"
#include "engine/sys/Key.h"
#include "engine/vm/CommandBufferHost.h"
#include "engine/vm/CommonVMServices.h"
#include "engine/vm/VMBase.h"

// Module-chosen sizes beyond which we answer no more, whatever the module's
// own buffer size says: far above any legitimate use.
constexpr int CG_MAX_TEXT_REPLY = 65536;
constexpr int CG_MAX_MARK_POINTS = 65536;
constexpr int CG_MAX_MARK_FRAGMENTS = 8192;
constexpr int CG_MAX_GENERATED_TEXTURE_SIZE = 4096;

class CGameVM : public VM::VMBase {
public:
    CGameVM();
    ~CGameVM() override;

    // The drawing and sound messages of the command buffer, forwarded to the
    // renderer's export table and the audio engine.
    class CmdBuffer : public IPC::CommandBufferHost {
    public:
        CmdBuffer() : CommandBufferHost("client") {}
        void HandleCommandBufferSyscall(uint32_t major, uint32_t minor, IPC::Reader& reader) override;
    };

    // New services, the module's start, the ABI check ("CGame ABI mismatch,
    // expected %d, got %d"), then the static-init message.
    void Start();
    void Syscall(uint32_t id, IPC::Reader& reader, IPC::Channel& channel) override;

    void SendStartupMsg();
    // The init message with the game state, then the netcode table.
    void SendInitMsg();
    void SendShutdownMsg();
    void SendDrawActiveFrameMsg(int serverTime, bool demoPlayback);
    void SendKeyEventMsg(Keyboard::Key key, bool down);
    void SendMouseEventMsg(int dx, int dy);
    void SendMousePosEventMsg(int x, int y);
    void SendCharacterInputMsg(int codePoint);
    void SendUIFrameMsg();
    void SendConsoleLineMsg(const std::string& line);
    void SendFocusEventMsg(bool focused);

    // Deletes the services (the module's commands, cvars and files go).
    void ReleaseServices() { services_.reset(); }
    CmdBuffer& GetCmdBuffer() { return cmdBuffer_; }

private:
    void QVMSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel);

    std::unique_ptr<VM::CommonVMServices> services_;
    CmdBuffer cmdBuffer_;
};

// The one host, constructed during static initialisation.
CGameVM& CL_CGameVM();

// Message 8 (the module started without a map).
void CL_CGameSendStartupMsg();
// Initialises the running module for the current game state's map: states
// loading (6) then primed (7), the player-state table installed.
void CL_InitCGame();
// Never throws a drop of the shutdown message: it is logged ("Error during
// cgame shutdown: %s") and the module is freed all the same.
void CL_ShutdownCGame();
// Message 3 with the client's server time and whether a demo plays.
void CL_CGameDrawActiveFrame();
// One screen refresh's messages for a running module: 3 (states 6..8),
// then 9 (states 1..8).
void CL_CGameRendering();
// The first active snapshot after an initialisation: state active (8), the
// time base, "activeAction", the positional-audio link, user info resent.
void CL_FirstSnapshot();
// True while the module runs.
bool CL_CGameRunning();
// The client's start of the module without a map: start and message 8.
void CL_StartCGame();
// The module's game-module-started flag (set by CL_InitCGame's callers).
bool CL_CGameStarted();
void CL_SetCGameStarted(bool started);
// "maps/<mapname>.bsp" of the map the module was last initialised for.
const char* CL_CGameMapPath();
// Unmaps the positional-audio link (disconnect), saying so.
void CL_CloseMumbleLink();
bool CL_MumbleLinked();
// The link's per-frame fill while it is mapped: the tick, where the player is
// and faces (the audio listener the game module places), who and on which
// server (so the voice application groups players of one server).
void CL_UpdateMumbleLink();
// Writes a placement into a link region in the voice application's
// left-handed metres (x right, y up, z forward) from the game's units and
// axis (forward, left, up), scaled by scale: avatar and camera alike.
void CL_WriteMumblePlacement(void* region, const float position[3], const float axis[3][3], float scale);
