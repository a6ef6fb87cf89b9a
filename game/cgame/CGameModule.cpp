// Our small client-side game "cgame": every frame it reads the new snapshots
// (a frame without one shows the last), clears the scene, adds the other
// players with the player model and the map's brush models where the server
// puts them, loops the sounds of the map's speakers at their origins (heard
// from the player's eyes), renders the scene from the player's eyes (where
// the newest snapshot puts them) along the view angles of the newest user
// command, so the view turns with the mouse at the frame rate rather than
// the snapshot rate (a demo shows the recorded player state's angles), and
// draws an outlined crosshair, a line of text and the server's recent text
// (print and chat commands, which also go to the console) fading away, all
// through the shared-memory command buffer. Text is UTF-8, drawn a glyph a
// character from the character sheet. Outside the game it draws a line on
// the connection's state; Escape on every screen opens a small menu
// (resume, disconnect, quit). It plays a sound on entity events and when the
// game starts, and logs what it saw (console lines and every new line of
// text it drew included) when "cgame.log" is set. In script mode it makes
// the calls listed in a file (cvar "cgame.script", command "cgame_script"),
// printing one line per call so tests can check every answer.
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CGameText.h"
#include "GameEntities.h"
#include "PlayerState.h"
#include "TestGame.h"
#include "common/CGameMessages.h"
#include "common/IPCCommandBuffer.h"
#include "common/IPCModule.h"
#include "common/String.h"

using namespace CGame;

using CGameText::CHAR_HEIGHT;
using CGameText::CHAR_WIDTH;
using CGameText::Characters;
using CGameText::SheetCell;
using CGameText::TextWidth;
using CGameText::WrapText;
using TestGame::Arg;
using TestGame::Text;

namespace {

// The renderer's entity and scene records as they travel (the layouts are
// the renderer's; we fill the fields we use).
struct EntityRecord {
    int32_t reType;
    int32_t renderFlags;
    int32_t modelHandle;
    float lightingOrigin[3];
    float axis[3][3];
    uint8_t nonUnitAxes;
    uint8_t pad0[3];
    float origin[3];
    int32_t frame;
    float previousOrigin[3];
    int32_t previousFrame;
    float backLerp;
    int32_t portalAngle;
    int32_t skinHandle;
    int32_t materialHandle;
    uint8_t materialColor[4];
    float rest[7];
};
static_assert(sizeof(EntityRecord) == REF_ENTITY_FIELDS_SIZE && offsetof(EntityRecord, origin) == 64,
              "entity record layout");

struct SceneRecord {
    int32_t x, y, width, height;
    float fovX, fovY;
    float viewOrigin[3];
    float viewAxis[3][3];
    float blurVec[3];
    int32_t time;
    int32_t sceneFlags;
    uint8_t areaMask[AREAMASK_BYTES];
    float gradingWeights[4];
};
static_assert(sizeof(SceneRecord) == REF_SCENE_DEF_SIZE && offsetof(SceneRecord, areaMask) == 92,
              "scene record layout");

// Bytes of one command buffer: far more than a frame of ours writes, so a
// frame drains once; large scripts flush on the way.
constexpr uint32_t COMMAND_BUFFER_BYTES = 2 << 20;
// Snapshots the client keeps; older ones are gone.
constexpr int PACKET_BACKUP = 32;
// The model other players are drawn with.
const char* const PLAYER_MODEL = "models/player.md3";
// Mouse modes of the engine: relative and grabbed in the game, a visible
// pointer while the console or another catcher has the keys.
constexpr int32_t MOUSE_GAME = 0, MOUSE_POINTER = 2;
// The client's connection states.
enum : int32_t {
    CONNECTION_DISCONNECTED = 1,
    CONNECTION_CONNECTING = 2,
    CONNECTION_CHALLENGING = 3,
    CONNECTION_CONNECTED = 4,
    CONNECTION_DOWNLOADING = 5,
    CONNECTION_LOADING = 6,
    CONNECTION_PRIMED = 7,
    CONNECTION_ACTIVE = 8,
};
// Key catcher bits: the console's and ours.
constexpr int32_t CATCH_CONSOLE = 1, CATCH_CGAME = 2;
// Key numbers the menu answers to (kind 2 keys).
constexpr int32_t KEY_KIND_NUMBER = 2;
enum : int32_t {
    KEY_ENTER = 13,
    KEY_ESCAPE = 27,
    KEY_UPARROW = 132,
    KEY_DOWNARROW = 133,
    KEY_KP_UPARROW = 161,
    KEY_KP_DOWNARROW = 167,
    KEY_KP_ENTER = 169,
    KEY_MOUSE1 = 178,
};
// The server's text on screen: the newest lines, each for this long, the
// last second of it fading.
constexpr size_t NOTIFY_LINES = 4;
constexpr int NOTIFY_MSEC = 6000, NOTIFY_FADE_MSEC = 1000;
// A snapshot this much older than the newest command: the server is silent.
constexpr int INTERRUPTED_MSEC = 3000;
// The menu's entries, what each runs, and their size on screen. Escape
// opens it on every screen; Disconnect shows while there is a game or an
// attempt at one to leave.
struct MenuEntry {
    const char* label;
    const char* command; // nullptr: back to the game (or the screen)
    bool needsConnection;
};
constexpr MenuEntry MENU[] = {{"Resume", nullptr, false}, {"Disconnect", "disconnect", true}, {"Quit", "quit", false}};
constexpr float MENU_WIDTH = 240, MENU_ROW = 36;

int64_t NowMsec() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct NotifyLine {
    std::string text;
    int64_t time;
};

struct Game {
    IPC::ModuleConnection* conn = nullptr;
    IPC::SharedMemory bufferMemory;
    IPC::CommandBufferWriter buffer;
    int width = 640;
    int height = 480;
    int clientNum = 0;
    std::string mapname;
    bool log = false;
    int lastSnapshot = 0;
    int lastSnapshotTime = 0;
    bool entered = false;
    // Off until the map is asked for: the loading screen comes first, and
    // after a video restart the game's snapshots are there already.
    bool mapLoaded = false;
    // What the newest snapshot held, kept for the frames until the next one.
    std::vector<entityState_t> entities;
    TestGame::PlayerState ps{};
    int mouseMode = -1;
    int entityModel = 0;
    int whiteMaterial = 0;
    int crosshairMaterial = 0;
    int fontMaterial = 0;
    int eventSound = 0;
    int enterSound = 0;
    // The sample of each sound configstring (-1: none), and the model of
    // each brush model the server sent, registered when first seen.
    std::vector<int> loopSounds;
    std::map<int, int> brushModels;
    // Where each mover was last drawn, for the log.
    std::map<int, std::array<float, 3>> moverOrigins;
    // What the newest frame drew and played of the map's entities.
    int moversDrawn = 0;
    int loopsPlayed = 0;
    std::vector<int32_t> lastEvents = std::vector<int32_t>(MAX_GENTITIES, 0);
    int frames = 0;
    int entitiesDrawn = 0;
    // A call the engine refuses, made while the shutdown message is handled.
    bool refusedCallAtShutdown = false;
    int uiState = -1;
    // The reason of the drop before this module's start was let go once a
    // new game or attempt began.
    bool oldReasonCleared = false;
    // Debug lines go to the console: "cgame.log" or the level cvar at debug.
    bool debug = false;
    std::deque<NotifyLine> notify;
    bool menuOpen = false;
    int menuSelection = 0;
    int pointerX = 0, pointerY = 0;
    // A position came since the menu opened: later ones choose by hovering.
    bool pointerMoved = false;
    // Lines of text drawn in this refresh and in the last one: the log
    // names each line when it first shows.
    std::set<std::string> textNow, textBefore;
    // Bytes of the last start-up and init messages, their ids included.
    size_t startupBytes = 0;
    size_t initBytes = 0;
};

void Print(Game& g, const std::string& text) { g.conn->Send<IPC::EnvPrintMsg>(text); }

std::string Cvar(Game& g, const std::string& name) { return std::get<0>(g.conn->SendSync<IPC::GetCvarMsg>(name)); }

// Runs after the command being run, or first in the next run of the buffer.
void RunCommand(Game& g, const std::string& command) { g.conn->Send<IPC::EnvExecuteAfterMsg>(command, false); }

int32_t KeyCatchers(Game& g) { return std::get<0>(g.conn->SendSync<GetKeyCatcherMsg>()); }

// A line for the developer: shown with "cgame.log" on or the cgame's log
// level at debug, else dropped.
void Debug(Game& g, const std::string& text) {
    if (g.log || g.debug) Print(g, text);
}

bool IsDebugLevel(const std::string& level) { return level == "debug" || level == "all"; }

template <typename Msg, typename... Args>
void Buffer(Game& g, const Args&... args) {
    g.buffer.Write(IPC::MakeMsg<Msg>(args...));
}

// Entity message form: the fields, then a skeleton with bones of 48 bytes.
void BufferEntity(Game& g, const EntityRecord& e, uint32_t bones) {
    IPC::Writer w;
    w.Write<uint32_t>(IPC::Id(0, CG_R_ADDREFENTITYTOSCENE));
    w.WriteData(&e, sizeof(e));
    w.Write<uint32_t>(bones ? 1 : 0);
    w.Write<uint32_t>(bones);
    for (int i = 0; i < 6; i++) w.Write<float>(i < 3 ? -16.0f : 16.0f);
    w.Write<float>(1.0f);
    std::vector<uint8_t> bone(BONE_SIZE * bones, 0);
    w.WriteData(bone.data(), bone.size());
    g.buffer.Write(w);
}

void SetUpBuffer(Game& g) {
    if (g.buffer.IsInitialized()) return;
    g.bufferMemory = std::get<0>(g.conn->SendSync<IPC::CreateSharedMemoryMsg>(COMMAND_BUFFER_BYTES));
    g.buffer.Init(g.bufferMemory.GetBase(), g.bufferMemory.GetSize(),
                  [&g] { g.conn->SendSync<CommandBufferConsumeMsg>(); });
    g.conn->SendSync<CommandBufferLocateMsg>(g.bufferMemory);
}

// The 2D materials, wanted from the start: the screens outside a game use
// them before any map is loaded.
void RegisterMaterials(Game& g) {
    g.whiteMaterial = std::get<0>(g.conn->SendSync<RegisterShaderMsg>(std::string("white"), 0));
    g.crosshairMaterial = std::get<0>(g.conn->SendSync<RegisterShaderMsg>(std::string("gfx/crosshair"), 0));
    g.fontMaterial = std::get<0>(g.conn->SendSync<RegisterShaderMsg>(std::string("gfx/2d/bigchars"), 0));
}

void Startup(Game& g, const GLConfigBytes& config) {
    int32_t w, h;
    std::memcpy(&w, config.data() + 0x1C28, 4);
    std::memcpy(&h, config.data() + 0x1C2C, 4);
    if (w > 0 && h > 0) {
        g.width = w;
        g.height = h;
    }
    g.conn->SendSync<IPC::RegisterCvarMsg>(std::string("cgame.script"), std::string("file of service calls to make"),
                                           0, std::string(""));
    g.conn->SendSync<IPC::RegisterCvarMsg>(std::string("cgame.log"), std::string("log snapshots and frames"), 0,
                                           std::string("0"));
    g.log = std::atoi(Cvar(g, "cgame.log").c_str()) != 0;
    g.conn->SendSync<IPC::RegisterCvarMsg>(std::string("logs.logLevel.cgame"),
                                           std::string("the cgame's log level: debug shows its debug lines"), 0,
                                           std::string("notice"));
    g.debug = IsDebugLevel(Cvar(g, "logs.logLevel.cgame"));
    g.conn->Send<IPC::AddCommandMsg>(std::string("toggleMenu"), std::string("opens or closes the game's menu"));
    g.conn->Send<IPC::AddCommandMsg>(std::string("cgame_script"), std::string("makes the calls of cgame.script"));
    g.conn->Send<IPC::AddCommandMsg>(std::string("cgame_status"), std::string("prints what the cgame drew"));
    SetUpBuffer(g);
    RegisterMaterials(g);
}

void Init(Game& g, IPC::Reader& r) {
    r.Read<int32_t>();
    g.clientNum = r.Read<int32_t>();
    r.Read<GLConfigBytes>();
    std::vector<std::string> configstrings;
    for (int i = 0; i < NUM_CONFIGSTRINGS; i++) configstrings.push_back(r.ReadString());
    r.CheckEnd();
    g.mapname = TestGame::InfoValue(configstrings[0], "mapname");
    SetUpBuffer(g);
    // The loading screen, before the slow part.
    g.mapLoaded = false;
    g.conn->SendSync<UpdateScreenMsg>();
    g.conn->Send<LoadWorldMapMsg>("maps/" + g.mapname + ".bsp");
    g.mapLoaded = true;
    g.entityModel = std::get<0>(g.conn->SendSync<RegisterModelMsg>(std::string(PLAYER_MODEL)));
    if (g.entityModel == 0)
        Print(g, std::string("^3cgame: warning: the model ") + PLAYER_MODEL + " is missing; other players stay invisible");
    RegisterMaterials(g);
    Buffer<BeginSoundRegistrationMsg>(g);
    g.eventSound = std::get<0>(g.conn->SendSync<RegisterSoundMsg>(std::string("sound/event.wav")));
    g.enterSound = std::get<0>(g.conn->SendSync<RegisterSoundMsg>(std::string("sound/enter.wav")));
    g.loopSounds.assign(TestGame::MAX_SOUNDS, -1);
    for (int i = 1; i < TestGame::MAX_SOUNDS; i++) {
        const std::string& name = configstrings[static_cast<size_t>(TestGame::CS_SOUNDS + i)];
        if (!name.empty()) g.loopSounds[static_cast<size_t>(i)] = std::get<0>(g.conn->SendSync<RegisterSoundMsg>(name));
    }
    g.brushModels.clear();
    g.moverOrigins.clear();
    Buffer<EndSoundRegistrationMsg>(g);
    g.buffer.Flush();
    g.lastSnapshot = 0;
    g.lastSnapshotTime = 0;
    g.entered = false;
    g.entities.clear();
    g.ps = TestGame::PlayerState{};
    g.mouseMode = -1;
    Debug(g, "cgame: init map " + g.mapname + " client " + std::to_string(g.clientNum) + " model " +
                 std::to_string(g.entityModel) + " sound " + std::to_string(g.eventSound) + " (" + PLAYER_MODEL + ")");
}

void FillRect(Game& g, float x, float y, float w, float h, float r, float gr, float b, float a) {
    Buffer<SetColorMsg>(g, r, gr, b, a);
    Buffer<DrawStretchPicMsg>(g, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, int32_t(g.whiteMaterial));
}

// A line of white text (its colour codes left out) on a dark band, so that
// it reads over bright walls; alpha fades both.
void DrawText(Game& g, float x, float y, const std::string& line, float alpha = 1.0f) {
    std::u32string characters = Characters(line);
    std::string text = Str::UTF32To8(characters);
    if (g.log && !g.textBefore.count(text) && !g.textNow.count(text)) Print(g, "cgame: text " + text);
    g.textNow.insert(text);
    FillRect(g, x - 4, y - 2, float(CHAR_WIDTH * characters.size()) + 8, float(CHAR_HEIGHT + 4), 0.0f, 0.0f, 0.0f,
             0.85f * alpha);
    Buffer<SetColorMsg>(g, 1.0f, 1.0f, 1.0f, alpha);
    for (char32_t c : characters) {
        int cell = SheetCell(c);
        float s = (cell & 15) / 16.0f, t = (cell >> 4) / 16.0f;
        Buffer<DrawStretchPicMsg>(g, x, y, float(CHAR_WIDTH), float(CHAR_HEIGHT), s, t, s + 1 / 16.0f, t + 1 / 16.0f,
                                  int32_t(g.fontMaterial));
        x += CHAR_WIDTH;
    }
}

void AddNotify(Game& g, const std::string& text) {
    for (const std::string& line : WrapText(g.width, text)) g.notify.push_back({line, NowMsec()});
    while (g.notify.size() > NOTIFY_LINES) g.notify.pop_front();
}

// The server's text for the player ("print", "chat"): to the console, and
// for a few seconds on screen, a line at a time. A restart of the map puts
// the player back into it, the console closed as a new map's load closes it.
void ServerCommand(Game& g, const std::string& command) {
    std::vector<std::string> words = TestGame::CommandWords(command);
    // The server ends it with a newline.
    if (words.size() == 1 && (words[0] == "map_restart" || words[0] == "map_restart\n")) {
        if (KeyCatchers(g) & CATCH_CONSOLE) RunCommand(g, "toggleConsole");
        return;
    }
    if (words.size() < 2 || (words[0] != "print" && words[0] != "chat")) return;
    std::string text = words[1];
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!TestGame::WithoutColors(line).empty()) {
            Print(g, line);
            AddNotify(g, line);
        }
        start = end + 1;
    }
}

// Takes the snapshots that arrived since the last frame; returns the newest.
bool ReadSnapshots(Game& g, std::vector<entityState_t>& entities, TestGame::PlayerState& ps) {
    auto current = g.conn->SendSync<GetCurrentSnapshotNumberMsg>();
    int newest = std::get<0>(current);
    if (newest <= g.lastSnapshot) return false;
    bool any = false;
    for (int n = std::max(g.lastSnapshot + 1, newest - PACKET_BACKUP + 1); n <= newest; n++) {
        auto snap = g.conn->SendSync<GetSnapshotMsg>(int32_t(n));
        if (!std::get<0>(snap)) continue;
        any = true;
        g.lastSnapshotTime = std::get<3>(snap);
        entities = std::get<6>(snap);
        std::memcpy(&ps, std::get<5>(snap).data(), sizeof(ps));
        const std::vector<std::string>& commands = std::get<7>(snap);
        for (const std::string& command : commands) ServerCommand(g, command);
        if (g.log) {
            Print(g, "cgame: snapshot " + std::to_string(n) + " time " + std::to_string(std::get<3>(snap)) +
                         " entities " + std::to_string(entities.size()) + " commands " +
                         std::to_string(commands.size()));
            for (const std::string& command : commands) Print(g, "cgame: server command " + command);
        }
        for (const entityState_t& e : entities) {
            int num = e.number & (MAX_GENTITIES - 1);
            if (e.event != 0 && e.eventSequence != g.lastEvents[num]) {
                Buffer<StartSoundMsg>(g, false, Vec3{e.origin[0], e.origin[1], e.origin[2]}, int32_t(num),
                                      int32_t(g.eventSound));
                if (g.log) Print(g, "cgame: event " + std::to_string(e.event) + " on " + std::to_string(num));
            }
            g.lastEvents[num] = e.eventSequence;
        }
    }
    g.lastSnapshot = newest;
    return any;
}

// A server's number that is not one (infinite or NaN) reads as 0: the view
// and the models then stay where the renderer can place them.
float Finite(float f) { return std::isfinite(f) ? f : 0.0f; }

// The axis of a view or a model turned by pitch, yaw and roll in degrees:
// forward, left, up.
void AnglesToAxis(const float angles[3], float axis[3][3]) {
    const float toRad = 3.14159265f / 180.0f;
    float pitch = Finite(angles[0]) * toRad, yaw = Finite(angles[1]) * toRad, roll = Finite(angles[2]) * toRad;
    float sp = std::sin(pitch), cp = std::cos(pitch);
    float sy = std::sin(yaw), cy = std::cos(yaw);
    float sr = std::sin(roll), cr = std::cos(roll);
    float forward[3] = {cp * cy, cp * sy, -sp};
    float right[3] = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
    float up[3] = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    for (int k = 0; k < 3; k++) {
        axis[0][k] = forward[k];
        axis[1][k] = -right[k];
        axis[2][k] = up[k];
    }
}

void SetMouseMode(Game& g, int32_t mode) {
    if (mode == g.mouseMode) return;
    g.conn->Send<SetMouseModeMsg>(mode);
    g.mouseMode = mode;
}

// The pointer is grabbed for looking around while nothing catches the keys;
// the catchers, for the rest of the frame.
int32_t UpdateMouseMode(Game& g) {
    int32_t catchers = std::get<0>(g.conn->SendSync<GetKeyCatcherMsg>());
    SetMouseMode(g, catchers == 0 ? MOUSE_GAME : MOUSE_POINTER);
    return catchers;
}

// Commands the client keeps; older ones are gone.
constexpr int CMD_BACKUP = 64;

// The angles the player looks along: the newest snapshot's player state
// turned by every user command it does not hold yet, as the server will turn
// it (the pitch clamped), so the view follows the mouse at the frame rate; a
// demo's, or before the first command, the player state's. The newest
// command's time goes to newestCommandTime (0 without one).
void ViewAngles(Game& g, bool demoPlayback, float angles[3], int& newestCommandTime) {
    for (int k = 0; k < 3; k++) angles[k] = g.ps.viewangles[k];
    newestCommandTime = 0;
    if (demoPlayback) return;
    int32_t newest = std::get<0>(g.conn->SendSync<GetCurrentCmdNumberMsg>());
    if (newest <= 0) return;
    std::vector<usercmd_t> pending;
    for (int32_t n = newest; n > 0 && n > newest - CMD_BACKUP; n--) {
        auto cmd = g.conn->SendSync<GetUserCmdMsg>(n);
        if (!std::get<0>(cmd) || std::get<1>(cmd).serverTime <= g.ps.commandTime) break;
        pending.push_back(std::get<1>(cmd));
    }
    if (pending.empty()) return;
    newestCommandTime = pending.front().serverTime;
    TestGame::PlayerState turned = g.ps;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) TestGame::UpdateViewAngles(turned, it->angles);
    for (int k = 0; k < 3; k++) angles[k] = turned.viewangles[k];
}

// The outlined crosshair: dark copies around it keep it visible on bright walls.
void DrawCrosshair(Game& g) {
    float cx = g.width / 2.0f, cy = g.height / 2.0f;
    Buffer<SetColorMsg>(g, 0.0f, 0.0f, 0.0f, 0.9f);
    const float offsets[4][2] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}};
    for (const auto& o : offsets)
        Buffer<DrawStretchPicMsg>(g, cx - 12 + o[0], cy - 12 + o[1], 24.0f, 24.0f, 0.0f, 0.0f, 1.0f, 1.0f,
                                  int32_t(g.crosshairMaterial));
    Buffer<SetColorMsg>(g, 1.0f, 1.0f, 1.0f, 1.0f);
    Buffer<DrawStretchPicMsg>(g, cx - 12, cy - 12, 24.0f, 24.0f, 0.0f, 0.0f, 1.0f, 1.0f,
                              int32_t(g.crosshairMaterial));
}

// The newest lines of server text under the top line, while the console is
// closed; lines go when their time is up.
void DrawNotify(Game& g, bool consoleOpen) {
    int64_t now = NowMsec();
    while (!g.notify.empty() && now - g.notify.front().time > NOTIFY_MSEC) g.notify.pop_front();
    if (consoleOpen) return;
    float y = 8 + CHAR_HEIGHT + 10;
    for (const NotifyLine& line : g.notify) {
        int64_t left = NOTIFY_MSEC - (now - line.time);
        float alpha = left < NOTIFY_FADE_MSEC ? float(left) / NOTIFY_FADE_MSEC : 1.0f;
        DrawText(g, 8, y, line.text, alpha);
        y += CHAR_HEIGHT + 6;
    }
}

// Another player (or a test mover): the player model at its origin, turned
// about the vertical only.
void AddPlayer(Game& g, const entityState_t& s) {
    EntityRecord e{};
    e.reType = 0;
    e.modelHandle = g.entityModel;
    const float facing[3] = {0, s.angles[1], 0};
    AnglesToAxis(facing, e.axis);
    for (int k = 0; k < 3; k++) {
        e.origin[k] = Finite(s.origin[k]);
        e.lightingOrigin[k] = e.origin[k];
        e.previousOrigin[k] = e.origin[k];
    }
    BufferEntity(g, e, 0);
    Buffer<UpdateEntityPositionMsg>(g, int32_t(s.number), Vec3{e.origin[0], e.origin[1], e.origin[2]});
    g.entitiesDrawn++;
}

// One of the map's brush models ("*N"), unturned at its origin; its model is
// registered by name the first time the server sends it.
void AddMover(Game& g, const entityState_t& s) {
    auto found = g.brushModels.find(s.modelindex);
    if (found == g.brushModels.end()) {
        int handle = std::get<0>(g.conn->SendSync<RegisterModelMsg>("*" + std::to_string(s.modelindex)));
        found = g.brushModels.emplace(s.modelindex, handle).first;
    }
    if (found->second == 0) return;
    EntityRecord e{};
    e.reType = 0;
    e.modelHandle = found->second;
    for (int k = 0; k < 3; k++) {
        e.axis[k][k] = 1;
        e.origin[k] = Finite(s.origin[k]);
        e.lightingOrigin[k] = e.origin[k];
        e.previousOrigin[k] = e.origin[k];
    }
    BufferEntity(g, e, 0);
    g.moversDrawn++;
    if (!g.log) return;
    std::array<float, 3> at = {e.origin[0], e.origin[1], e.origin[2]};
    auto last = g.moverOrigins.find(s.number);
    if (last == g.moverOrigins.end() || last->second != at) {
        char line[128];
        std::snprintf(line, sizeof(line), "cgame: mover %d drawn at %.1f %.1f %.1f", s.number, at[0], at[1], at[2]);
        Print(g, line);
    }
    g.moverOrigins[s.number] = at;
}

// A speaker: its sound loops at its origin for as long as snapshots hold it.
void AddSpeaker(Game& g, const entityState_t& s) {
    if (s.loopSound <= 0 || s.loopSound >= TestGame::MAX_SOUNDS) return;
    int sample = g.loopSounds[static_cast<size_t>(s.loopSound)];
    if (sample < 0) return;
    Buffer<UpdateEntityPositionMsg>(g, int32_t(s.number), Vec3{Finite(s.origin[0]), Finite(s.origin[1]), Finite(s.origin[2])});
    Buffer<AddLoopingSoundMsg>(g, int32_t(s.number), int32_t(sample));
    g.loopsPlayed++;
}

void DrawFrame(Game& g, int serverTime, bool demoPlayback) {
    std::vector<entityState_t>& entities = g.entities;
    TestGame::PlayerState& ps = g.ps;
    if (!g.mapLoaded) return;
    if (!ReadSnapshots(g, entities, ps) && !g.entered) return;
    if (!g.entered) {
        g.entered = true;
        Buffer<StartLocalSoundMsg>(g, int32_t(g.enterSound));
    }
    const int32_t catchers = UpdateMouseMode(g);
    Buffer<ClearSceneMsg>(g);
    g.moversDrawn = g.loopsPlayed = 0;
    for (const entityState_t& s : entities) {
        if (s.number == g.clientNum) continue;
        if (s.eType == TestGame::ET_MOVER)
            AddMover(g, s);
        else if (s.eType == TestGame::ET_SPEAKER)
            AddSpeaker(g, s);
        else
            AddPlayer(g, s);
    }
    SceneRecord scene{};
    scene.width = g.width;
    scene.height = g.height;
    scene.fovX = 90.0f;
    scene.fovY = 2.0f * std::atan(std::tan(45.0f * 3.14159265f / 180.0f) * g.height / g.width) * 180.0f / 3.14159265f;
    for (int k = 0; k < 3; k++) scene.viewOrigin[k] = Finite(ps.origin[k]);
    scene.viewOrigin[2] += static_cast<float>(ps.viewheight);
    float viewAngles[3];
    int newestCommandTime;
    ViewAngles(g, demoPlayback, viewAngles, newestCommandTime);
    AnglesToAxis(viewAngles, scene.viewAxis);
    scene.time = serverTime;
    std::memset(scene.areaMask, 0, sizeof(scene.areaMask));
    SceneDef bytes;
    std::memcpy(bytes.data(), &scene, sizeof(scene));
    // The listener is the player's own entity, heard from the eyes.
    Buffer<UpdateEntityPositionMsg>(g, int32_t(g.clientNum),
                                    Vec3{scene.viewOrigin[0], scene.viewOrigin[1], scene.viewOrigin[2]});
    Buffer<RespatializeMsg>(g, int32_t(g.clientNum), Vec3{scene.viewAxis[0][0], scene.viewAxis[0][1], scene.viewAxis[0][2]},
                            Vec3{scene.viewAxis[1][0], scene.viewAxis[1][1], scene.viewAxis[1][2]},
                            Vec3{scene.viewAxis[2][0], scene.viewAxis[2][1], scene.viewAxis[2][2]});
    Buffer<RenderSceneMsg>(g, bytes);

    // The overlay: a crosshair in the middle, a line of text at the top, the
    // server's text under it.
    DrawCrosshair(g);
    DrawText(g, 8, 8, "Korvessa " + g.mapname + " " + std::to_string(entities.size()) + " entities");
    DrawNotify(g, (catchers & CATCH_CONSOLE) != 0);
    if (newestCommandTime - g.lastSnapshotTime > INTERRUPTED_MSEC && !demoPlayback)
        DrawText(g, g.width / 2.0f - TextWidth("Connection interrupted") / 2, g.height / 3.0f,
                 "Connection interrupted");
    Buffer<SetColorMsg>(g, 1.0f, 1.0f, 1.0f, 1.0f);
    g.buffer.Flush();
    g.frames++;
    if (g.log) {
        char view[256];
        std::snprintf(view, sizeof(view), " view %.2f %.2f %.2f angles %.3f %.3f", scene.viewOrigin[0],
                      scene.viewOrigin[1], scene.viewOrigin[2], viewAngles[0], viewAngles[1]);
        std::string drawn;
        for (const entityState_t& s : entities) {
            if (s.number == g.clientNum || s.eType != TestGame::ET_GENERAL) continue;
            char one[256];
            std::snprintf(one, sizeof(one), " %d:%d@%.1f,%.1f,%.1f", s.number, g.entityModel, s.origin[0], s.origin[1],
                          s.origin[2]);
            drawn += one;
        }
        Print(g, "cgame: frame " + std::to_string(serverTime) + " drew " + std::to_string(entities.size()) +
                     " entities movers " + std::to_string(g.moversDrawn) + " loops " + std::to_string(g.loopsPlayed) +
                     view + " players" + drawn);
    }
}

// ---- Outside the game: the connection's state and the menu --------------

// The line on the connection's state; empty in the game.
std::string ConnectionText(Game& g, const UIFrameRecord& ui) {
    std::string server = ui.serverName;
    std::string message = ui.messageString;
    switch (ui.connState) {
    case CONNECTION_DISCONNECTED: {
        std::string reason = Cvar(g, "com_errorMessage");
        if (!reason.empty()) return "Disconnected: " + reason;
        return "Not connected: /connect HOST or /devmap MAP on the console";
    }
    case CONNECTION_CONNECTING:
    case CONNECTION_CHALLENGING: {
        std::string text = "Connecting to " + server + "...";
        if (ui.connectPackets > 1) text += " (attempt " + std::to_string(ui.connectPackets) + ")";
        if (!message.empty()) text += " " + message;
        return text;
    }
    case CONNECTION_CONNECTED:
        return "Awaiting the game state from " + server + "...";
    case CONNECTION_DOWNLOADING: {
        std::string name = Cvar(g, "cl_downloadName");
        long size = std::atol(Cvar(g, "cl_downloadSize").c_str());
        long count = std::atol(Cvar(g, "cl_downloadCount").c_str());
        std::string text = "Downloading " + (name.empty() ? std::string("packages") : name) + ": " +
                           std::to_string(count / 1024) + " KB";
        if (size > 0)
            text += " of " + std::to_string(size / 1024) + " KB (" +
                    std::to_string(std::min<long>(100, count * 100 / size)) + "%)";
        return text;
    }
    case CONNECTION_LOADING:
        return "Loading " + (g.mapname.empty() ? std::string("the map") : g.mapname) + "...";
    case CONNECTION_PRIMED:
        return "Awaiting the first snapshot from " + server + "...";
    default:
        return {};
    }
}

// The entries the menu shows on the current screen.
std::vector<const MenuEntry*> MenuEntries(const Game& g) {
    std::vector<const MenuEntry*> entries;
    for (const MenuEntry& entry : MENU)
        if (!entry.needsConnection || g.uiState > CONNECTION_DISCONNECTED) entries.push_back(&entry);
    return entries;
}

// "Resume" goes back to the game; outside one, back to the screen.
std::string MenuLabel(const Game& g, const MenuEntry& entry) {
    return !entry.command && g.uiState != CONNECTION_ACTIVE ? "Back" : entry.label;
}

int MenuSize(const Game& g) { return static_cast<int>(MenuEntries(g).size()); }

float MenuTop(const Game& g) { return g.height / 2.0f - MENU_ROW * (MenuSize(g) + 1) / 2; }

// The entry under the pointer, or -1.
int MenuEntryAt(const Game& g, int x, int y) {
    float left = g.width / 2.0f - MENU_WIDTH / 2;
    if (x < left || x >= left + MENU_WIDTH) return -1;
    float row = (y - MenuTop(g)) / MENU_ROW - 1;
    if (row < 0 || row >= MenuSize(g)) return -1;
    return static_cast<int>(row);
}

void DrawMenu(Game& g) {
    std::vector<const MenuEntry*> entries = MenuEntries(g);
    const int count = static_cast<int>(entries.size());
    // The screen may have changed under the open menu.
    g.menuSelection = std::min(g.menuSelection, count - 1);
    float left = g.width / 2.0f - MENU_WIDTH / 2, top = MenuTop(g);
    FillRect(g, left - 8, top - 8, MENU_WIDTH + 16, MENU_ROW * (count + 1) + 16, 0.05f, 0.1f, 0.15f, 0.9f);
    DrawText(g, g.width / 2.0f - TextWidth("Korvessa") / 2, top + 8, "Korvessa");
    for (int i = 0; i < count; i++) {
        float y = top + MENU_ROW * (i + 1);
        if (i == g.menuSelection) FillRect(g, left, y, MENU_WIDTH, MENU_ROW - 4, 0.8f, 0.5f, 0.1f, 0.9f);
        std::string label = MenuLabel(g, *entries[static_cast<size_t>(i)]);
        DrawText(g, g.width / 2.0f - TextWidth(label) / 2, y + 6, i == g.menuSelection ? "> " + label + " <" : label);
    }
    Buffer<SetColorMsg>(g, 1.0f, 1.0f, 1.0f, 1.0f);
}

// The engine hands Escape to us only while we catch keys, and outside a game
// to nobody else, so our screens outside a game catch them, as the menu
// does. While disconnected the console is the screen and must have the
// keys for typing: it is kept open under our catching (Escape still comes
// to us first), except while the menu is over it. Its bit is set directly,
// not toggled, which would empty the line being typed.
void CatchKeys(Game& g) {
    const int32_t before = KeyCatchers(g);
    int32_t catchers = before;
    bool outside = g.uiState >= CONNECTION_DISCONNECTED && g.uiState != CONNECTION_ACTIVE;
    if (g.uiState == CONNECTION_DISCONNECTED && !g.menuOpen) catchers |= CATCH_CONSOLE;
    if (g.menuOpen || outside)
        catchers |= CATCH_CGAME;
    else
        catchers &= ~CATCH_CGAME;
    if (catchers != before) g.conn->Send<SetKeyCatcherMsg>(catchers);
}

void SetMenuOpen(Game& g, bool open) {
    g.menuOpen = open;
    g.menuSelection = 0;
    g.pointerMoved = false;
    CatchKeys(g);
    SetMouseMode(g, open ? MOUSE_POINTER : MOUSE_GAME);
    Debug(g, std::string("cgame: menu ") + (open ? "open" : "closed"));
}

// Escape with the menu closed: an open console closes first, as the engine
// closes it in a game; the disconnected screen's console is the screen, and
// the menu takes its place until it closes.
void Escape(Game& g) {
    bool console = KeyCatchers(g) & CATCH_CONSOLE;
    if (console && g.uiState != CONNECTION_DISCONNECTED) {
        RunCommand(g, "toggleConsole");
        return;
    }
    if (console) RunCommand(g, "toggleConsole");
    SetMenuOpen(g, true);
}

void ChooseMenuEntry(Game& g, int entry) {
    std::vector<const MenuEntry*> entries = MenuEntries(g);
    if (entry < 0 || entry >= static_cast<int>(entries.size())) return;
    const MenuEntry& chosen = *entries[static_cast<size_t>(entry)];
    Debug(g, "cgame: menu chose " + MenuLabel(g, chosen));
    SetMenuOpen(g, false);
    if (chosen.command) RunCommand(g, chosen.command);
}

// Keys while we catch them: Escape, and the menu's.
void KeyEvent(Game& g, int32_t kind, int32_t key, bool down) {
    if (!down || kind != KEY_KIND_NUMBER) return;
    if (!g.menuOpen) {
        if (key == KEY_ESCAPE) Escape(g);
        return;
    }
    const int count = MenuSize(g);
    switch (key) {
    case KEY_ESCAPE:
        SetMenuOpen(g, false);
        break;
    case KEY_UPARROW:
    case KEY_KP_UPARROW:
        g.menuSelection = (g.menuSelection + count - 1) % count;
        break;
    case KEY_DOWNARROW:
    case KEY_KP_DOWNARROW:
        g.menuSelection = (g.menuSelection + 1) % count;
        break;
    case KEY_ENTER:
    case KEY_KP_ENTER:
        ChooseMenuEntry(g, g.menuSelection);
        break;
    case KEY_MOUSE1: {
        int entry = MenuEntryAt(g, g.pointerX, g.pointerY);
        if (entry >= 0) ChooseMenuEntry(g, entry);
        break;
    }
    default:
        break;
    }
}

// The first position after the menu opens is where the pointer was put, not
// a choice; a later one elsewhere selects the entry under the pointer.
void MousePosition(Game& g, int32_t x, int32_t y) {
    bool moved = x != g.pointerX || y != g.pointerY;
    g.pointerX = x;
    g.pointerY = y;
    if (!g.menuOpen) return;
    if (!g.pointerMoved) {
        g.pointerMoved = true;
        return;
    }
    int entry = moved ? MenuEntryAt(g, x, y) : -1;
    if (entry >= 0) g.menuSelection = entry;
}

// Every refresh in every state, after the active frame: the connection's
// line on black outside the game, the menu over everything.
void DrawUIFrame(Game& g, const UIFrameRecord& ui) {
    // Out of the game the pointer is the user's again.
    if (ui.connState != CONNECTION_ACTIVE) SetMouseMode(g, MOUSE_POINTER);
    if (g.log && ui.connState != g.uiState) {
        bool blank = std::all_of(ui.updateInfo, ui.updateInfo + sizeof(ui.updateInfo), [](char c) { return !c; });
        Print(g, "cgame: ui state " + std::to_string(ui.connState) + " packets " + std::to_string(ui.connectPackets) +
                     " client " + std::to_string(ui.clientNum) + " server " + ui.serverName + " message " +
                     ui.messageString + (blank ? " blank" : " filled"));
    }
    g.uiState = ui.connState;
    CatchKeys(g);
    // A reason belongs to the drop that set it: the game that follows (a
    // local map, a demo, which "connect" does not start) ends without one
    // unless its own end sets one.
    if (ui.connState > CONNECTION_DISCONNECTED && !g.oldReasonCleared) {
        g.oldReasonCleared = true;
        if (!Cvar(g, "com_errorMessage").empty()) g.conn->SendSync<IPC::SetCvarMsg>("com_errorMessage", "");
    }
    if (!g.buffer.IsInitialized()) return;
    std::string text = ConnectionText(g, ui);
    if (!text.empty()) {
        // Before the first frame of the game nothing else covers the screen.
        if (ui.connState != CONNECTION_PRIMED || !g.entered)
            FillRect(g, 0, 0, float(g.width), float(g.height), 0.0f, 0.0f, 0.0f, 1.0f);
        // Low on the screen: the console covers the top half while disconnected.
        float y = g.height * 0.75f;
        for (const std::string& line : WrapText(g.width, text)) {
            DrawText(g, g.width / 2.0f - TextWidth(line) / 2, y, line);
            y += CHAR_HEIGHT + 6;
        }
        Buffer<SetColorMsg>(g, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    if (g.menuOpen) DrawMenu(g);
    g.buffer.Flush();
    std::swap(g.textBefore, g.textNow);
    g.textNow.clear();
}

// ---- Script mode --------------------------------------------------------

float FArg(const std::vector<std::string>& w, size_t i) {
    return i < w.size() ? std::strtof(w[i].c_str(), nullptr) : 0;
}
Vec3 V3(const std::vector<std::string>& w, size_t i) { return {FArg(w, i), FArg(w, i + 1), FArg(w, i + 2)}; }
std::string Num(float f) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", f);
    return text;
}
std::string Nums(const Vec3& v) { return Num(v[0]) + " " + Num(v[1]) + " " + Num(v[2]); }
std::vector<KeyPair> Keys(const std::vector<std::string>& w, size_t from) {
    std::vector<KeyPair> keys;
    for (size_t i = from; i + 1 < w.size(); i += 2) keys.push_back({Arg(w, i), Arg(w, i + 1)});
    return keys;
}
std::string KeysText(const std::vector<KeyPair>& keys) {
    std::string out;
    for (const KeyPair& k : keys)
        out += (out.empty() ? "" : ",") + std::to_string(k.first) + ":" + std::to_string(k.second);
    return out;
}

// One script call; its answer as one printed line "<name>: <values>".
void ScriptCall(Game& g, const std::vector<std::string>& w) {
    const std::string& name = w[0];
    IPC::ModuleConnection& c = *g.conn;
    std::string out;
    if (name == "clientcmd") {
        c.SendSync<SendClientCommandMsg>(Text(w, 1));
    } else if (name == "updatescreen") {
        c.SendSync<UpdateScreenMsg>();
    } else if (name == "marks") {
        std::vector<Vec3> points(static_cast<size_t>(std::max(Arg(w, 1), 0)), Vec3{1, 2, 3});
        auto r = c.SendSync<MarkFragmentsMsg>(points, Vec3{0, 0, -1}, Arg(w, 2), Arg(w, 3));
        out = std::to_string(std::get<0>(r).size()) + " " + std::to_string(std::get<1>(r).size());
    } else if (name == "snapnum") {
        auto r = c.SendSync<GetCurrentSnapshotNumberMsg>();
        out = std::to_string(std::get<0>(r)) + " " + std::to_string(std::get<1>(r));
    } else if (name == "snapshot") {
        auto r = c.SendSync<GetSnapshotMsg>(Arg(w, 1));
        int32_t psWord0;
        std::memcpy(&psWord0, std::get<5>(r).data(), 4);
        out = std::string(std::get<0>(r) ? "valid" : "invalid") + " flags " + std::to_string(std::get<1>(r)) +
              " ping " + std::to_string(std::get<2>(r)) + " time " + std::to_string(std::get<3>(r)) + " ps " +
              std::to_string(psWord0) + " entities " + std::to_string(std::get<6>(r).size());
        for (const std::string& command : std::get<7>(r)) out += " [" + command + "]";
    } else if (name == "cmdnum") {
        out = std::to_string(std::get<0>(c.SendSync<GetCurrentCmdNumberMsg>()));
    } else if (name == "usercmd") {
        auto r = c.SendSync<GetUserCmdMsg>(Arg(w, 1));
        out = std::string(std::get<0>(r) ? "1 " : "0 ") + std::to_string(std::get<1>(r).serverTime);
    } else if (name == "setcmdvalue") {
        c.Send<SetUserCmdValueMsg>(Arg(w, 1), Arg(w, 2), FArg(w, 3));
    } else if (name == "token") {
        auto r = c.SendSync<GetEntityTokenMsg>(Arg(w, 1));
        out = std::string(std::get<0>(r) ? "1 " : "0 ") + std::get<1>(r);
    } else if (name == "buttons") {
        c.Send<RegisterButtonCommandsMsg>(Text(w, 1));
    } else if (name == "quote") {
        out = std::get<0>(c.SendSync<QuoteStringMsg>(Arg(w, 1), Text(w, 2)));
    } else if (name == "gettext") {
        out = std::get<0>(c.SendSync<GettextMsg>(Arg(w, 1), Text(w, 2)));
    } else if (name == "pgettext") {
        out = std::get<0>(c.SendSync<PgettextMsg>(Arg(w, 1), Text(w, 2), Text(w, 3)));
    } else if (name == "plural") {
        out = std::get<0>(c.SendSync<GettextPluralMsg>(Arg(w, 1), Text(w, 2), Text(w, 3), Arg(w, 4)));
    } else if (name == "bindteam") {
        c.SendSync<SetBindingTeamMsg>(Arg(w, 1));
    } else if (name == "keyrelease") {
        c.SendSync<RegisterKeyReleaseCommandMsg>();
    } else if (name == "sound") {
        out = std::to_string(std::get<0>(c.SendSync<RegisterSoundMsg>(Text(w, 1))));
    } else if (name == "tokens") {
        c.Send<SetShaderTokenListMsg>(Text(w, 1));
    } else if (name == "shadername") {
        out = std::get<0>(c.SendSync<GetShaderNameFromHandleMsg>(Arg(w, 1)));
    } else if (name == "inpvs") {
        out = std::get<0>(c.SendSync<InPVSMsg>(V3(w, 1), V3(w, 4))) ? "1" : "0";
    } else if (name == "inpvvs") {
        out = std::get<0>(c.SendSync<InPVVSMsg>(V3(w, 1), V3(w, 4))) ? "1" : "0";
    } else if (name == "loadworld") {
        c.Send<LoadWorldMapMsg>(Text(w, 1));
    } else if (name == "model") {
        out = std::to_string(std::get<0>(c.SendSync<RegisterModelMsg>(Text(w, 1))));
    } else if (name == "skin") {
        out = std::to_string(std::get<0>(c.SendSync<RegisterSkinMsg>(Text(w, 1))));
    } else if (name == "shader") {
        out = std::to_string(std::get<0>(c.SendSync<RegisterShaderMsg>(Text(w, 1), Arg(w, 2))));
    } else if (name == "bounds") {
        auto r = c.SendSync<ModelBoundsMsg>(Arg(w, 1));
        out = Nums(std::get<0>(r)) + " " + Nums(std::get<1>(r));
    } else if (name == "lerptag") {
        IPC::Writer m;
        m.Write<uint32_t>(IPC::Id(0, CG_R_LERPTAG));
        EntityRecord e{};
        e.modelHandle = Arg(w, 1);
        m.WriteData(&e, sizeof(e));
        uint32_t bones = static_cast<uint32_t>(Arg(w, 3));
        m.Write<uint32_t>(0);
        m.Write<uint32_t>(bones);
        for (int i = 0; i < 7; i++) m.Write<float>(0.0f);
        std::vector<uint8_t> boneBytes(BONE_SIZE * std::min<uint32_t>(bones, 1024), 0);
        m.WriteData(boneBytes.data(), boneBytes.size());
        m.Write<std::string>(Text(w, 2));
        m.Write<int32_t>(0);
        IPC::Reader reply = c.SendSyncRaw(m);
        Orientation o = reply.Read<Orientation>();
        out = std::to_string(reply.Read<int32_t>()) + " " + Num(o[0]);
    } else if (name == "remap") {
        c.Send<RemapShaderMsg>(Text(w, 1), Text(w, 2), Text(w, 3));
    } else if (name == "light") {
        auto r = c.SendSync<LightForPointMsg>(V3(w, 1));
        out = std::to_string(std::get<3>(r));
    } else if (name == "animation") {
        out = std::to_string(std::get<0>(c.SendSync<RegisterAnimationMsg>(Text(w, 1))));
    } else if (name == "skeleton") {
        IPC::Writer m;
        m.Write<uint32_t>(IPC::Id(0, CG_R_BUILDSKELETON));
        m.Write<int32_t>(Arg(w, 1));
        m.Write<int32_t>(0);
        m.Write<int32_t>(1);
        m.Write<float>(0.5f);
        m.Write<bool>(false);
        IPC::Reader reply = c.SendSyncRaw(m);
        reply.Read<uint32_t>();
        uint32_t bones = reply.Read<uint32_t>();
        reply.ReadInPlace(28 + BONE_SIZE * static_cast<size_t>(std::min<uint32_t>(bones, 256)));
        out = std::to_string(bones) + " " + std::to_string(reply.Read<int32_t>());
    } else if (name == "boneindex") {
        out = std::to_string(std::get<0>(c.SendSync<BoneIndexMsg>(Arg(w, 1), Text(w, 2))));
    } else if (name == "framerate") {
        out = std::to_string(std::get<0>(c.SendSync<AnimFrameRateMsg>(Arg(w, 1))));
    } else if (name == "numframes") {
        out = std::to_string(std::get<0>(c.SendSync<AnimNumFramesMsg>(Arg(w, 1))));
    } else if (name == "vistest") {
        out = std::to_string(std::get<0>(c.SendSync<RegisterVisTestMsg>()));
    } else if (name == "visibility") {
        out = Num(std::get<0>(c.SendSync<CheckVisibilityMsg>(Arg(w, 1))));
    } else if (name == "texsize") {
        auto r = c.SendSync<GetTextureSizeMsg>(Arg(w, 1));
        out = std::to_string(std::get<0>(r)) + " " + std::to_string(std::get<1>(r));
    } else if (name == "gentexture") {
        std::vector<uint8_t> pixels(static_cast<size_t>(std::max(Arg(w, 1), 0)), 0x80);
        out = std::to_string(std::get<0>(c.SendSync<GenerateTextureMsg>(pixels, Arg(w, 2), Arg(w, 3))));
    } else if (name == "getcatcher") {
        out = std::to_string(std::get<0>(c.SendSync<GetKeyCatcherMsg>()));
    } else if (name == "setcatcher") {
        c.Send<SetKeyCatcherMsg>(Arg(w, 1));
    } else if (name == "keysfor") {
        std::vector<std::string> commands(w.begin() + std::min<size_t>(2, w.size()), w.end());
        auto r = c.SendSync<GetKeysForCommandsMsg>(Arg(w, 1), commands);
        for (const auto& keys : std::get<0>(r)) out += "[" + KeysText(keys) + "]";
    } else if (name == "consolekeys") {
        out = KeysText(std::get<0>(c.SendSync<GetConsoleKeysMsg>()));
    } else if (name == "setconsolekeys") {
        c.Send<SetConsoleKeysMsg>(Keys(w, 1));
    } else if (name == "charforkey") {
        out = std::to_string(std::get<0>(c.SendSync<GetCharacterForKeyMsg>(Arg(w, 1))));
    } else if (name == "bind") {
        c.Send<SetBindingMsg>(KeyPair{Arg(w, 1), Arg(w, 2)}, Arg(w, 3), Text(w, 4));
    } else if (name == "releasekeys") {
        c.Send<ReleaseAllKeysMsg>();
    } else if (name == "clearbuttons") {
        c.Send<ClearKeyDownFlagsMsg>();
    } else if (name == "keysdown") {
        auto r = c.SendSync<GetKeysDownMsg>(Keys(w, 1));
        for (bool down : std::get<0>(r)) out += down ? "1" : "0";
    } else if (name == "mousemode") {
        c.Send<SetMouseModeMsg>(Arg(w, 1));
    } else if (name == "servercount") {
        out = std::to_string(std::get<0>(c.SendSync<GetServerCountMsg>(Arg(w, 1))));
    } else if (name == "serverinfo") {
        out = std::get<0>(c.SendSync<GetServerInfoMsg>(Arg(w, 1), Arg(w, 2), Arg(w, 3)));
    } else if (name == "serverping") {
        out = std::to_string(std::get<0>(c.SendSync<GetServerPingMsg>(Arg(w, 1), Arg(w, 2))));
    } else if (name == "markvisible") {
        c.Send<MarkServerVisibleMsg>(Arg(w, 1), Arg(w, 2), Arg(w, 3) != 0);
    } else if (name == "isvisible") {
        out = std::get<0>(c.SendSync<ServerIsVisibleMsg>(Arg(w, 1), Arg(w, 2))) ? "1" : "0";
    } else if (name == "updatepings") {
        out = std::get<0>(c.SendSync<UpdateVisiblePingsMsg>(Arg(w, 1))) ? "1" : "0";
    } else if (name == "resetpings") {
        c.Send<ResetServerPingsMsg>(Arg(w, 1));
    } else if (name == "serverstatus") {
        auto r = c.SendSync<GetServerStatusMsg>(Text(w, 1), Arg(w, 2));
        out = std::get<0>(r) + " " + std::to_string(std::get<1>(r));
    } else if (name == "resetstatus") {
        c.Send<ResetServerStatusRequestsMsg>();
    } else if (name == "cvar") {
        out = Cvar(g, Text(w, 1));
    } else if (name == "bench") {
        // Round trips of a service call, timed by the engine's benchmark.
        int32_t sum = 0;
        for (int32_t i = 0; i < Arg(w, 1); i++) sum += std::get<0>(c.SendSync<GetKeyCatcherMsg>());
        out = std::to_string(sum);
    } else if (name == "entity") {
        // An entity with this many bones, then a consume.
        EntityRecord e{};
        e.modelHandle = g.entityModel;
        BufferEntity(g, e, static_cast<uint32_t>(Arg(w, 1)));
        g.buffer.Flush();
    } else if (name == "draw") {
        DrawFrame(g, Arg(w, 1), false);
    } else if (name == "entry") {
        // A raw buffer entry: the id, then the words as int32 values.
        IPC::Writer m;
        m.Write<uint32_t>(static_cast<uint32_t>(std::strtoul(Text(w, 1).c_str(), nullptr, 0)));
        for (size_t i = 2; i < w.size(); i++) m.Write<int32_t>(Arg(w, i));
        g.buffer.Write(m);
        g.buffer.Flush();
    } else if (name == "raw") {
        // A call id with the words as int32 values after it: the engine
        // must refuse what it cannot read.
        IPC::Writer m;
        m.Write<uint32_t>(static_cast<uint32_t>(std::strtoul(Text(w, 1).c_str(), nullptr, 0)));
        for (size_t i = 2; i < w.size(); i++) m.Write<int32_t>(Arg(w, i));
        c.GetChannel().SendMsg(m);
    } else if (name == "badshutdown") {
        g.refusedCallAtShutdown = true;
    } else if (name == "shm") {
        // A command buffer of this many bytes handed over.
        IPC::SharedMemory shm = IPC::SharedMemory::Create(static_cast<size_t>(Arg(w, 1)));
        c.SendSync<CommandBufferLocateMsg>(shm);
    } else {
        out = "unknown call";
    }
    Print(g, name + ": " + out);
}

void RunScript(Game& g) {
    std::string path = Cvar(g, "cgame.script");
    if (!TestGame::RunScriptFile(path, [&g](const std::vector<std::string>& w) { ScriptCall(g, w); }))
        Print(g, "cgame: cannot read script '" + path + "'");
}

void Serve(Game& g, uint32_t id, IPC::Reader& r, IPC::Channel& ch) {
    switch (id) {
    case CGameStaticInitMsg::id:
        IPC::HandleMsg<CGameStaticInitMsg>(ch, r, true, [](int32_t) {});
        break;
    case CGameStartupMsg::id:
        g.startupBytes = 4 + r.BytesLeft();
        IPC::HandleMsg<CGameStartupMsg>(ch, r, true, [&](const GLConfigBytes& config) { Startup(g, config); });
        break;
    case CGAME_INIT_ID: {
        g.initBytes = 4 + r.BytesLeft();
        Init(g, r);
        IPC::Writer reply;
        reply.Write<uint32_t>(IPC::ID_RETURN);
        ch.SendMsg(reply);
        break;
    }
    case CGameShutdownMsg::id:
        IPC::HandleMsg<CGameShutdownMsg>(ch, r, true, [&] {
            if (g.refusedCallAtShutdown) g.conn->SendSync<IPC::SyncMessage<IPC::Message<IPC::Id(8, 0)>>>();
            g.buffer = IPC::CommandBufferWriter();
            g.bufferMemory.Close();
        });
        break;
    case CGameDrawActiveFrameMsg::id:
        IPC::HandleMsg<CGameDrawActiveFrameMsg>(ch, r, true, [&](int32_t time, bool demo) { DrawFrame(g, time, demo); });
        break;
    case CGameKeyEventMsg::id:
        IPC::HandleMsg<CGameKeyEventMsg>(ch, r, true, [&](int32_t kind, int32_t key, bool down) {
            if (g.log)
                Print(g, "cgame: key " + std::to_string(kind) + ":" + std::to_string(key) + (down ? " down" : " up"));
            KeyEvent(g, kind, key, down);
        });
        break;
    case CGameMouseEventMsg::id:
        IPC::HandleMsg<CGameMouseEventMsg>(ch, r, true, [](int32_t, int32_t) {});
        break;
    case CGameMousePosEventMsg::id:
        IPC::HandleMsg<CGameMousePosEventMsg>(ch, r, true, [&](int32_t x, int32_t y) { MousePosition(g, x, y); });
        break;
    case CGameCharacterInputMsg::id:
        IPC::HandleMsg<CGameCharacterInputMsg>(ch, r, true, [](int32_t) {});
        break;
    case CGameUIFrameMsg::id:
        IPC::HandleMsg<CGameUIFrameMsg>(ch, r, true, [&](const UIFrameRecord& ui) { DrawUIFrame(g, ui); });
        break;
    case CGameConsoleLineMsg::id:
        IPC::HandleMsg<CGameConsoleLineMsg>(ch, r, true, [&](const std::string& line) {
            // Our own lines come back as console lines too: never echo those.
            if (g.log && line.compare(0, 6, "cgame:") != 0) Print(g, "cgame: console line " + line);
        });
        break;
    case CGameFocusEventMsg::id:
        IPC::HandleMsg<CGameFocusEventMsg>(ch, r, true, [](bool) {});
        break;
    case GetNetcodeTableMsg::id:
        IPC::HandleMsg<GetNetcodeTableMsg>(ch, r, true, [](std::vector<NetcodeField>& fields, int32_t& size) {
            fields = TestGame::PlayerStateFields();
            size = sizeof(TestGame::PlayerState);
        });
        break;
    case IPC::ExecuteCommandMsg::id:
        IPC::HandleMsg<IPC::ExecuteCommandMsg>(ch, r, true, [&](const std::string& line) {
            std::vector<std::string> words = TestGame::CommandWords(line);
            std::string name = words.empty() ? std::string() : words[0];
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name == "cgame_script") {
                RunScript(g);
                return;
            }
            if (name == "togglemenu") {
                SetMenuOpen(g, !g.menuOpen);
                return;
            }
            Print(g, "cgame: frames " + std::to_string(g.frames) + " entities drawn " +
                         std::to_string(g.entitiesDrawn) + " last snapshot " + std::to_string(g.lastSnapshot) +
                         " startup bytes " + std::to_string(g.startupBytes) + " init bytes " +
                         std::to_string(g.initBytes));
        });
        break;
    case IPC::CompleteCommandMsg::id:
        IPC::HandleMsg<IPC::CompleteCommandMsg>(
            ch, r, true,
            [](int32_t, const std::string&, const std::string&, std::vector<std::pair<std::string, std::string>>&) {});
        break;
    case IPC::CvarOnValueChangedMsg::id:
        IPC::HandleMsg<IPC::CvarOnValueChangedMsg>(
            ch, r, true, [&](const std::string& name, const std::string& value, bool& valid, std::string&) {
                if (name == "cgame.log") g.log = std::atoi(value.c_str()) != 0;
                if (name == "logs.logLevel.cgame") g.debug = IsDebugLevel(value);
                valid = true;
            });
        break;
    default:
        IPC::Fail("cgame: unknown message 0x%x", id);
    }
}

} // namespace

bool ModuleRun(int fd) {
    auto game = std::make_unique<Game>();
    IPC::ModuleConnection conn(fd, [&](uint32_t id, IPC::Reader& r, IPC::Channel& ch) { Serve(*game, id, r, ch); });
    game->conn = &conn;
    return TestGame::RunConnection(conn, "cgame", "ORVANE_CGAME_TEST_ABI");
}
