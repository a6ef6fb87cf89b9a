// The cgame host: start, the engine-to-module messages, the dispatch of the
// module's calls, map initialisation, shutdown and the first snapshot.
#include "engine/client/cgame/cg_vm.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/CGameMessages.h"
#include "engine/audio/Emitter.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/input/Keys.h"
#include "engine/client/input/UserCommands.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/client/screen/cl_console.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/Platform.h"
#include "engine/network/msg.h"
#include "engine/sys/Input.h"
#include "engine/vm/FileServices.h"

using namespace CGame;

namespace {

constexpr int CGAME_OWNER = 2;
// Mumble's published link structure and where its game name lies.
constexpr size_t MUMBLE_LINK_SIZE = 10580;
// The offset is the sum of what lies before it: 4 bytes of version, 4 of tick and three vectors of
// 12 bytes each.
constexpr size_t MUMBLE_NAME_OFFSET = 44;
constexpr size_t MUMBLE_NAME_CHARS = 256;
// The rest of its layout: version, tick, avatar position, front and top,
// camera position, front and top, identity (256 wide characters), context
// length and context (256 bytes).
constexpr size_t MUMBLE_VERSION_OFFSET = 0;
constexpr size_t MUMBLE_TICK_OFFSET = 4;
constexpr size_t MUMBLE_AVATAR_OFFSET = 8;
// 44 + 256 * 4, as the link uses wide characters of 4 bytes. The later offsets follow in the same
// way: 1068 + 36 = 1104, 1104 + 1024 = 2128 and 2128 + 4 = 2132.
constexpr size_t MUMBLE_CAMERA_OFFSET = 1068;
constexpr size_t MUMBLE_IDENTITY_OFFSET = 1104;
constexpr size_t MUMBLE_IDENTITY_CHARS = 256;
constexpr size_t MUMBLE_CONTEXT_LENGTH_OFFSET = 2128;
constexpr size_t MUMBLE_CONTEXT_OFFSET = 2132;
constexpr size_t MUMBLE_CONTEXT_BYTES = 256;
constexpr uint32_t MUMBLE_LINK_VERSION = 2;

CGameVM cgvm;
// Borrowed from the connection and never deleted here. Whoever installed it must set null before
// the view goes away.
CGameClientView* clientView = nullptr;
// Separate from IsActive: other code sets it through CL_SetCGameStarted, and here only
// CL_ShutdownCGame clears it.
bool cgameStarted = false;
// "maps/<mapname>.bsp" of the current game state; the demo writer reads it.
char mapPath[64];
void* mumbleLink = nullptr;

GLConfigBytes GLConfig() {
    GLConfigBytes bytes;
    static_assert(sizeof(bytes) == sizeof(cl_glconfig), "the module gets refGLConfig_t byte for byte");
    std::memcpy(bytes.data(), &cl_glconfig, sizeof(bytes));
    return bytes;
}

void OpenMumbleLink() {
    std::string name = Str::Format("/MumbleLink.%d", static_cast<int>(getuid()));
    // Opened without O_CREAT, so this succeeds only if the region already exists; the game never
    // creates it itself.
    int fd = shm_open(name.c_str(), O_RDWR, 0600);
    // Starting from MAP_FAILED lets a failed open and a failed mapping share the test below.
    // mumbleLink then stays null, and the next first snapshot tries again.
    void* mapped = MAP_FAILED;
    if (fd != -1) {
        mapped = mmap(nullptr, MUMBLE_LINK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid after its descriptor is closed.
        close(fd);
    }
    if (mapped == MAP_FAILED) {
        Log::Notice("Mumble: Linking to Mumble application failed");
        return;
    }
    mumbleLink = mapped;
    std::memset(mumbleLink, 0, MUMBLE_LINK_SIZE);
    wchar_t gameName[MUMBLE_NAME_CHARS] = {};
    // The limit is one below the array size, so the last element stays zero and terminates the
    // name.
    std::mbstowcs(gameName, "Korvessa", MUMBLE_NAME_CHARS - 1);
    std::memcpy(static_cast<uint8_t*>(mumbleLink) + MUMBLE_NAME_OFFSET, gameName, sizeof(gameName));
    Log::Notice("Mumble: Linking to Mumble application okay");
}

} // namespace

void CL_SetCGameClientView(CGameClientView* view) { clientView = view; }
CGameClientView* CL_GetCGameClientView() { return clientView; }

CGameVM& CL_CGameVM() { return cgvm; }

CGameVM::CGameVM() : VMBase("cgame", CVAR_CHEAT) {}

CGameVM::~CGameVM() {
    cmdBuffer_.Release();
    services_.reset();
}

void CGameVM::Start() {
    // A buffer of the previous module is no longer written by anyone.
    cmdBuffer_.Release();
    VM::StartModuleWithServices(*this, services_, "CGame", CGAME_OWNER, Cmd::CMD_CGAME_VM);
}

// Routes a module call by its major number: the module's own calls to QVMSyscall, the command
// buffer's to cmdBuffer_, and the lower majors to the shared services. The order of the tests
// matters, since only what is left after them may reach services_.
void CGameVM::Syscall(uint32_t id, IPC::Reader& reader, IPC::Channel& channel) {
    uint32_t major = IPC::IdMajor(id);
    uint32_t minor = IPC::IdMinor(id);
    if (major == IPC::MODULE_SPECIFIC) {
        QVMSyscall(minor, reader, channel);
        return;
    }
    if (major == IPC::MAJOR_COMMAND_BUFFER) {
        cmdBuffer_.Syscall(minor, reader, channel);
        return;
    }
    if (major > IPC::MAJOR_COMMAND_BUFFER) Sys::ThrowDropError("Bad major game syscall number: %d", major);
    // services_ is filled by Start, so a call that comes without it is refused before the pointer
    // is used.
    if (!services_) Sys::ThrowDropError("CGame syscall major %d with no cgame running", major);
    services_->Syscall(major, minor, reader, channel);
}

void CGameVM::SendStartupMsg() { VM::SendMsgAndWait<CGameStartupMsg>(*this, GLConfig()); }

void CGameVM::SendInitMsg() {
    CGameClientView* view = clientView;
    IPC::Writer w;
    w.Write<uint32_t>(CGAME_INIT_ID);
    w.Write<int32_t>(view ? view->ServerMessageSequence() : 0);
    w.Write<int32_t>(view ? view->ClientNum() : 0);
    w.Write<GLConfigBytes>(GLConfig());
    // The strings follow one another without a count, so exactly NUM_CONFIGSTRINGS must be
    // written. Without a view they are empty but still sent.
    for (int i = 0; i < NUM_CONFIGSTRINGS; i++) w.Write<std::string>(view ? view->ConfigString(i) : std::string());
    VM::SendMsgAndWait(*this, CGAME_INIT_ID, w);
}

void CGameVM::SendShutdownMsg() { VM::SendMsgAndWait<CGameShutdownMsg>(*this); }

void CGameVM::SendDrawActiveFrameMsg(int serverTime, bool demoPlayback) {
    VM::SendMsgAndWait<CGameDrawActiveFrameMsg>(*this, serverTime, demoPlayback);
}

void CGameVM::SendKeyEventMsg(Keyboard::Key key, bool down) {
    VM::SendMsgAndWait<CGameKeyEventMsg>(*this, static_cast<int32_t>(key.kind), static_cast<int32_t>(key.id), down);
}

void CGameVM::SendMouseEventMsg(int dx, int dy) { VM::SendMsgAndWait<CGameMouseEventMsg>(*this, dx, dy); }
void CGameVM::SendMousePosEventMsg(int x, int y) { VM::SendMsgAndWait<CGameMousePosEventMsg>(*this, x, y); }
void CGameVM::SendCharacterInputMsg(int codePoint) { VM::SendMsgAndWait<CGameCharacterInputMsg>(*this, codePoint); }

void CGameVM::SendUIFrameMsg() {
    // Zeroed, so without a view the module gets the connection state and otherwise zeros and empty
    // strings.
    UIFrameRecord record{};
    record.connState = cls.state;
    if (CGameClientView* view = clientView) {
        record.connectPackets = view->ConnectPacketCount();
        const CGameSnapshot& snap = view->SnapshotRingEntry(view->CurrentSnapshotNumber());
        // The player state is a raw byte block whose layout the module decides, so the client
        // number is copied from its known offset. The ring entry is used whatever it holds, as
        // this also runs before the first snapshot.
        std::memcpy(&record.clientNum, snap.playerState + PS_CLIENTNUM_OFFSET, 4);
        Q_strncpyz(record.serverName, view->ServerName().c_str(), sizeof(record.serverName));
        Q_strncpyz(record.messageString, view->ServerMessage().c_str(), sizeof(record.messageString));
    }
    VM::SendMsgAndWait<CGameUIFrameMsg>(*this, record);
}

void CGameVM::SendConsoleLineMsg(const std::string& line) { VM::SendMsgAndWait<CGameConsoleLineMsg>(*this, line); }
void CGameVM::SendFocusEventMsg(bool focused) { VM::SendMsgAndWait<CGameFocusEventMsg>(*this, focused); }

bool CL_CGameRunning() { return cgvm.IsActive(); }
bool CL_CGameStarted() { return cgameStarted; }
void CL_SetCGameStarted(bool started) { cgameStarted = started; }

void CL_StartCGame() {
    // The module has to be running before the startup message, which waits for its answer.
    cgvm.Start();
    CL_CGameSendStartupMsg();
}

void CL_CGameSendStartupMsg() { cgvm.SendStartupMsg(); }

void CL_InitCGame() {
    int64_t start = Sys::ElapsedMilliseconds64();
    Con_Close();
    const char* mapname = clientView ? Info_ValueForKey(clientView->ConfigString(0).c_str(), "mapname") : "";
    // Set before the init message, so the path is right for everything that happens during
    // loading. The copy is cut to 63 characters and always terminated.
    Q_strncpyz(mapPath, Str::Format("maps/%s.bsp", mapname).c_str(), sizeof(mapPath));
    // Changed before the init message because the module's calls are served while we wait, and
    // CL_CGameRendering draws game frames only from CA_LOADING on.
    cls.state = CA_LOADING;
    cgvm.SendInitMsg();

    auto table = VM::SendMsgAndWait<GetNetcodeTableMsg>(cgvm);
    std::vector<netField_t> fields;
    // The message holds the three values of a field in the reverse order of netField_t, so they
    // are picked from last to first; the fourth member starts at 0.
    for (const NetcodeField& f : std::get<0>(table))
        fields.push_back({std::get<2>(f), std::get<1>(f), std::get<0>(f), 0});
    MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, std::move(fields), std::get<1>(table));

    // Reached only when the module has finished its init and its player-state table is installed.
    // CL_FirstSnapshot later moves the state on to CA_ACTIVE.
    cls.state = CA_PRIMED;
    Log::Debug("CL_InitCGame: %5.2fs", (Sys::ElapsedMilliseconds64() - start) * 0.001);
    // The module registers its models, shaders and sounds during init, so registration can end
    // only now.
    if (re.EndRegistration) re.EndRegistration();
    IN_SetIgnoreInput(true);
    IN_ResetLastFocus();
    Keyboard::ClearKeyReleaseCommands();
    // Buttons and keys held while the map loaded are let go, so none of them carries over into the
    // game.
    CL_ClearButtons();
    Keyboard::ReleaseAllKeys();
    Sys::ReturnFreedMemory();
}

const char* CL_CGameMapPath() { return mapPath; }

void CL_ShutdownCGame() {
    // Cleared ahead of the early return, so the flag also falls when no module is running.
    cgameStarted = false;
    if (!cgvm.IsActive()) return;
    try {
        // A drop error in the module's shutdown is only logged, because the steps below must still
        // free the module. Other exceptions pass through.
        cgvm.SendShutdownMsg();
    } catch (const Sys::DropErr& err) {
        Log::Notice("Error during cgame shutdown: %s", err.message);
    }
    // The module goes first: it may write to the command buffer for as long as it runs, so that
    // memory is released only afterwards.
    cgvm.Free();
    cgvm.GetCmdBuffer().Release();
    cgvm.ReleaseServices();
}

void CL_CGameDrawActiveFrame() {
    int serverTime = clientView ? clientView->ServerTime() : 0;
    bool demo = clientView ? clientView->DemoPlaying() : false;
    cgvm.SendDrawActiveFrameMsg(serverTime, demo);
}

void CL_CGameRendering() {
    if (!cgvm.IsActive()) return;
    // Both tests rely on the order of the connection states. From CA_LOADING to CA_ACTIVE the
    // module gets a game frame and then the UI frame; in the earlier states from CA_DISCONNECTED
    // on, only the UI frame.
    if (cls.state >= CA_LOADING && cls.state <= CA_ACTIVE) CL_CGameDrawActiveFrame();
    if (cls.state >= CA_DISCONNECTED && cls.state <= CA_ACTIVE) cgvm.SendUIFrameMsg();
}

void CL_FirstSnapshot() {
    cls.state = CA_ACTIVE;
    if (clientView) clientView->SetFirstSnapshotTime(clientView->CurrentSnapshotTime());
    const char* action = Cvar_StringValue("activeAction");
    if (action && *action) {
        Cmd::AppendCommandText(action);
        // Emptied once it is queued, so the action runs for this first snapshot and not again on
        // the next map.
        Cvar_SetString("activeAction", "");
    }
    if (Cvar_IntegerValue("cl_useMumble") != 0 && !mumbleLink) OpenMumbleLink();
    cvar_modifiedFlags |= CVAR_USERINFO;
}

bool CL_MumbleLinked() { return mumbleLink != nullptr; }

void CL_CloseMumbleLink() {
    if (!mumbleLink) return;
    Log::Notice("Mumble: Unlinking from Mumble application");
    munmap(mumbleLink, MUMBLE_LINK_SIZE);
    // Null makes a second call do nothing and lets a later first snapshot link again.
    mumbleLink = nullptr;
}

namespace {

void PutFloats(uint8_t* at, const float* values, int count) { std::memcpy(at, values, sizeof(float) * count); }

// Game axes (x forward, y left, z up) to the link's (x right, y up, z forward).
void ToLinkAxes(const float in[3], float scale, float out[3]) {
    // Right is the negative of left, hence the sign. The game vector (1, 2, 3) with scale 0.5
    // becomes (-1, 1.5, 0.5).
    out[0] = -in[1] * scale;
    out[1] = in[2] * scale;
    out[2] = in[0] * scale;
}

} // namespace

void CL_WriteMumblePlacement(void* region, const float position[3], const float axis[3][3], float scale) {
    float vectors[9];
    ToLinkAxes(position, scale, vectors);
    // Directions use a scale of 1 to keep their length; only the position is converted to the
    // link's unit.
    ToLinkAxes(axis[0], 1, vectors + 3);
    ToLinkAxes(axis[2], 1, vectors + 6);
    auto* bytes = static_cast<uint8_t*>(region);
    // The same position, front and top serve as avatar and camera. The nine floats take 36 bytes,
    // which fills 8 to 43 and 1068 to 1103 exactly up to the next fields.
    PutFloats(bytes + MUMBLE_AVATAR_OFFSET, vectors, 9);
    PutFloats(bytes + MUMBLE_CAMERA_OFFSET, vectors, 9);
}

void CL_UpdateMumbleLink() {
    if (!mumbleLink) return;
    auto* bytes = static_cast<uint8_t*>(mumbleLink);
    uint32_t version = MUMBLE_LINK_VERSION;
    std::memcpy(bytes + MUMBLE_VERSION_OFFSET, &version, sizeof(version));
    uint32_t tick = 0;
    // The tick is read back from the shared region and raised by one, counting on from the zero
    // OpenMumbleLink wrote. Mumble takes a changing tick as the sign that the game is alive.
    std::memcpy(&tick, bytes + MUMBLE_TICK_OFFSET, sizeof(tick));
    tick++;
    std::memcpy(bytes + MUMBLE_TICK_OFFSET, &tick, sizeof(tick));

    vec3_t position, axis[3];
    // Without a listener the last placement stays in the region, while the tick still advances.
    if (Audio::GetListenerPlacement(position, axis))
        CL_WriteMumblePlacement(mumbleLink, position, axis, Cvar_FloatValue("cl_mumbleScale"));

    wchar_t identity[MUMBLE_IDENTITY_CHARS] = {};
    std::swprintf(identity, MUMBLE_IDENTITY_CHARS, L"%d", clGame.clientNum);
    // The whole zero-filled array is copied, so no digits of an earlier, longer number remain.
    std::memcpy(bytes + MUMBLE_IDENTITY_OFFSET, identity, sizeof(identity));
    std::string context = cls.servername.substr(0, MUMBLE_CONTEXT_BYTES);
    uint32_t length = static_cast<uint32_t>(context.size());
    // Cleared first, so a shorter server name leaves no tail of the previous one. A name of 256
    // bytes fills the field without a terminator; its end is given by the length.
    std::memset(bytes + MUMBLE_CONTEXT_OFFSET, 0, MUMBLE_CONTEXT_BYTES);
    std::memcpy(bytes + MUMBLE_CONTEXT_OFFSET, context.data(), context.size());
    std::memcpy(bytes + MUMBLE_CONTEXT_LENGTH_OFFSET, &length, sizeof(length));
}
