// Our small server-side game "sgame": keeps its entities and player states in
// the shared game data region, spawns players at the map's player starts
// facing where they face (or above the middle of a map without any), never
// on another player, tells everyone of joins, renames and chat, lets the
// operator kick a player ("kick" with a slot number or a name; never the
// host's own), moves them from their user commands through the map's
// brushes (read from the map file through the engine's file services), hurts
// them in lava and slime and brings them back at a start, sends the map's
// brush model entities (doors, platforms: every entity whose "model" is
// "*N"), opening doors and raising platforms for the players who come near
// or stand on them, and its looping speakers, links every entity over the
// areas and clusters of the map's tree, opens the doorways of the map's
// doors while they stand open, and in script mode
// makes the service calls listed in a file (cvar "sgame.script", command
// "sgame_script"), printing one line per call so tests can check every
// answer.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/IPCModule.h"
#include "common/SGameMessages.h"
#include "GameEntities.h"
#include "Hazards.h"
#include "Kick.h"
#include "MapEntities.h"
#include "MapCollision.h"
#include "Movers.h"
#include "PlayerMove.h"
#include "PlayerState.h"
#include "SpawnPoints.h"
#include "TestGame.h"

using namespace SGame;

using TestGame::Arg;
using TestGame::Lower;
using TestGame::BrushModelNumber;
using TestGame::ReadVector;
using TestGame::Text;

namespace {

// One entity record: the networked state, then the engine-read fields.
struct GameEntity {
    entityState_t s;
    int32_t linked;         // 248
    int32_t linkcount;      // 252
    int32_t svFlags;        // 256
    uint8_t pad0[360 - 260];
    uint8_t snapshotCallback; // 360
    uint8_t pad1[364 - 361];
    int32_t numClusters;    // 364
    int32_t clusternums[16]; // 368
    int32_t lastCluster;    // 432
    int32_t originCluster;  // 436
    int32_t areanum;        // 440
    int32_t areanum2;       // 444
    uint8_t pad2[512 - 448];
};
static_assert(sizeof(GameEntity) == 512, "entity record size");
static_assert(offsetof(GameEntity, svFlags) == ENTITY_SVFLAGS_OFFSET, "svFlags");
static_assert(offsetof(GameEntity, snapshotCallback) == ENTITY_SNAPSHOT_CALLBACK_OFFSET, "callback");
static_assert(offsetof(GameEntity, areanum) == ENTITY_AREANUM_OFFSET, "areanum");

using TestGame::PlayerState;
static_assert(offsetof(PlayerState, score) == PLAYER_SCORE_OFFSET, "score");

struct Game {
    IPC::ModuleConnection* conn = nullptr;
    IPC::SharedMemory region;
    GameEntity* entities = nullptr;
    PlayerState* players = nullptr;
    int maxClients = 0;
    int numEntities = 0;
    // The moving entities end here; the map's entities follow them.
    int firstMapEntity = 0;
    // The key/value pairs of the map's entities, in the order of the map.
    std::vector<std::map<std::string, std::string>> mapEntities;
    // The doors: their entity, their mover (-1: one that does not move)
    // and whether the area portal they straddle was opened.
    struct Door {
        int entity;
        int mover;
        bool portalOpen;
    };
    std::vector<Door> doors;
    // The map's doors and platforms, the entity of each, and the state of
    // each in the last frame.
    TestGame::Movers movers;
    std::vector<int> moverEntities;
    std::vector<TestGame::Mover::State> moverStates;
    // The sound names of configstrings CS_SOUNDS + 1 and on.
    std::vector<std::string> sounds;
    // Entities of the map that found no free entity number.
    int mapEntitiesLeftOut = 0;
    int levelTime = 0;
    std::vector<TestGame::SpawnPoint> spawnPoints;
    int nextSpawn = 0;
    // Whether a player sits in this process (a listen server): its own
    // console then shows what the players are told.
    bool isClient = true;
    // Per client slot: the name it goes by, whether it is in the game, and
    // the facing of its spawn point, given at its first command.
    struct Player {
        std::string name;
        bool connected = false;
        bool begun = false;
        bool facePending = false;
        float face[3] = {0, 0, 0};
        TestGame::Health health;
    };
    std::vector<Player> clients;
    std::string lastCommand;
    TestGame::MapCollision map;
    float gravity = TestGame::DEFAULT_GRAVITY;
};

std::string Cvar(Game& g, const std::string& name) {
    return std::get<0>(g.conn->SendSync<IPC::GetCvarMsg>(name));
}

int CvarInt(Game& g, const std::string& name) { return std::atoi(Cvar(g, name).c_str()); }

void Print(Game& g, const std::string& text) { g.conn->Send<IPC::EnvPrintMsg>(text); }

// The map's entity text: every entity's keys, the player starts with their
// origin and facing, the gravity of the worldspawn.
void ReadEntityText(Game& g) {
    g.mapEntities = TestGame::ReadEntities([&g](std::string& token) {
        auto reply = g.conn->SendSync<GameGetEntityTokenMsg>();
        token = std::get<1>(reply);
        return std::get<0>(reply);
    });
    for (const TestGame::EntityKeys& keys : g.mapEntities) {
        TestGame::SpawnPoint spot;
        if (TestGame::SpawnPointOfEntity(keys, spot)) g.spawnPoints.push_back(spot);
        auto classname = keys.find("classname");
        auto gravityKey = keys.find("gravity");
        float gravity;
        if (classname != keys.end() && classname->second == "worldspawn" && gravityKey != keys.end() &&
            std::sscanf(gravityKey->second.c_str(), "%f", &gravity) == 1 && std::isfinite(gravity))
            g.gravity = gravity;
    }
}

// The map's brushes, read whole from the packages in blocks the engine's
// replies carry.
void LoadMapCollision(Game& g) {
    std::string mapname = Cvar(g, "mapname");
    std::string path = "maps/" + mapname + ".bsp";
    auto opened = g.conn->SendSync<IPC::FSFOpenFileMsg>(path, true, uint32_t(0));
    int32_t length = std::get<0>(opened), handle = std::get<1>(opened);
    std::vector<uint8_t> bytes;
    // Far above any map of ours; a file that claims more is not read.
    constexpr int32_t MAX_MAP_BYTES = 256 << 20;
    bool complete = handle > 0 && length >= 0 && length <= MAX_MAP_BYTES;
    while (complete && bytes.size() < static_cast<size_t>(length)) {
        int32_t block = std::min<int32_t>(length - static_cast<int32_t>(bytes.size()), 1 << 16);
        auto got = g.conn->SendSync<IPC::FSReadMsg>(handle, block);
        const std::vector<uint8_t>& data = std::get<0>(got);
        if (std::get<1>(got) <= 0 || data.empty()) complete = false;
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    if (handle > 0) g.conn->Send<IPC::FSFCloseFileMsg>(handle);
    std::string error = complete ? "" : length > MAX_MAP_BYTES ? "the file is too large" : "cannot read the file";
    if (complete && g.map.Load(bytes.data(), bytes.size(), error)) return;
    Print(g, "^3sgame: players move without walls: " + path + ": " + error);
}

constexpr int SVF_BROADCAST = 0x20;
constexpr int MAX_ENT_CLUSTERS = 16;

// Links an entity over a box of the world: the first two areas and the
// clusters its leaves have, which the engine's snapshots test against each
// viewer. A map without a tree is one area and one cluster.
void LinkEntity(const Game& g, GameEntity& e, int number, const float absMins[3], const float absMaxs[3]) {
    e.s.number = number;
    e.linked = 1;
    e.linkcount++;
    e.areanum = e.areanum2 = -1;
    e.numClusters = 0;
    e.lastCluster = 0;
    if (!g.map.HasTree()) {
        e.areanum = 0;
        e.numClusters = 1;
        e.clusternums[0] = 0;
        e.originCluster = 0;
        return;
    }
    e.originCluster = g.map.LeafCluster(g.map.PointLeaf(e.s.origin));
    for (int leaf : g.map.BoxLeaves(absMins, absMaxs)) {
        int area = g.map.LeafArea(leaf);
        if (area >= 0) {
            if (e.areanum < 0) e.areanum = area;
            else if (area != e.areanum) e.areanum2 = area;
        }
        int cluster = g.map.LeafCluster(leaf);
        if (cluster < 0 || std::find(e.clusternums, e.clusternums + e.numClusters, cluster) != e.clusternums + e.numClusters)
            continue;
        // Beyond the stored ones only the highest counts.
        if (e.numClusters < MAX_ENT_CLUSTERS) e.clusternums[e.numClusters++] = cluster;
        else e.lastCluster = std::max(e.lastCluster, cluster);
    }
}

// An entity that is only a point, at its origin.
void LinkPoint(const Game& g, GameEntity& e, int number) { LinkEntity(g, e, number, e.s.origin, e.s.origin); }

// A player's entity over the player's box.
void LinkPlayer(const Game& g, GameEntity& e, int number, const PlayerState& ps) {
    float mins[3], maxs[3];
    TestGame::PlayerBox(ps, mins, maxs);
    for (int k = 0; k < 3; k++) {
        mins[k] += ps.origin[k];
        maxs[k] += ps.origin[k];
    }
    LinkEntity(g, e, number, mins, maxs);
}

// The next free entity of the map's part, or nullptr (counted) when every
// number is taken.
GameEntity* NewMapEntity(Game& g) {
    if (g.numEntities >= TestGame::MAX_GAME_ENTITIES) {
        g.mapEntitiesLeftOut++;
        return nullptr;
    }
    GameEntity& e = g.entities[g.numEntities];
    std::memset(&e, 0, sizeof(e));
    e.s.number = g.numEntities++;
    return &e;
}

// The index of a sound name in the sound configstrings, added when new; 0
// when the list is full.
int SoundIndex(Game& g, const std::string& name) {
    for (size_t i = 0; i < g.sounds.size(); i++)
        if (g.sounds[i] == name) return static_cast<int>(i) + 1;
    if (g.sounds.size() + 1 >= static_cast<size_t>(TestGame::MAX_SOUNDS)) return 0;
    g.sounds.push_back(name);
    g.conn->Send<SetConfigStringMsg>(int32_t(TestGame::CS_SOUNDS + g.sounds.size()), name);
    return static_cast<int>(g.sounds.size());
}

// A brush model entity: a door or a platform starts where the game's mover
// rests, any other where the map puts it (at its "origin", else where its
// brushes are), and blocks players there. It is linked over the box it
// sweeps, reaching a unit past its brushes so that one standing in a
// doorway touches the areas on both sides of the portal; the box stays, so
// a door's portal is always the same.
void SpawnBrushModel(Game& g, const std::map<std::string, std::string>& keys, int model) {
    float mins[3], maxs[3];
    if (!g.map.ModelBounds(model, mins, maxs)) return;
    GameEntity* e = NewMapEntity(g);
    if (!e) return;
    float origin[3] = {0, 0, 0};
    ReadVector(keys, "origin", origin);
    TestGame::Mover mover;
    int moverIndex = -1;
    if (TestGame::Mover::FromEntity(keys, model, g.map, mover)) {
        moverIndex = static_cast<int>(g.movers.All().size());
        g.movers.Add(mover, g.map);
        g.moverEntities.push_back(e->s.number);
        std::memcpy(origin, mover.Origin(), sizeof(origin));
        mover.SweptBounds(mins, maxs);
    } else {
        g.map.PlaceModel(model, origin);
        for (int k = 0; k < 3; k++) {
            mins[k] += origin[k];
            maxs[k] += origin[k];
        }
    }
    e->s.eType = TestGame::ET_MOVER;
    e->s.modelindex = model;
    e->s.solid = TestGame::SOLID_BMODEL;
    std::memcpy(e->s.origin, origin, sizeof(origin));
    std::memcpy(e->s.pos.trBase, origin, sizeof(origin));
    for (int k = 0; k < 3; k++) {
        mins[k] -= 1;
        maxs[k] += 1;
    }
    LinkEntity(g, *e, e->s.number, mins, maxs);
    auto classname = keys.find("classname");
    if (classname != keys.end() && classname->second == "func_door") g.doors.push_back({e->s.number, moverIndex, false});
}

void SpawnSpeaker(Game& g, const TestGame::EntityKeys& keys) {
    TestGame::Speaker speaker;
    if (!TestGame::SpeakerOfEntity(keys, speaker)) return;
    int sound = SoundIndex(g, speaker.noise);
    if (sound == 0) return;
    GameEntity* e = NewMapEntity(g);
    if (!e) return;
    e->s.eType = TestGame::ET_SPEAKER;
    e->s.loopSound = sound;
    std::memcpy(e->s.origin, speaker.origin, sizeof(speaker.origin));
    std::memcpy(e->s.pos.trBase, speaker.origin, sizeof(speaker.origin));
    if (speaker.broadcast) e->svFlags |= SVF_BROADCAST;
    LinkPoint(g, *e, e->s.number);
}

// The map's entities that the clients see: brush models and speakers.
void SpawnMapEntities(Game& g) {
    g.firstMapEntity = g.numEntities;
    g.doors.clear();
    g.movers.Clear();
    g.moverEntities.clear();
    g.moverStates.clear();
    g.sounds.clear();
    g.mapEntitiesLeftOut = 0;
    for (const auto& keys : g.mapEntities) {
        auto model = keys.find("model");
        auto classname = keys.find("classname");
        int number = model == keys.end() ? -1 : BrushModelNumber(model->second);
        if (number >= 1)
            SpawnBrushModel(g, keys, number);
        else if (classname != keys.end() && classname->second == "target_speaker")
            SpawnSpeaker(g, keys);
    }
    if (g.mapEntitiesLeftOut > 0)
        Print(g, "^3sgame: " + std::to_string(g.mapEntitiesLeftOut) + " of the map's entities are left out: all " +
                     std::to_string(TestGame::MAX_GAME_ENTITIES) + " entity numbers are taken");
}

// A door's area portal (between the two areas the door touches) stands open
// while the door does; a door that does not move stands open for good.
void UpdateDoorPortals(Game& g) {
    for (Game::Door& door : g.doors) {
        const GameEntity& e = g.entities[door.entity];
        if (e.areanum < 0 || e.areanum2 < 0) continue;
        bool open = door.mover < 0 || g.movers.All()[static_cast<size_t>(door.mover)].Open();
        if (open == door.portalOpen) continue;
        door.portalOpen = open;
        g.conn->Send<AdjustAreaPortalStateMsg>(int32_t(door.entity), open);
    }
}

void GameInit(Game& g, int levelTime, bool isClient) {
    g.levelTime = levelTime;
    g.isClient = isClient;
    g.maxClients = CvarInt(g, "sv_maxclients");
    g.clients.assign(static_cast<size_t>(std::max(g.maxClients, 0)), Game::Player{});
    g.conn->SendSync<IPC::RegisterCvarMsg>(std::string("sgame.script"), std::string("file of service calls to make"),
                                           0, std::string(""));
    g.conn->SendSync<IPC::RegisterCvarMsg>(std::string("sgame.logClients"),
                                           std::string("print every client command and move"), 0, std::string("0"));
    g.conn->SendSync<IPC::RegisterCvarMsg>(std::string("sgame.broadcast"),
                                           std::string("moving entities are sent to every client"), 0, std::string("0"));
    g.conn->SendSync<IPC::RegisterCvarMsg>(std::string("sgame.logMovers"),
                                           std::string("print every door and platform that starts or stops"), 0,
                                           std::string("0"));
    g.conn->SendSync<IPC::RegisterCvarMsg>(std::string("sgame.entities"),
                                           std::string("moving entities the game keeps"), 0, std::string("0"));
    g.conn->Send<IPC::AddCommandMsg>(std::string("sgame_script"), std::string("makes the calls of sgame.script"));
    g.conn->Send<IPC::AddCommandMsg>(std::string("sgame_status"), std::string("prints the game's state"));
    g.conn->Send<IPC::AddCommandMsg>(std::string("kick"), std::string("removes a player: kick <slot number or name>"));

    size_t size = sizeof(GameEntity) * MAX_GENTITIES + sizeof(PlayerState) * static_cast<size_t>(g.maxClients);
    g.region = IPC::SharedMemory::Create(size);
    std::memset(g.region.GetBase(), 0, g.region.GetSize());
    g.entities = static_cast<GameEntity*>(g.region.GetBase());
    g.players = reinterpret_cast<PlayerState*>(g.entities + MAX_GENTITIES);

    ReadEntityText(g);
    LoadMapCollision(g);
    TestGame::SpawnPoint fallback;
    if (g.spawnPoints.empty() && TestGame::FallbackSpawnPoint(g.map, fallback)) {
        g.spawnPoints.push_back(fallback);
        char where[128];
        std::snprintf(where, sizeof(where), "%.1f %.1f %.1f", fallback.origin[0], fallback.origin[1],
                      fallback.origin[2]);
        Print(g, std::string("^3sgame: the map has no player start; players start at ") + where);
    }
    int moving = std::min(CvarInt(g, "sgame.entities"), MAX_GENTITIES - g.maxClients);
    g.numEntities = g.maxClients + std::max(moving, 0);
    bool broadcast = CvarInt(g, "sgame.broadcast") != 0;
    for (int i = g.maxClients; i < g.numEntities; i++) {
        LinkPoint(g, g.entities[i], i);
        if (broadcast) g.entities[i].svFlags |= SVF_BROADCAST;
    }
    SpawnMapEntities(g);
    g.conn->Send<LocateGameDataWithShmMsg>(g.region, int32_t(g.numEntities), int32_t(sizeof(GameEntity)),
                                           int32_t(sizeof(PlayerState)));
    UpdateDoorPortals(g);

    std::string serverinfo = std::get<0>(g.conn->SendSync<GetServerinfoMsg>(int32_t(1024)));
    g.conn->Send<SetConfigStringMsg>(int32_t(2), std::string("sgame ") + std::to_string(g.spawnPoints.size()) +
                                                      " spawn points");
    (void)serverinfo;
}

void Announce(Game& g, const std::string& text);
void PlacePlayer(Game& g, int num);
std::string ClientName(Game& g, int num);

// The players in the game: their slots and states.
std::vector<int> BegunPlayers(const Game& g) {
    std::vector<int> out;
    for (int i = 0; i < g.maxClients; i++)
        if (g.clients[static_cast<size_t>(i)].begun) out.push_back(i);
    return out;
}

// A player's entity where its state is.
void FollowPlayer(Game& g, int num) {
    const PlayerState& ps = g.players[num];
    entityState_t& s = g.entities[num].s;
    std::memcpy(s.origin, ps.origin, sizeof(ps.origin));
    std::memcpy(s.pos.trBase, ps.origin, sizeof(ps.origin));
    if (g.entities[num].linked) LinkPlayer(g, g.entities[num], num, ps);
}

// The doors and platforms move for the players near or on them; the
// entities follow them, and the players they carried or pushed.
void RunMovers(Game& g, int levelTime) {
    std::vector<int> begun = BegunPlayers(g);
    std::vector<PlayerState*> players;
    std::vector<std::array<float, 3>> before;
    for (int num : begun) {
        players.push_back(&g.players[num]);
        before.push_back({g.players[num].origin[0], g.players[num].origin[1], g.players[num].origin[2]});
    }
    g.movers.Run(levelTime, players, g.map);
    const std::vector<TestGame::Mover>& movers = g.movers.All();
    g.moverStates.resize(movers.size(), TestGame::Mover::State::AT_START);
    for (size_t i = 0; i < movers.size(); i++) {
        entityState_t& s = g.entities[g.moverEntities[i]].s;
        // A mover at rest keeps its state as it was, so snapshots leave it out.
        if (std::memcmp(s.origin, movers[i].Origin(), sizeof(s.origin)) != 0) {
            std::memcpy(s.origin, movers[i].Origin(), sizeof(s.origin));
            std::memcpy(s.pos.trBase, movers[i].Origin(), sizeof(s.pos.trBase));
            s.pos.trTime = levelTime;
        }
        if (movers[i].GetState() == g.moverStates[i]) continue;
        g.moverStates[i] = movers[i].GetState();
        if (CvarInt(g, "sgame.logMovers") == 0) continue;
        static const char* const STATES[] = {"at its start", "leaving", "at its end", "returning"};
        char line[160];
        std::snprintf(line, sizeof(line), "sgame: %s %d %s at %.1f %.1f %.1f",
                      movers[i].GetKind() == TestGame::Mover::Kind::DOOR ? "door" : "platform", g.moverEntities[i],
                      STATES[static_cast<int>(movers[i].GetState())], s.origin[0], s.origin[1], s.origin[2]);
        Print(g, line);
    }
    for (size_t i = 0; i < begun.size(); i++)
        if (std::memcmp(before[i].data(), g.players[begun[i]].origin, sizeof(float) * 3) != 0) FollowPlayer(g, begun[i]);
    UpdateDoorPortals(g);
}

// Lava and slime hurt the players in them; one whose health ran out, or
// who fell out of the world, starts again at a start, and everyone is told.
void RunHazards(Game& g, int levelTime) {
    for (int num : BegunPlayers(g)) {
        Game::Player& player = g.clients[static_cast<size_t>(num)];
        TestGame::Hazard hazard = TestGame::TakeHazards(player.health, g.players[num], g.map, levelTime);
        if (hazard == TestGame::Hazard::NONE) continue;
        const char* how = hazard == TestGame::Hazard::LAVA    ? " burned in the lava"
                          : hazard == TestGame::Hazard::SLIME ? " melted in the slime"
                                                              : " fell out of the world";
        Announce(g, player.name + "^*" + how);
        PlacePlayer(g, num);
    }
}

void RunFrame(Game& g, int levelTime) {
    g.levelTime = levelTime;
    RunMovers(g, levelTime);
    RunHazards(g, levelTime);
    float t = levelTime * 0.001f;
    for (int i = g.maxClients; i < g.firstMapEntity; i++) {
        GameEntity& e = g.entities[i];
        float phase = static_cast<float>(i);
        e.s.origin[0] = 100.0f * std::cos(t + phase);
        e.s.origin[1] = 100.0f * std::sin(t + phase);
        e.s.pos.trBase[0] = e.s.origin[0];
        e.s.pos.trBase[1] = e.s.origin[1];
        e.s.pos.trTime = levelTime;
        if (e.linked) LinkPoint(g, e, i);
    }
}

// Text that a "print" server command carries whole: its own quotes and
// backslashes would end or escape the argument.
std::string PrintableText(std::string text) {
    for (char& c : text)
        if (c == '"' || c == '\\') c = '\'';
    return text;
}

// The name a client goes by: its user info's, else its slot's.
std::string ClientName(Game& g, int num) {
    std::string info = std::get<0>(g.conn->SendSync<GetUserinfoMsg>(int32_t(num), int32_t(1024)));
    std::string name = TestGame::InfoValue(info, "name");
    return TestGame::WithoutColors(name).empty() ? "client " + std::to_string(num) : name;
}

// The longest server command the engine sends on.
constexpr size_t MAX_SERVER_COMMAND_CHARS = 1022;

// A line every player sees (and the server's console when no player sits
// in this process, whose console shows the players' lines anyway). A line
// too long for one server command is cut, at a character's start, rather
// than lost.
void Announce(Game& g, const std::string& text) {
    std::string line = PrintableText(text);
    const size_t room = MAX_SERVER_COMMAND_CHARS - std::strlen("print \"\n\"");
    if (line.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) cut--;
        line.resize(cut);
    }
    if (!g.isClient) Print(g, line);
    g.conn->SendSync<SendServerCommandMsg>(int32_t(-1), "print \"" + line + "\n\"");
}

// Puts the player at the next start, or beside one when others stand on
// them all, at full health, still, facing as the start does from its next
// command on.
void PlacePlayer(Game& g, int num) {
    PlayerState& ps = g.players[num];
    const int32_t commandTime = ps.commandTime;
    std::memset(&ps, 0, sizeof(ps));
    ps.clientNum = num;
    ps.viewheight = TestGame::PLAYER_VIEWHEIGHT;
    // The time of its commands goes on, so the next one moves it.
    ps.commandTime = commandTime;
    Game::Player& player = g.clients[static_cast<size_t>(num)];
    player.health = TestGame::Health{};
    std::vector<std::array<float, 3>> others;
    for (int other : BegunPlayers(g))
        if (other != num) others.push_back({g.players[other].origin[0], g.players[other].origin[1], g.players[other].origin[2]});
    TestGame::SpawnPoint spot;
    size_t chosen = 0;
    if (!g.spawnPoints.empty()) {
        TestGame::ChooseSpawnPoint(g.spawnPoints, static_cast<size_t>(g.nextSpawn), others, g.map, spot, chosen);
        g.nextSpawn = static_cast<int>((chosen + 1) % g.spawnPoints.size());
        std::memcpy(ps.origin, spot.origin, sizeof(ps.origin));
        std::memcpy(player.face, spot.angles, sizeof(player.face));
        player.facePending = true;
    }
    FollowPlayer(g, num);
}

void ClientBegin(Game& g, int num) {
    if (num < 0 || num >= g.maxClients) return;
    Game::Player& player = g.clients[static_cast<size_t>(num)];
    // A player who begins again (a map restart) is not in its own way.
    player.begun = false;
    g.players[num].commandTime = 0;
    g.entities[num].linked = 1;
    PlacePlayer(g, num);
    player.connected = true;
    player.begun = true;
    player.name = ClientName(g, num);
    Announce(g, player.name + "^* entered the game");
}

// Moves the player by the command through the map; the entity follows, facing
// where the player looks.
void ClientThink(Game& g, int num) {
    if (num < 0 || num >= g.maxClients) return;
    usercmd_t cmd = std::get<0>(g.conn->SendSync<GetUsercmdMsg>(int32_t(num)));
    PlayerState& ps = g.players[num];
    Game::Player& player = g.clients[static_cast<size_t>(num)];
    if (player.facePending) {
        // The client turns its view by its own mouse; the delta the spawn
        // point gives turns that to the spawn point's facing.
        TestGame::SetViewAngles(ps, player.face, cmd.angles);
        player.facePending = false;
    }
    usercmd_t atLevel = cmd;
    atLevel.serverTime = TestGame::CommandTimeAtLevel(cmd.serverTime, g.levelTime);
    TestGame::PlayerMove(ps, atLevel, g.map, g.gravity);
    entityState_t& s = g.entities[num].s;
    std::memcpy(s.origin, ps.origin, sizeof(ps.origin));
    std::memcpy(s.pos.trBase, ps.origin, sizeof(ps.origin));
    s.pos.trTime = ps.commandTime;
    s.angles[1] = s.apos.trBase[1] = ps.viewangles[1];
    if (g.entities[num].linked) LinkPlayer(g, g.entities[num], num, ps);
    if (CvarInt(g, "sgame.logClients")) {
        char where[256];
        std::snprintf(where, sizeof(where), " origin %.1f %.1f %.1f yaw %.1f", ps.origin[0], ps.origin[1],
                      ps.origin[2], ps.viewangles[1]);
        Print(g, "sgame: client " + std::to_string(num) + " think " + std::to_string(cmd.serverTime) + " forward " +
                     std::to_string(cmd.forwardmove) + where);
    }
}



// One script call; its answer as one printed line "<name>: <values>".
void ScriptCall(Game& g, const std::vector<std::string>& w) {
    const std::string& name = w[0];
    IPC::ModuleConnection& c = *g.conn;
    std::string out;
    if (name == "locate") {
        c.Send<LocateGameDataMsg>(Arg(w, 1), Arg(w, 2), Arg(w, 3));
    } else if (name == "locate_shm") {
        IPC::SharedMemory shm = IPC::SharedMemory::Create(static_cast<size_t>(Arg(w, 1)));
        c.Send<LocateGameDataWithShmMsg>(shm, Arg(w, 2), Arg(w, 3), Arg(w, 4));
    } else if (name == "setarea") {
        if (!g.entities) return;
        GameEntity& e = g.entities[Arg(w, 1) & (MAX_GENTITIES - 1)];
        e.areanum = Arg(w, 2);
        e.areanum2 = Arg(w, 3);
    } else if (name == "portal") {
        c.Send<AdjustAreaPortalStateMsg>(Arg(w, 1), Arg(w, 2) != 0);
    } else if (name == "drop") {
        c.SendSync<DropClientMsg>(Arg(w, 1), Text(w, 2));
    } else if (name == "servercmd") {
        c.SendSync<SendServerCommandMsg>(Arg(w, 1), Text(w, 2));
    } else if (name == "setcs") {
        c.Send<SetConfigStringMsg>(Arg(w, 1), Text(w, 2));
    } else if (name == "getcs") {
        out = std::get<0>(c.SendSync<GetConfigStringMsg>(Arg(w, 1), Arg(w, 2)));
    } else if (name == "noop") {
        c.Send<ReservedNoOpMsg>();
    } else if (name == "setuserinfo") {
        c.Send<SetUserinfoMsg>(Arg(w, 1), Text(w, 2));
    } else if (name == "getuserinfo") {
        out = std::get<0>(c.SendSync<GetUserinfoMsg>(Arg(w, 1), Arg(w, 2)));
    } else if (name == "getserverinfo") {
        out = std::get<0>(c.SendSync<GetServerinfoMsg>(Arg(w, 1)));
    } else if (name == "getusercmd") {
        usercmd_t cmd = std::get<0>(c.SendSync<GetUsercmdMsg>(Arg(w, 1)));
        out = std::to_string(cmd.serverTime) + " " + std::to_string(cmd.forwardmove);
    } else if (name == "token") {
        auto r = c.SendSync<GameGetEntityTokenMsg>();
        out = std::string(std::get<0>(r) ? "1 " : "0 ") + std::get<1>(r);
    } else if (name == "rsa") {
        auto r = c.SendSync<GenerateRsaChallengeMsg>(Text(w, 1));
        out = std::to_string(std::get<0>(r)) + " " + std::to_string(std::get<1>(r).size()) + " " +
              std::to_string(std::get<2>(r).size()) + (std::get<1>(r) == std::get<2>(r) ? " same" : " differ");
    } else if (name == "fingerprint") {
        std::string data = Text(w, 2);
        out = std::get<0>(c.SendSync<GenerateFingerprintMsg>(Arg(w, 1), std::vector<uint8_t>(data.begin(), data.end()),
                                                             Arg(w, 3)));
    } else if (name == "pubkey") {
        out = std::get<0>(c.SendSync<GetPlayerPubkeyMsg>(Arg(w, 1), Arg(w, 2)));
    } else if (name == "time") {
        TimeRecord t{};
        for (size_t i = 0; i < 9; i++) t[i] = Arg(w, 3 + i);
        out = std::get<0>(c.SendSync<GetTimeStringMsg>(Arg(w, 1), Text(w, 2), t));
    } else if (name == "botalloc") {
        out = std::to_string(std::get<0>(c.SendSync<BotAllocateClientMsg>()));
    } else if (name == "botfree") {
        c.Send<BotFreeClientMsg>(Arg(w, 1));
    } else if (name == "botcmd") {
        auto r = c.SendSync<BotGetServerCommandMsg>(Arg(w, 1), Arg(w, 2));
        out = std::to_string(std::get<0>(r)) + " " + std::get<1>(r);
    } else if (name == "debugdraw") {
        c.Send<DebugDrawMsg>(std::vector<uint8_t>(static_cast<size_t>(Arg(w, 1)), 7));
    } else if (name == "raw") {
        // A call id with nothing after it: the engine must refuse what it cannot read.
        IPC::Writer raw;
        raw.Write<uint32_t>(static_cast<uint32_t>(std::strtoul(Text(w, 1).c_str(), nullptr, 0)));
        c.GetChannel().SendMsg(raw);
    } else {
        out = "unknown call";
    }
    Print(g, name + ": " + out);
}

void RunScript(Game& g) {
    std::string path = Cvar(g, "sgame.script");
    if (!TestGame::RunScriptFile(path, [&g](const std::vector<std::string>& w) { ScriptCall(g, w); }))
        Print(g, "sgame: cannot read script '" + path + "'");
}

// What a player's console line does in this game: "say" reaches everyone
// (and the server's console, which is the player's own on a listen server);
// anything else is unknown, and the player is told so.
void ClientCommand(Game& g, int num, const std::string& command) {
    std::vector<std::string> words = TestGame::CommandWords(command);
    if (words.empty()) return;
    const std::string& name = words[0];
    std::string rest;
    for (size_t i = 1; i < words.size(); i++) rest += (i > 1 ? " " : "") + words[i];
    if (name == "say" || name == "say_team") {
        Announce(g, ClientName(g, num) + "^*: " + rest);
        return;
    }
    // The engine runs a client's user info itself; one from the previous
    // level's messages comes here and has nothing left to change.
    if (name == "userinfo") return;
    std::string unknown = PrintableText("unknown command " + name);
    Print(g, "client " + std::to_string(num) + ": " + unknown);
    g.conn->SendSync<SendServerCommandMsg>(int32_t(num), "print \"" + unknown + "\n\"");
}


// A new name in a client's user info: everyone is told once it is in the game.
void UserinfoChanged(Game& g, int num) {
    if (num < 0 || num >= g.maxClients) return;
    Game::Player& player = g.clients[static_cast<size_t>(num)];
    std::string name = ClientName(g, num);
    if (player.begun && name != player.name) Announce(g, player.name + "^* renamed to " + name);
    player.name = name;
}

// Whether the player plays in this process: the host's own.
bool IsLocalPlayer(Game& g, int num) {
    std::string info = std::get<0>(g.conn->SendSync<GetUserinfoMsg>(int32_t(num), int32_t(1024)));
    return TestGame::InfoValue(info, "ip") == "loopback";
}

// "kick <slot number or name>": the player is dropped with a reason it is
// shown; the engine tells everyone else.
void Kick(Game& g, const std::vector<std::string>& words) {
    std::vector<TestGame::KickSlot> slots;
    for (int i = 0; i < g.maxClients; i++) {
        const Game::Player& player = g.clients[static_cast<size_t>(i)];
        slots.push_back({player.connected, player.name, player.connected && IsLocalPlayer(g, i)});
    }
    TestGame::KickAnswer answer = TestGame::ChooseKick(slots, words);
    Print(g, answer.text);
    if (answer.slot >= 0)
        g.conn->SendSync<DropClientMsg>(int32_t(answer.slot), std::string("was kicked by the server operator"));
}

void Serve(Game& g, uint32_t id, IPC::Reader& r, IPC::Channel& ch) {
    switch (id) {
    case GameStaticInitMsg::id:
        IPC::HandleMsg<GameStaticInitMsg>(ch, r, true, [](int32_t) {});
        break;
    case GameInitMsg::id:
        IPC::HandleMsg<GameInitMsg>(ch, r, true,
                                    [&](int32_t time, int32_t, bool, bool isClient) { GameInit(g, time, isClient); });
        break;
    case GameShutdownMsg::id:
        IPC::HandleMsg<GameShutdownMsg>(ch, r, true, [&](bool) {
            g.entities = nullptr;
            g.players = nullptr;
            g.region.Close();
        });
        break;
    case GameClientConnectMsg::id:
        IPC::HandleMsg<GameClientConnectMsg>(
            ch, r, true, [&](int32_t num, bool, uint32_t, bool& refused, std::string& reason) {
                std::string info = std::get<0>(g.conn->SendSync<GetUserinfoMsg>(num, int32_t(1024)));
                refused = info.find("\\refuse\\") != std::string::npos;
                if (refused) reason = "refused by the game";
                if (!refused && num >= 0 && num < g.maxClients) {
                    Game::Player& player = g.clients[static_cast<size_t>(num)];
                    player = Game::Player{};
                    player.connected = true;
                    player.name = ClientName(g, num);
                }
            });
        break;
    case GameClientBeginMsg::id:
        IPC::HandleMsg<GameClientBeginMsg>(ch, r, true, [&](int32_t num) { ClientBegin(g, num); });
        break;
    case GameClientUserinfoChangedMsg::id:
        IPC::HandleMsg<GameClientUserinfoChangedMsg>(ch, r, true, [&](int32_t num) { UserinfoChanged(g, num); });
        break;
    case GameClientDisconnectMsg::id:
        IPC::HandleMsg<GameClientDisconnectMsg>(ch, r, true, [&](int32_t num) {
            if (num < 0 || num >= g.maxClients) return;
            if (g.entities) g.entities[num].linked = 0;
            // The engine tells everyone that the player left, and why.
            g.clients[static_cast<size_t>(num)] = Game::Player{};
        });
        break;
    case GameClientCommandMsg::id:
        IPC::HandleMsg<GameClientCommandMsg>(ch, r, true, [&](int32_t num, const std::string& command) {
            g.lastCommand = command;
            if (CvarInt(g, "sgame.logClients"))
                Print(g, "sgame: client " + std::to_string(num) + " command " + command);
            ClientCommand(g, num, command);
        });
        break;
    case GameClientThinkMsg::id:
        IPC::HandleMsg<GameClientThinkMsg>(ch, r, true, [&](int32_t num) { ClientThink(g, num); });
        break;
    case GameRunFrameMsg::id:
        IPC::HandleMsg<GameRunFrameMsg>(ch, r, true, [&](int32_t time) { RunFrame(g, time); });
        break;
    case GetNetcodeTableMsg::id:
        IPC::HandleMsg<GetNetcodeTableMsg>(ch, r, true, [](std::vector<NetcodeField>& fields, int32_t& size) {
            fields = TestGame::PlayerStateFields();
            size = sizeof(PlayerState);
        });
        break;
    case IPC::ExecuteCommandMsg::id:
        IPC::HandleMsg<IPC::ExecuteCommandMsg>(ch, r, true, [&](const std::string& line) {
            std::vector<std::string> words = TestGame::CommandWords(line);
            std::string name = words.empty() ? std::string() : Lower(words[0]);
            if (name == "sgame_script") {
                RunScript(g);
                return;
            }
            if (name == "kick") {
                Kick(g, words);
                return;
            }
            if (g.players && g.maxClients > 0) {
                const PlayerState& ps = g.players[0];
                char text[256];
                std::snprintf(text, sizeof(text), "sgame: time %d entities %d player0 %.1f %.1f %.1f brushes %zu",
                              g.levelTime, g.numEntities, ps.origin[0], ps.origin[1], ps.origin[2],
                              g.map.BrushCount());
                Print(g, text);
            }
        });
        break;
    case IPC::CompleteCommandMsg::id:
        IPC::HandleMsg<IPC::CompleteCommandMsg>(
            ch, r, true,
            [](int32_t, const std::string&, const std::string&, std::vector<std::pair<std::string, std::string>>&) {});
        break;
    case IPC::CvarOnValueChangedMsg::id:
        IPC::HandleMsg<IPC::CvarOnValueChangedMsg>(
            ch, r, true, [](const std::string&, const std::string&, bool& valid, std::string&) { valid = true; });
        break;
    default:
        IPC::Fail("sgame: unknown message 0x%x", id);
    }
}

} // namespace

bool ModuleRun(int fd) {
    Game game;
    IPC::ModuleConnection conn(fd, [&](uint32_t id, IPC::Reader& r, IPC::Channel& ch) { Serve(game, id, r, ch); });
    game.conn = &conn;
    return TestGame::RunConnection(conn, "sgame", "ORVANE_SGAME_TEST_ABI");
}
