// What a client's snapshot holds and the pings measured from acknowledged
// snapshots, on a running server with entity records written by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "GameEntities.h"
#include "common/SGameMessages.h"
#include "engine/collision/CollisionModel.h"
#include "engine/server/ServerTestEnv.h"
#include "tools/mapgen/HallsMap.h"

namespace {

using ServerTest::ServerEnv;

// The module's entity record: the masks of the clients an entity is for.
constexpr int ENT_HIGHMASK = 264;
constexpr int ENT_LOWMASK = 268;
constexpr int SVF_CLIENTMASK = 0x2;
constexpr int SVF_BROADCAST = 0x20;
// The player record: the ping the server measured.
constexpr int PS_PING = 12;

class ServerSnapshot : public ServerEnv {
protected:
    void SetUp() override {
        ServerEnv::SetUp();
        // Room for viewers above 31.
        Cvar_SetString("sv_maxclients", "64");
        StartMap();
    }
    void TearDown() override {
        ServerEnv::TearDown();
        Cvar_SetString("sv_maxclients", "20");
    }
    // An active bot in slot num viewing from its own entity: its snapshot is
    // built but never sent.
    client_t& Viewer(int num) {
        client_t& cl = svs.clients[num];
        cl.state = CS_ACTIVE;
        cl.netchan.remote.type = NETADR_BOT;
        cl.gentity = SV_GentityNum(num);
        SV_WriteInt(SV_GameClientNum(num), PS_CLIENTNUM_OFFSET, num);
        return cl;
    }
    // The entity numbers of the snapshot built last for the slot.
    static std::vector<int> FrameNumbers(const client_t& cl) {
        const clientSnapshot_t& frame = cl.frames[cl.netchan.outSequence & PACKET_MASK];
        std::vector<int> numbers;
        for (int i = 0; i < frame.numEntities; i++)
            numbers.push_back(svs.snapshotEntities[(frame.firstEntity + i) % svs.numSnapshotEntities].number);
        return numbers;
    }
    static bool InSnapshot(const client_t& cl, int number) {
        std::vector<int> numbers = FrameNumbers(cl);
        return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
    }
    // Builds the slot's snapshot now and returns its entity numbers.
    static std::vector<int> SnapshotNumbers(client_t& cl) {
        SV_SendClientSnapshot(cl);
        return FrameNumbers(cl);
    }
};

TEST_F(ServerSnapshot, ClientMasksSendAnEntityOnlyToTheClientsWhoseBitIsSet) {
    // The entity of a slot no viewer of the table uses.
    constexpr int number = 50;
    uint8_t* gent = SV_GentityNum(number);
    SV_WriteInt(gent, SGame::ENTITY_NUMBER_OFFSET, number);
    gent[SGame::ENTITY_LINKED_OFFSET] = 1;
    SV_WriteInt(gent, SGame::ENTITY_SVFLAGS_OFFSET, SVF_CLIENTMASK | SVF_BROADCAST);
    const struct {
        int viewer;
        uint32_t low, high;
        bool seen;
    } cases[] = {
        {8, 1u << 8, 0, true},           {8, 0, 1u << 8, false},         {40, 0, 1u << 8, true},
        {40, 1u << 8, 0, false},         {63, 0, 1u << 31, true},        {63, 1u << 31, 0, false},
        {0, 1, 0, true},                 {32, 1, 0, false},              {32, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "viewer " << c.viewer << " low " << c.low << " high " << c.high);
        SV_WriteInt(gent, ENT_LOWMASK, static_cast<int>(c.low));
        SV_WriteInt(gent, ENT_HIGHMASK, static_cast<int>(c.high));
        client_t& cl = Viewer(c.viewer);
        SV_SendClientSnapshot(cl);
        EXPECT_EQ(InSnapshot(cl, number), c.seen);
        cl.state = CS_FREE;
    }
}

// Players of our game in the two rooms of our map, which see each other
// through the doorway's open area portal: each one's snapshot holds the
// other, and with the portal closed neither does. The door over the portal,
// the map's brush model 1, is in both rooms and seen from both.
TEST_F(ServerSnapshot, PlayersInTheTwoRoomsSeeEachOtherThroughTheOpenDoorway) {
    // The game's spawn points in turn: two in the west room, one in the east.
    usercmd_t cmd{};
    for (int num : {0, 1, 2}) SV_ClientEnterWorld(Viewer(num), &cmd);
    const struct {
        int player;
        float x;
        int area;
    } players[] = {{0, -224, 0}, {1, -224, 0}, {2, 224, 1}};
    for (const auto& p : players) {
        SCOPED_TRACE(testing::Message() << "player " << p.player);
        float origin;
        std::memcpy(&origin, SV_GameClientNum(p.player), sizeof(origin));
        ASSERT_EQ(origin, p.x);
        const uint8_t* gent = SV_GentityNum(p.player);
        EXPECT_EQ(SV_ReadInt(gent, SGame::ENTITY_AREANUM_OFFSET), p.area);
        EXPECT_EQ(SV_ReadInt(gent, SGame::ENTITY_AREANUM2_OFFSET), -1);
    }
    // The door: an entity over the doorway's portal, in both areas.
    int door = -1;
    for (int e = 0; e < sv.numEntities; e++) {
        const uint8_t* gent = SV_GentityNum(e);
        if (gent[SGame::ENTITY_LINKED_OFFSET] && SV_ReadInt(gent, SGame::ENTITY_AREANUM2_OFFSET) >= 0) door = e;
    }
    ASSERT_GE(door, 3);
    EXPECT_EQ(SV_ReadInt(SV_GentityNum(door), SGame::ENTITY_SVFLAGS_OFFSET), 0);
    const entityState_t* doorState = SV_EntityState(SV_GentityNum(door));
    EXPECT_EQ(doorState->eType, TestGame::ET_MOVER);
    EXPECT_EQ(doorState->modelindex, 1);

    const struct {
        int viewer;
        std::vector<int> seen;
    } open[] = {{0, {1, 2, door}}, {1, {0, 2, door}}, {2, {0, 1, door}}},
      closed[] = {{0, {1, door}}, {1, {0, door}}, {2, {door}}};
    auto check = [&](const char* what, const decltype(open)& table) {
        for (const auto& c : table) {
            SCOPED_TRACE(testing::Message() << what << ": viewer " << c.viewer);
            client_t& cl = svs.clients[c.viewer];
            EXPECT_EQ(SnapshotNumbers(cl), c.seen);
        }
    };
    check("open", open);
    EXPECT_EQ(Script("portal " + std::to_string(door) + " 0\n"), std::vector<std::string>{"portal: "});
    check("closed", closed);
}

// Our large map as the build writes it: a player's snapshot holds every door
// and platform of it, each naming its own brush model, and every speaker,
// whose sound the sound configstrings name; none is left out.
TEST_F(ServerSnapshot, TheLargeMapsDoorsPlatformsAndSpeakersReachThePlayer) {
    ASSERT_EQ(Run("map halls_2k"), std::vector<std::string>{});
    usercmd_t cmd{};
    client_t& cl = Viewer(0);
    SV_ClientEnterWorld(cl, &cmd);
    SV_SendClientSnapshot(cl);
    const clientSnapshot_t& frame = cl.frames[cl.netchan.outSequence & PACKET_MASK];
    std::set<int> models;
    std::set<std::string> sounds;
    int speakers = 0;
    for (int i = 0; i < frame.numEntities; i++) {
        const entityState_t& e = svs.snapshotEntities[(frame.firstEntity + i) % svs.numSnapshotEntities];
        if (e.eType == TestGame::ET_MOVER) {
            EXPECT_TRUE(models.insert(e.modelindex).second) << "model " << e.modelindex << " twice";
        } else if (e.eType == TestGame::ET_SPEAKER) {
            speakers++;
            ASSERT_GT(e.loopSound, 0);
            ASSERT_LT(e.loopSound, TestGame::MAX_SOUNDS);
            sounds.insert(sv.configstrings[TestGame::CS_SOUNDS + e.loopSound]);
        }
    }
    const Halls::Map map = Halls::Build(Halls::Sizes().front().options);
    ASSERT_STREQ(Halls::Sizes().front().name, "halls_2k");
    std::set<int> all;
    for (int m = 1; m <= map.brushModels; m++) all.insert(m);
    EXPECT_EQ(models, all);
    EXPECT_EQ(speakers, map.speakers);
    EXPECT_EQ(sounds, (std::set<std::string>{Halls::ROOM_NOISE, Halls::CORRIDOR_NOISE}));
}

// One entity record as a case of the table below sets it up.
struct EntitySpec {
    int number;
    int flags = 0;
    int area = 0, area2 = -1;
    int numClusters = 1;
    float origin[3] = {-100, 0, -200};
    int singleClient = 0;
    uint32_t lowMask = 0;
    float broadcastDistance = 0;
    int originCluster = 0;
    int other = 0;
    float origin2[3] = {0, 0, 0};
    int portalRange = 0;
};

void WriteFloat(uint8_t* record, int offset, float v) { std::memcpy(record + offset, &v, sizeof(v)); }
void WriteVec(uint8_t* record, int offset, const float v[3]) {
    for (int k = 0; k < 3; k++) WriteFloat(record, offset + 4 * k, v[k]);
}

void WriteEntity(const EntitySpec& e) {
    uint8_t* gent = SV_GentityNum(e.number);
    std::memset(gent, 0, static_cast<size_t>(sv.gentitySize));
    SV_WriteInt(gent, SGame::ENTITY_NUMBER_OFFSET, e.number);
    gent[SGame::ENTITY_LINKED_OFFSET] = 1;
    SV_WriteInt(gent, SGame::ENTITY_SVFLAGS_OFFSET, e.flags);
    SV_WriteInt(gent, SGame::ENTITY_AREANUM_OFFSET, e.area);
    SV_WriteInt(gent, SGame::ENTITY_AREANUM2_OFFSET, e.area2);
    SV_WriteInt(gent, 364, e.numClusters); // cluster count, then the clusters (all 0)
    SV_WriteInt(gent, 436, e.originCluster);
    SV_WriteInt(gent, 260, e.singleClient);
    SV_WriteInt(gent, ENT_LOWMASK, static_cast<int>(e.lowMask));
    WriteFloat(gent, 272, e.broadcastDistance);
    SV_WriteInt(gent, 140, e.other);
    WriteVec(gent, 92, e.origin);
    WriteVec(gent, 104, e.origin2);
    SV_WriteInt(gent, 240, e.portalRange);
}

// Each rule of the snapshot against one viewer in the west room of our map
// with the doorway closed, so the east room (area 1) is out of its sight
// unless a rule says otherwise.
TEST_F(ServerSnapshot, EachVisibilityRuleDecidesWhatOneViewersSnapshotHolds) {
    constexpr int VIEWER = 8, OTHER_CLIENT = 9;
    constexpr int SVF_NOCLIENT = 0x1, SVF_VISDUMMY = 0x4, SVF_PORTAL = 0x40, SVF_SINGLECLIENT = 0x800,
                  SVF_NOTSINGLECLIENT = 0x2000, SVF_IGNOREBMODELEXTENTS = 0x4000, SVF_CLIENTS_IN_RANGE = 0x40000;
    int door = sv.numEntities - 1;
    ASSERT_EQ(Script("portal " + std::to_string(door) + " 0\n"), std::vector<std::string>{"portal: "});
    ASSERT_FALSE(CM_AreaPairConnected(0, 1));
    // The door itself, in both rooms, would be in every snapshot.
    SV_GentityNum(door)[SGame::ENTITY_LINKED_OFFSET] = 0;
    client_t& cl = Viewer(VIEWER);
    const float eye[3] = {-160, 0, -200};
    WriteVec(SV_GameClientNum(VIEWER), 0, eye);
    SV_WriteInt(SV_GameClientNum(VIEWER), 80, 0);
    WriteVec(SV_GentityNum(VIEWER), 92, eye);

    auto east = [](EntitySpec e) {
        e.area = 1;
        e.origin[0] = 160;
        return e;
    };
    auto with = [](EntitySpec e, auto change) {
        change(e);
        return e;
    };
    const EntitySpec plain{40};
    struct Case {
        const char* what;
        std::vector<EntitySpec> entities;
        std::vector<int> seen;
    };
    const Case cases[] = {
        {"in the viewer's area", {plain}, {40}},
        {"in the other room", {east(plain)}, {}},
        {"its second area is the viewer's", {with(plain, [](EntitySpec& e) { e.area = 1, e.area2 = 0; })}, {40}},
        {"in no cluster", {with(plain, [](EntitySpec& e) { e.numClusters = 0; })}, {}},
        {"never sent, even to everyone", {with(plain, [](EntitySpec& e) { e.flags = SVF_NOCLIENT | SVF_BROADCAST; })}, {}},
        {"sent to everyone", {with(east(plain), [](EntitySpec& e) { e.flags = SVF_BROADCAST; })}, {40}},
        {"for this client only",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_SINGLECLIENT, e.singleClient = VIEWER; })}, {40}},
        {"for another client only",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_SINGLECLIENT, e.singleClient = OTHER_CLIENT; })}, {}},
        {"for this client only and not for it",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_SINGLECLIENT | SVF_NOTSINGLECLIENT, e.singleClient = VIEWER; })},
         {}},
        {"not for this client",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_NOTSINGLECLIENT, e.singleClient = VIEWER; })}, {}},
        {"not for another client",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_NOTSINGLECLIENT, e.singleClient = OTHER_CLIENT; })}, {40}},
        {"for the clients of a mask with this one",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_CLIENTMASK, e.lowMask = 1u << VIEWER; })}, {40}},
        {"for the clients of a mask without this one",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_CLIENTMASK, e.lowMask = 1u << OTHER_CLIENT; })}, {}},
        // 60 units from the viewer's entity, behind the closed doorway.
        {"within its broadcast distance",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_CLIENTS_IN_RANGE, e.area = 1, e.broadcastDistance = 61; })},
         {40}},
        {"beyond its broadcast distance",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_CLIENTS_IN_RANGE, e.area = 1, e.broadcastDistance = 59; })},
         {}},
        {"its origin's cluster in sight, whatever its area",
         {with(east(plain), [](EntitySpec& e) { e.flags = SVF_IGNOREBMODELEXTENTS; })}, {40}},
        {"its origin in no cluster",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_IGNOREBMODELEXTENTS, e.originCluster = -1; })}, {}},
        {"a dummy that stands for another",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_VISDUMMY, e.other = 41; }), east(EntitySpec{41})}, {41}},
        // A portal in the west room looking into the east room.
        {"seen through a portal",
         {with(plain, [](EntitySpec& e) { e.flags = SVF_PORTAL, e.origin2[0] = 160, e.origin2[2] = -200; }),
          east(EntitySpec{41})},
         {40, 41}},
        {"a portal out of its range",
         {with(plain,
               [](EntitySpec& e) { e.flags = SVF_PORTAL, e.origin2[0] = 160, e.origin2[2] = -200, e.portalRange = 59; }),
          east(EntitySpec{41})},
         {40}},
        {"the viewer's own entity", {with(plain, [](EntitySpec& e) { e.number = VIEWER, e.flags = SVF_BROADCAST; })}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const EntitySpec& e : c.entities) WriteEntity(e);
        EXPECT_EQ(SnapshotNumbers(cl), c.seen);
        for (const EntitySpec& e : c.entities) SV_GentityNum(e.number)[SGame::ENTITY_LINKED_OFFSET] = 0;
    }
}

TEST_F(ServerSnapshot, PingsAverageTheAcknowledgedFramesOnly) {
    client_t& cl = svs.clients[3];
    cl.state = CS_ACTIVE;
    cl.netchan.remote.type = NETADR_LOOPBACK;
    cl.gentity = SV_GentityNum(3);
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> sentAcked;
        int ping;
    } cases[] = {
        {"two acknowledged", {{100, 140}, {200, 260}}, 50},
        // An acknowledge time of 0 means the frame was never acknowledged.
        {"one never acknowledged", {{100, 140}, {200, 0}}, 40},
        {"one not yet acknowledged", {{100, 140}, {200, -1}}, 40},
        {"none acknowledged", {{100, 0}, {200, -1}}, 999},
        {"slow", {{100, 5000}}, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (clientSnapshot_t& f : cl.frames) f.messageAcked = -1;
        for (size_t i = 0; i < c.sentAcked.size(); i++) {
            cl.frames[i].messageSent = c.sentAcked[i].first;
            cl.frames[i].messageAcked = c.sentAcked[i].second;
        }
        SV_CalcPings();
        EXPECT_EQ(cl.ping, c.ping);
        EXPECT_EQ(SV_ReadInt(SV_GameClientNum(3), PS_PING), c.ping);
    }
    // A slot that is not in the game has no ping to measure.
    cl.state = CS_CONNECTED;
    SV_CalcPings();
    EXPECT_EQ(cl.ping, 999);
}

} // namespace
