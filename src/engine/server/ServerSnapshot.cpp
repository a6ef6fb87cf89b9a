// What the server sends its clients: the game state, delta-coded snapshots
// of what each one can see, paced by its rate; pings and time-outs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/SGameMessages.h"
#include "engine/collision/CollisionModel.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/network/net.h"
#include "engine/network/netchan.h"
#include "engine/server/GameVM.h"
#include "engine/server/Server.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/sv_download.h"

namespace {

// Fields of the module's entity records beyond the state.
constexpr int ENT_ORIGIN = 92;
constexpr int ENT_ORIGIN2 = 104;
constexpr int ENT_OTHER = 140;
constexpr int ENT_GENERIC1 = 240;
constexpr int ENT_SINGLECLIENT = 260;
constexpr int ENT_HIGHMASK = 264;
constexpr int ENT_LOWMASK = 268;
constexpr int ENT_BROADCASTDIST = 272;
constexpr int ENT_NUMCLUSTERS = 364;
constexpr int ENT_CLUSTERS = 368;
constexpr int ENT_LASTCLUSTER = 432;
constexpr int ENT_ORIGINCLUSTER = 436;
// The sixteen 4-byte numbers from ENT_CLUSTERS at 368 end at 432, where ENT_LASTCLUSTER begins, so
// reading more than this many would run into the next field.
constexpr int MAX_ENT_CLUSTERS = 16;
// Fields of the player records.
constexpr int PS_ORIGIN = 0;
constexpr int PS_PING = 12;
constexpr int PS_VIEWHEIGHT = 80;

// Bits of the integer at ENTITY_SVFLAGS_OFFSET. SentToViewer settles the ones about who may
// receive an entity, AddEntitiesVisibleFromPoint the ones about visibility, and AddVisible the
// ones that replace the entity with others or open a further view.
enum : int {
    SVF_NOCLIENT = 0x1,
    SVF_CLIENTMASK = 0x2,
    SVF_VISDUMMY = 0x4,
    SVF_BROADCAST = 0x20,
    SVF_PORTAL = 0x40,
    SVF_VISDUMMY_MULTIPLE = 0x400,
    SVF_SINGLECLIENT = 0x800,
    SVF_NOTSINGLECLIENT = 0x2000,
    SVF_CLIENTS_IN_RANGE = 0x40000,
    SVF_IGNOREBMODELEXTENTS = 0x4000,
    SVF_SELF_PORTAL = 0x8000,
    SVF_SELF_PORTAL_EXCLUSIVE = 0x10000,
};

// Both flags are ORed onto svs.snapFlagServerBit in the snapshot header, so they must not share a
// bit with it.
constexpr int SNAPFLAG_RATE_DELAYED = 1;
constexpr int SNAPFLAG_NOT_ACTIVE = 2;

// Indexed by client slot through SV_ClientQueue. A queue belongs to the slot and not to the
// client_t, so it outlasts the client that filled it.
std::array<NetchanQueue, MAX_CLIENTS> queues;

// The record is raw bytes, so the value is copied out: a cast pointer would break the aliasing
// rules and could be misaligned.
float ReadFloat(const uint8_t* record, int offset) {
    float v;
    std::memcpy(&v, record + offset, sizeof(v));
    return v;
}

void ReadVec(const uint8_t* record, int offset, vec3_t out) {
    for (int i = 0; i < 3; i++) out[i] = ReadFloat(record, offset + 4 * i);
}

float Distance(const vec3_t a, const vec3_t b) {
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// firstEntity and nextSnapshotEntities are running counts that keep growing; the slot is found by
// the remainder. The count must stay non-negative, which the wrap check in BuildClientSnapshot
// ensures.
size_t RingIndex(int index) { return static_cast<size_t>(index % svs.numSnapshotEntities); }

// Gives the same slot as RingIndex of the following count, without a division. That holds as long
// as the vector's size equals svs.numSnapshotEntities.
size_t NextSlot(size_t slot) { return slot + 1 == svs.snapshotEntities.size() ? 0 : slot + 1; }

// Per entity: the last state copied into the ring with its content number,
// and the delta last coded between two contents of it. Clients whose last
// message left the same number of frames ago share their delta base, and
// with snapshots of 1,000 moving entities spread over eight fragments, each
// frame eight clients coded the same 1,000 deltas, reading the old states
// back from a ring of 30 MB: nine tenths of a server frame. The numbers are
// kept apart from the states and the bits, in 32 KB that stay in the cache.
// The forced delta from the baseline, for an entity coming into view, is
// kept the same way.
struct CodedPair {
    // Zero means nothing coded yet. WriteKeptDelta is called with non-zero numbers, so a fresh
    // pair cannot match by accident.
    uint64_t from = 0;
    uint64_t to = 0;
    // Remembers that the coded form did not fit, so the same pair goes straight to the direct
    // writer the next time instead of being coded in vain.
    bool tooLong = false;
};

struct EntityContents {
    uint64_t currentId = 0;
    CodedPair change;
    CodedPair fromBaseline;
};

struct EntityHistories {
    // The four vectors run in parallel, indexed by entity number. A coded delta in changes or
    // fromBaselines is valid just for the two numbers held in the matching pair in contents.
    std::vector<EntityContents> contents = std::vector<EntityContents>(MAX_GENTITIES);
    std::vector<entityState_t> current = std::vector<entityState_t>(MAX_GENTITIES);
    std::vector<entityDelta_t> changes = std::vector<entityDelta_t>(MAX_GENTITIES);
    std::vector<entityDelta_t> fromBaselines = std::vector<entityDelta_t>(MAX_GENTITIES);
};

EntityHistories& Histories() {
    // Allocated at the first call and kept until the process ends, so no destructor runs at exit
    // while something might still ask for it.
    static EntityHistories* histories = new EntityHistories;
    return *histories;
}

// Numbers are never reused, so a number in the ring names one content of one
// entity whatever maps and restarts came between. Its low ten bits are the
// entity number: the merge of two snapshots reads the old ones from there,
// not from the old states far back in the ring.
uint64_t lastContentId = 0;
// With ten bits, the third content handed out, for entity 5, is 3 << 10 | 5 = 3077, and 3077 &
// 1023 gives back 5. The count starts at one, so even entity 0 gets at least 1024 and zero stays
// free to mean "no number".
constexpr int ENTITY_NUMBER_BITS = 10;
static_assert(MAX_GENTITIES == 1 << ENTITY_NUMBER_BITS, "content numbers hold an entity number");

int EntityNumberOf(uint64_t contentId) { return static_cast<int>(contentId & (MAX_GENTITIES - 1)); }

// The entity number of the state in a ring slot.
int SlotEntityNumber(size_t slot) {
    // A slot without a content number was filled from a state whose number was out of range, so
    // the state itself has to be asked.
    uint64_t id = svs.snapshotEntityIds[slot];
    return id ? EntityNumberOf(id) : svs.snapshotEntities[slot].number;
}

} // namespace

// Gives equal states of one entity the same number, so that later comparisons need two integers
// and not two whole states. Only the latest content is remembered: a state that goes from A to B
// and back to A gets a third number. That costs a coding pass but stays correct, since differing
// numbers merely lead to a real comparison. An entity number out of range yields 0, which sends
// the writers down the direct path.
uint64_t SV_EntityContentNumber(const entityState_t& state) {
    if (state.number < 0 || state.number >= MAX_GENTITIES) return 0;
    EntityHistories& histories = Histories();
    size_t e = static_cast<size_t>(state.number);
    EntityContents& c = histories.contents[e];
    entityState_t& current = histories.current[e];
    // The check for a non-zero number matters at the first call, when the zero-filled current
    // state could equal the one passed in although no number was given out yet.
    if (c.currentId && std::memcmp(&current, &state, sizeof(state)) == 0) return c.currentId;
    current = state;
    c.currentId = ++lastContentId << ENTITY_NUMBER_BITS | static_cast<uint64_t>(state.number);
    return c.currentId;
}

namespace {

// Writes the delta of two states with their content numbers, from the pair
// last coded when it was the same two contents, else coded now and kept.
void WriteKeptDelta(msg_t* msg, const entityState_t& from, uint64_t fromId, const entityState_t& to, uint64_t toId,
                    bool force, CodedPair& pair, entityDelta_t& delta) {
    // The force flag is not part of the key, so a pair must be used with one value of it: change
    // is coded unforced and fromBaseline forced. Mixing them would hand out a delta coded under
    // the other rule.
    if (pair.from != fromId || pair.to != toId) {
        pair.from = fromId;
        pair.to = toId;
        pair.tooLong = !MSG_CodeDeltaEntity(&from, &to, force, &delta);
    }
    // The direct writer covers both a delta that could not be kept and one that the message writer
    // turned down, so the caller need not know which way was taken.
    if (pair.tooLong || !MSG_WriteCodedDeltaEntity(msg, delta)) MSG_WriteDeltaEntity(msg, &from, &to, force);
}

// The delta between two ring states of one entity: nothing for equal content
// numbers.
void WriteRingDelta(msg_t* msg, size_t oldSlot, size_t newSlot) {
    const entityState_t& oldEnt = svs.snapshotEntities[oldSlot];
    const entityState_t& newEnt = svs.snapshotEntities[newSlot];
    uint64_t oldId = svs.snapshotEntityIds[oldSlot];
    uint64_t newId = svs.snapshotEntityIds[newSlot];
    // Without both numbers nothing can be said about equality, so the states themselves are
    // compared by the direct writer and nothing is kept.
    if (!oldId || !newId) {
        MSG_WriteDeltaEntity(msg, &oldEnt, &newEnt, false);
        return;
    }
    // Writing nothing at all is the message here: the client carries the entity over from the old
    // snapshot unchanged.
    if (oldId == newId) return;
    // WriteEntities calls this for slots with equal entity numbers, so either content number would
    // give the same index.
    size_t e = static_cast<size_t>(EntityNumberOf(newId));
    EntityHistories& histories = Histories();
    WriteKeptDelta(msg, oldEnt, oldId, newEnt, newId, false, histories.contents[e].change, histories.changes[e]);
}

// The forced delta of a ring state from its entity's baseline.
void WriteDeltaFromBaseline(msg_t* msg, int number, size_t newSlot) {
    const svEntity_t& svEnt = sv.svEntities[static_cast<size_t>(number)];
    const entityState_t& newEnt = svs.snapshotEntities[newSlot];
    uint64_t newId = svs.snapshotEntityIds[newSlot];
    if (!svEnt.baselineContent || !newId) {
        // Forced, because the client must learn that the entity is in view even when its state
        // equals the baseline; an unforced delta of equal states would write nothing.
        MSG_WriteDeltaEntity(msg, &svEnt.baseline, &newEnt, true);
        return;
    }
    size_t e = static_cast<size_t>(number);
    EntityHistories& histories = Histories();
    WriteKeptDelta(msg, svEnt.baseline, svEnt.baselineContent, newEnt, newId, true,
                   histories.contents[e].fromBaseline, histories.fromBaselines[e]);
}

// The number in the record has to match its index: it is copied with the state into the snapshot
// ring, becomes part of the content number and steers the merge in WriteEntities. A wrong one
// would announce the entity under another's number.
void FixNumber(uint8_t* gent, int number, const char* message) {
    if (SV_ReadInt(gent, SGame::ENTITY_NUMBER_OFFSET) != number) {
        Log::Debug("%s", message);
        SV_WriteInt(gent, SGame::ENTITY_NUMBER_OFFSET, number);
    }
}

// The rules that do not depend on the view point: who an entity is for.
bool SentToViewer(const uint8_t* gent, int flags, int viewer) {
    if (flags & SVF_NOCLIENT) return false;
    // The two single-client bits exclude each other here: an entity that carries both goes to
    // nobody. With SVF_SINGLECLIENT alone just the named client gets it, with SVF_NOTSINGLECLIENT
    // alone just the named client does not.
    if (flags & SVF_SINGLECLIENT) {
        if (flags & SVF_NOTSINGLECLIENT) return false;
        if (SV_ReadInt(gent, ENT_SINGLECLIENT) != viewer) return false;
    } else if ((flags & SVF_NOTSINGLECLIENT) && SV_ReadInt(gent, ENT_SINGLECLIENT) == viewer) {
        return false;
    }
    if (flags & SVF_CLIENTMASK) {
        if (viewer < 0 || viewer >= MAX_CLIENTS) return false;
        // Two 32-bit words hold one bit per client. Viewer 40 is looked up in the high word at bit
        // 40 & 31 = 8. The range check before it is needed because the viewer number may be as
        // high as MAX_GENTITIES - 1.
        uint32_t mask = static_cast<uint32_t>(SV_ReadInt(gent, viewer < 32 ? ENT_LOWMASK : ENT_HIGHMASK));
        if (!(mask & (1u << (viewer & 31)))) return false;
    }
    return true;
}

// Decides by areas first, then by clusters. An entity can touch two areas, as a door does, and one
// of them connected to the view is enough. After that, one cluster whose bit is set in the view's
// visibility row makes it visible; an entity in no cluster is not.
bool ClusterVisible(const uint8_t* gent, const uint8_t* row, int viewArea) {
    int area1 = SV_ReadInt(gent, SGame::ENTITY_AREANUM_OFFSET), area2 = SV_ReadInt(gent, SGame::ENTITY_AREANUM2_OFFSET);
    if (!CM_AreaPairConnected(viewArea, area1) && !CM_AreaPairConnected(viewArea, area2)) return false;
    int numClusters = SV_ReadInt(gent, ENT_NUMCLUSTERS);
    int lastCluster = SV_ReadInt(gent, ENT_LASTCLUSTER);
    if (numClusters <= 0) return false;
    auto inRow = [&](int cluster) {
        // One bit per cluster: cluster 19 is bit 3 of byte 2. The range check keeps a number from
        // the module's record from reading outside the row.
        return cluster >= 0 && cluster < cm.numClusters && (row[cluster >> 3] & (1 << (cluster & 7)));
    };
    int stored = std::min(std::max(numClusters, 0), MAX_ENT_CLUSTERS);
    int i = 0;
    for (; i < stored; i++)
        if (inRow(SV_ReadInt(gent, ENT_CLUSTERS + 4 * i))) return true;
    // A non-zero last cluster means the list was too short for the entity. The rest is tested as a
    // range from the last stored number: with 40 stored last and a last cluster of 55, clusters 40
    // to 55 are tried, which may include some the entity does not touch.
    if (lastCluster) {
        int from = stored > 0 ? SV_ReadInt(gent, ENT_CLUSTERS + 4 * (stored - 1)) : 0;
        // The module's number is bounded by the map: no walk beyond it.
        int to = std::min(lastCluster, cm.numClusters - 1);
        for (int c = std::max(from, 0); c <= to; c++)
            if (inRow(c)) return true;
    }
    return false;
}

void AddEntitiesVisibleFromPoint(const vec3_t origin, clientSnapshot_t* frame, snapshotEntityNumbers_t* list,
                                 int viewer, const uint8_t* viewerEnt, int depth);

// Adds what a visible entity stands for, which need not be the entity itself. Both dummy kinds add
// other entities and return without adding themselves; the rest are added, and a portal then opens
// a second view.
void AddVisible(uint8_t* gent, int number, const vec3_t origin, clientSnapshot_t* frame, snapshotEntityNumbers_t* list,
                int viewer, const uint8_t* viewerEnt, int depth) {
    int flags = SV_ReadInt(gent, SGame::ENTITY_SVFLAGS_OFFSET);
    if (flags & SVF_VISDUMMY) {
        int other = SV_ReadInt(gent, ENT_OTHER);
        // The target number comes from the module's record, so it is checked before it is used as
        // an index.
        if (other < 0 || other >= sv.numEntities) return;
        uint8_t* target = SV_GentityNum(other);
        if (!target[SGame::ENTITY_LINKED_OFFSET]) return;
        SV_AppendSnapshotEntity(SV_SvEntityForGentity(target), target, list);
        return;
    }
    if (flags & SVF_VISDUMMY_MULTIPLE) {
        // The reverse of the single dummy: here the targets name the dummy in their ENT_OTHER
        // field, so the whole entity table has to be searched for them.
        for (int h = 0; h < sv.numEntities; h++) {
            uint8_t* ment = SV_GentityNum(h);
            if (ment == gent || !ment[SGame::ENTITY_LINKED_OFFSET]) continue;
            FixNumber(ment, h, "FIXING vis dummy multiple ment->S.NUMBER!!!");
            if (SV_ReadInt(ment, SGame::ENTITY_SVFLAGS_OFFSET) & SVF_NOCLIENT) continue;
            if (SV_ReadInt(ment, ENT_OTHER) != number) continue;
            SV_AppendSnapshotEntity(SV_SvEntityForGentity(ment), ment, list);
        }
        return;
    }
    SV_AppendSnapshotEntity(SV_SvEntityForGentity(gent), gent, list);
    if (flags & SVF_PORTAL) {
        // A range of zero means no limit. Otherwise the distance runs from the current view point,
        // which inside a nested view is the outer portal's exit and not the player, to the
        // portal's ENT_ORIGIN. The new view then starts at its ENT_ORIGIN2.
        int range = SV_ReadInt(gent, ENT_GENERIC1);
        vec3_t at, portal;
        ReadVec(gent, ENT_ORIGIN, at);
        ReadVec(gent, ENT_ORIGIN2, portal);
        if (!range || Distance(origin, at) <= range)
            AddEntitiesVisibleFromPoint(portal, frame, list, viewer, viewerEnt, depth + 1);
    }
}

// Adds what can be seen from one point to the shared list, calling itself for the viewer's own
// portal and, through AddVisible, for portals in sight. The views build one snapshot together:
// they share the list, the area bits in the frame and the snapshotCounter marks.
void AddEntitiesVisibleFromPoint(const vec3_t origin, clientSnapshot_t* frame, snapshotEntityNumbers_t* list,
                                 int viewer, const uint8_t* viewerEnt, int depth) {
    if (sv.state == SS_DEAD) return;
    int leaf = CM_PointLeafnum(origin);
    int viewArea = CM_LeafArea(leaf);
    int viewCluster = CM_LeafCluster(leaf);
    uint8_t areaBits[MAX_MAP_AREA_BYTES] = {};
    frame->areabytes = std::min(CM_WriteAreaBits(areaBits, viewArea), MAX_MAP_AREA_BYTES);
    // ORed rather than assigned, so that areas seen through a portal join those seen from the eye.
    // The frame's bits must therefore be zero before the first view and are inverted only after
    // the last.
    for (int i = 0; i < frame->areabytes; i++) frame->areabits[i] |= areaBits[i];
    const uint8_t* row = CM_ClusterPVS(viewCluster);

    // Stays the position of the viewer's entity in nested views too, so SVF_CLIENTS_IN_RANGE
    // measures from the player and not from a portal's exit.
    vec3_t viewerOrigin = {0, 0, 0};
    if (viewerEnt) {
        ReadVec(viewerEnt, ENT_ORIGIN, viewerOrigin);
        // Taken at depth 0 only. The nested call gets the same viewer entity with the same flag,
        // and would otherwise call itself without end.
        if (depth == 0 && (SV_ReadInt(viewerEnt, SGame::ENTITY_SVFLAGS_OFFSET) & SVF_SELF_PORTAL)) {
            vec3_t portal;
            ReadVec(viewerEnt, ENT_ORIGIN2, portal);
            AddEntitiesVisibleFromPoint(portal, frame, list, viewer, viewerEnt, depth + 1);
        }
    }

    for (int e = 0; e < sv.numEntities; e++) {
        uint8_t* gent = SV_GentityNum(e);
        if (!gent[SGame::ENTITY_LINKED_OFFSET]) continue;
        FixNumber(gent, e, "FIXING ENT->S.NUMBER!!!");
        int flags = SV_ReadInt(gent, SGame::ENTITY_SVFLAGS_OFFSET);
        if (!SentToViewer(gent, flags, viewer)) continue;
        // A mark equal to the current counter means the entity was already dealt with for this
        // snapshot, by another view or, for the viewer's own entity, by BuildClientSnapshot.
        if (sv.svEntities[e].snapshotCounter == sv.snapshotCounter) continue;
        bool visible = false;
        if (flags & SVF_BROADCAST) {
            visible = true;
        } else {
            // Being in range is sufficient but not required: an entity too far away still gets the
            // cluster tests below.
            if (flags & SVF_CLIENTS_IN_RANGE) {
                vec3_t at;
                ReadVec(gent, ENT_ORIGIN, at);
                if (Distance(at, viewerOrigin) <= ReadFloat(gent, ENT_BROADCASTDIST)) visible = true;
            }
            // Judged by the single cluster of its origin instead of those its bounds touch. The
            // areas are not tested in this case, and a miss is final, with no fall back to
            // ClusterVisible.
            if (!visible && (flags & SVF_IGNOREBMODELEXTENTS)) {
                int cluster = SV_ReadInt(gent, ENT_ORIGINCLUSTER);
                if (!(cluster >= 0 && cluster < cm.numClusters && (row[cluster >> 3] & (1 << (cluster & 7)))))
                    continue;
                visible = true;
            }
            if (!visible) visible = ClusterVisible(gent, row, viewArea);
        }
        if (visible) AddVisible(gent, e, origin, frame, list, viewer, viewerEnt, depth);
    }
}

// Fills the frame that belongs to the next outgoing message. WriteSnapshotToClient and
// SV_SendMessageToClient find it by the same outSequence, so nothing may be transmitted in
// between.
void BuildClientSnapshot(client_t& cl) {
    // Raising the counter makes the marks of the previous snapshot stale at once, without a pass
    // over the entities to clear them.
    sv.snapshotCounter++;
    clientSnapshot_t* frame = &cl.frames[cl.netchan.outSequence & PACKET_MASK];
    std::memset(frame->areabits, 0, sizeof(frame->areabits));
    frame->areabytes = 0;
    frame->numEntities = 0;
    // Set before the early return so that a client without an entity, or a zombie, leaves behind a
    // valid frame with no entities.
    frame->firstEntity = svs.nextSnapshotEntities;
    if (!cl.gentity || cl.state == CS_ZOMBIE || !sv.gameClients) return;

    int num = SV_SlotNumber(cl);
    const uint8_t* player = SV_GameClientNum(num);
    std::memset(&frame->ps, 0, sizeof(frame->ps));
    // The module's player record may be larger or smaller than the frame's copy; the smaller size
    // is taken, and the zeroing before it covers what is left.
    std::memcpy(&frame->ps, player, static_cast<size_t>(std::min(sv.gameClientSize, MAX_PLAYERSTATE_SIZE)));
    // Read from the player record and not taken from the slot, since the two can differ. From here
    // on it selects the entity whose position, flags and client masks count.
    int viewer = SV_ReadInt(player, PS_CLIENTNUM_OFFSET);
    if (viewer < 0 || viewer >= MAX_GENTITIES) Sys::ThrowDropError("SV_SvEntityForGentity: bad gEnt");
    // Marked beforehand so that the scan skips the viewer's own entity: the client gets that one
    // through the player state instead.
    sv.svEntities[viewer].snapshotCounter = sv.snapshotCounter;
    const uint8_t* viewerEnt = SV_GentityNum(viewer);

    vec3_t origin;
    if (SV_ReadInt(viewerEnt, SGame::ENTITY_SVFLAGS_OFFSET) & SVF_SELF_PORTAL_EXCLUSIVE)
        ReadVec(viewerEnt, ENT_ORIGIN2, origin);
    else
        ReadVec(player, PS_ORIGIN, origin);
    origin[2] += static_cast<float>(SV_ReadInt(player, PS_VIEWHEIGHT));

    // Static and shared between calls, so it is emptied first. Building two snapshots at once
    // would mix their entities.
    static snapshotEntityNumbers_t list;
    list.numSnapshotEntities = 0;
    AddEntitiesVisibleFromPoint(origin, frame, &list, viewer, viewerEnt, 0);
    // Nested views add entities out of order, while WriteEntities merges two lists and depends on
    // rising numbers. Sorting also puts duplicates side by side, where one pass over neighbours
    // finds them.
    std::sort(list.snapshotEntities, list.snapshotEntities + list.numSnapshotEntities);
    for (int i = 1; i < list.numSnapshotEntities; i++)
        if (list.snapshotEntities[i] == list.snapshotEntities[i - 1])
            Sys::ThrowDropError("SV_QsortEntityNumbers: duplicated entity");
    // The views collected set bits for the areas they reach; the client is sent the opposite, a
    // set bit for an area that is hidden. Bytes past areabytes are inverted too but are not sent.
    for (uint8_t& b : frame->areabits) b = static_cast<uint8_t>(~b);

    // Read again here because this is the count at which the copying below really starts; the
    // frame's entities lie in consecutive ring slots from it.
    frame->firstEntity = svs.nextSnapshotEntities;
    for (int i = 0; i < list.numSnapshotEntities; i++) {
        const uint8_t* gent = SV_GentityNum(list.snapshotEntities[i]);
        const entityState_t& state = *SV_EntityState(const_cast<uint8_t*>(gent));
        size_t slot = RingIndex(svs.nextSnapshotEntities);
        svs.snapshotEntities[slot] = state;
        svs.snapshotEntityIds[slot] = SV_EntityContentNumber(state);
        svs.nextSnapshotEntities++;
        // Stops the server before the signed count can overflow, which would make RingIndex
        // produce slots outside the ring.
        if (svs.nextSnapshotEntities >= 0x7ffffffe) Sys::FatalError("svs.nextSnapshotEntities wrapped");
        frame->numEntities++;
    }
}

// Merges two lists sorted by entity number. With 2, 5, 9 in the old snapshot and 2, 7, 9 in the
// new, it writes a delta for 2, a removal for 5, 7 from its baseline and a delta for 9. Without an
// old snapshot the old list is empty and every entity comes from its baseline.
void WriteEntities(const clientSnapshot_t* from, const clientSnapshot_t* to, msg_t* msg) {
    int fromCount = from ? from->numEntities : 0;
    // Slots stepped through, not an index divided per entity: the divisions
    // were a tenth of a server frame.
    size_t oldSlot = from ? RingIndex(from->firstEntity) : 0;
    size_t newSlot = RingIndex(to->firstEntity);
    int oldIndex = 0, newIndex = 0;
    while (newIndex < to->numEntities || oldIndex < fromCount) {
        // 9999 lies above any entity number, so a list that has run out loses each comparison and
        // the other is drained.
        int newNum = newIndex < to->numEntities ? SlotEntityNumber(newSlot) : 9999;
        int oldNum = oldIndex < fromCount ? SlotEntityNumber(oldSlot) : 9999;
        if (newNum == oldNum) {
            WriteRingDelta(msg, oldSlot, newSlot);
            oldIndex++;
            oldSlot = NextSlot(oldSlot);
            newIndex++;
            newSlot = NextSlot(newSlot);
        } else if (newNum < oldNum) {
            WriteDeltaFromBaseline(msg, newNum, newSlot);
            newIndex++;
            newSlot = NextSlot(newSlot);
        } else {
            // A null new state is how a removal is written.
            MSG_WriteDeltaEntity(msg, &svs.snapshotEntities[oldSlot], nullptr, true);
            oldIndex++;
            oldSlot = NextSlot(oldSlot);
        }
    }
    // The highest entity number serves as the end mark of the list, so it is not available to a
    // real entity.
    MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
}

// Chooses the delta base, then writes the header, area bits, player state and entities in the
// order the client reads them. Without a usable base the delta distance is written as 0 and the
// snapshot is complete in itself.
void WriteSnapshotToClient(client_t& cl, msg_t* msg) {
    clientSnapshot_t* frame = &cl.frames[cl.netchan.outSequence & PACKET_MASK];
    const clientSnapshot_t* oldFrame = nullptr;
    int lastFrame = 0;
    if (cl.deltaMessage > 0 && cl.state == CS_ACTIVE) {
        // How many messages ago the base was sent: with outSequence at 120 and an acknowledge of
        // 117 it is 3. The client gets this distance, not the sequence number.
        int back = cl.netchan.outSequence - cl.deltaMessage;
        // An acknowledge ahead of what was sent names no frame of ours.
        if (back <= 0) {
            Log::Debug("%s^*: Delta request from a future packet.", cl.name);
        } else if (back > MAX_DELTA_BACK) {
            Log::Debug("%s^*: Delta request from out of date packet.", cl.name);
        } else {
            const clientSnapshot_t* base = &cl.frames[cl.deltaMessage & PACKET_MASK];
            // The frame may still be there while its entities are already overwritten. With a ring
            // of 1000 slots and a count of 5000, a base that starts at 4000 or below is refused.
            if (base->firstEntity <= svs.nextSnapshotEntities - svs.numSnapshotEntities) {
                Log::Debug("%s^*: Delta request from out of date entities.", cl.name);
            } else {
                oldFrame = base;
                lastFrame = back;
            }
        }
    }
    MSG_WriteByte(msg, svc_snapshot);
    MSG_WriteLong(msg, sv.time);
    MSG_WriteByte(msg, lastFrame);
    int flags = svs.snapFlagServerBit;
    if (cl.rateDelayed) flags |= SNAPFLAG_RATE_DELAYED;
    if (cl.state != CS_ACTIVE) flags |= SNAPFLAG_NOT_ACTIVE;
    MSG_WriteByte(msg, flags);
    MSG_WriteByte(msg, frame->areabytes);
    MSG_WriteData(msg, frame->areabits, frame->areabytes);
    // A size of zero means there is no field table to code the player state with, so that part is
    // left out.
    if (MSG_PlayerStateSize(PS_TABLE_SERVER) > 0)
        MSG_WriteDeltaPlayerstate(msg, PS_TABLE_SERVER, oldFrame ? &oldFrame->ps : nullptr, &frame->ps);
    MSG_WriteShort(msg, frame->numEntities);
    WriteEntities(oldFrame, frame, msg);
}

} // namespace

NetchanQueue& SV_ClientQueue(const client_t& cl) { return queues[static_cast<size_t>(SV_SlotNumber(cl))]; }

// How long a message of this size occupies the client's line, in milliseconds. A 500-byte message
// at a rate of 25000 gives (500000 + 48000) / 25000 = 21. Sizes above 1500 count as 1500, because
// larger messages leave in fragments that are paced one by one.
int SV_RateMsec(const client_t& cl, int messageSize) {
    int maxRate = Cvar_IntegerValue("sv_maxRate");
    if (maxRate != 0 && maxRate < 1000) {
        Cvar_SetString("sv_MaxRate", "1000");
        maxRate = 1000;
    }
    int rate = cl.rate;
    // While a download runs its own limit replaces the general one, so sv_maxRate has no say then.
    // A cap of 0 means the client's own rate stands.
    int cap = cl.downloadName[0] ? Cvar_IntegerValue("sv_dl_maxRate") : maxRate;
    if (cap > 0 && cap < rate) rate = cap;
    // A slot with no rate yet is paced like the slowest client.
    if (rate < 1) rate = 1000;
    return (std::min(messageSize, 1500) * 1000 + 48000) / rate;
}

// Repeats what the client has not acknowledged yet: with 10 acknowledged and 13 issued, commands
// 11, 12 and 13 go out again. Lost packets thus need no timer of their own, and the sequence
// number lets the receiver skip repeats.
void SV_UpdateServerCommandsToClient(client_t& cl, msg_t* msg) {
    for (int i = cl.reliableAcknowledge + 1; i <= cl.reliableSequence; i++) {
        MSG_WriteByte(msg, svc_serverCommand);
        MSG_WriteLong(msg, i);
        // The mask picks the slot in a circular buffer and requires MAX_RELIABLE_COMMANDS to be a
        // power of two.
        MSG_WriteString(msg, cl.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    cl.reliableSent = cl.reliableSequence;
}

void SV_SendMessageToClient(msg_t* msg, client_t& cl) {
    clientSnapshot_t& frame = cl.frames[cl.netchan.outSequence & PACKET_MASK];
    frame.messageSize = msg->length;
    frame.messageSent = svs.time;
    // Marks the frame as unanswered. SV_CalcPings skips frames whose value is not positive, so an
    // old acknowledge in a reused frame does not distort the ping.
    frame.messageAcked = -1;
    MSG_WriteByte(msg, svc_EOF);
    SV_ClientQueue(cl).Transmit(&cl.netchan, msg);

    if (cl.netchan.remote.type == NETADR_LOOPBACK ||
        (Cvar_IntegerValue("sv_lanForceRate") && Sys_IsLANAddress(cl.netchan.remote))) {
        // One millisecond in the past, so the client is due again at the next pass: no pacing for
        // local links.
        cl.nextSnapshotTime = svs.time - 1;
        return;
    }
    int m = SV_RateMsec(cl, msg->length);
    // During a download the next message follows as soon as the rate permits; neither the snapshot
    // interval nor the one-second floor below applies.
    if (cl.downloadName[0]) {
        cl.rateDelayed = true;
        cl.nextSnapshotTime = svs.time + m;
        return;
    }
    // The longer of the two waits wins. With a snapshot interval of 50, a cost of 21 gives 50 and
    // no delay flag, while a cost of 80 gives 80 and tells the client that its rate held the
    // snapshot back.
    if (m < cl.snapshotMsec) {
        cl.rateDelayed = false;
        cl.nextSnapshotTime = svs.time + cl.snapshotMsec;
    } else {
        cl.rateDelayed = true;
        cl.nextSnapshotTime = svs.time + m;
    }
    // A client that is not in the game yet gets at most one message a second.
    if (cl.state != CS_ACTIVE) cl.nextSnapshotTime = std::max(cl.nextSnapshotTime, svs.time + 1000);
}

// Sends the full starting state: pending commands, config strings and entity baselines. Later
// snapshots code entities new to the view against these baselines, so both sides must hold the
// same ones.
void SV_SendClientGameState(client_t& cl) {
    Log::Debug("SV_SendClientGameState() for %s", cl.name);
    Log::Debug("Going from CS_CONNECTED to CS_PRIMED for %s", cl.name);
    cl.state = CS_PRIMED;
    // Noted before the send, while outSequence still names the message that will carry this game
    // state.
    cl.gamestateMessageNum = cl.netchan.outSequence;
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    MSG_WriteLong(&msg, cl.lastClientCommand);
    SV_UpdateServerCommandsToClient(cl, &msg);
    MSG_WriteByte(&msg, svc_gamestate);
    MSG_WriteLong(&msg, cl.reliableSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        // Gaps are harmless, since the index travels with the string.
        if (sv.configstrings[i].empty()) continue;
        MSG_WriteByte(&msg, svc_configstring);
        MSG_WriteShort(&msg, i);
        MSG_WriteBigString(&msg, sv.configstrings[i].c_str());
    }
    entityState_t zero{};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        const entityState_t& base = sv.svEntities[i].baseline;
        // A baseline number of 0 means that none was set, so entity 0 is not sent one here.
        if (!base.number) continue;
        MSG_WriteByte(&msg, svc_baseline);
        MSG_WriteDeltaEntity(&msg, &zero, &base, true);
    }
    MSG_WriteByte(&msg, svc_EOF);
    MSG_WriteLong(&msg, SV_SlotNumber(cl));
    MSG_WriteLong(&msg, sv.checksumFeed);
    if (msg.overflowed) {
        Log::Warn("msg overflowed for %s", cl.name);
        // A cut-off game state would be useless to the client, so it is dropped and nothing is
        // sent.
        SV_DropLiveClient(cl, "Msg overflowed");
        return;
    }
    Log::Debug("Sending %i bytes in gamestate to client: %i", msg.length, SV_SlotNumber(cl));
    SV_SendMessageToClient(&msg, cl);
}

namespace {

void SendClientMessage(client_t& cl, bool snapshot) {
    if (snapshot) BuildClientSnapshot(cl);
    // A bot has no connection to write to, but its snapshot has been built by now, so its frame is
    // filled in.
    if (SV_IsActiveBot(cl)) return;
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    // Lets the writers run past the end and set the overflowed flag, which is tested once below
    // after everything has been written.
    msg.allowOverflow = true;
    MSG_WriteLong(&msg, cl.lastClientCommand);
    SV_UpdateServerCommandsToClient(cl, &msg);
    if (snapshot) {
        WriteSnapshotToClient(cl, &msg);
        int pad = Cvar_IntegerValue("sv_padPackets");
        for (int i = 0; i < pad; i++) MSG_WriteByte(&msg, svc_nop);
    }
    SV_WriteClientDownload(cl, &msg);
    if (msg.overflowed) {
        Log::Warn(snapshot ? "msg overflowed for %s" : "msg overflowed for %s\n", cl.name);
        SV_DropLiveClient(cl, "Msg overflowed");
        return;
    }
    SV_SendMessageToClient(&msg, cl);
    sv.bandwidth.frameTotal += msg.length;
    // bitsRequested counts what the writers asked for before compression; divided by 8 it compares
    // with the length in bytes.
    sv.bandwidth.uncompressedFrameTotal += msg.bitsRequested / 8;
}

} // namespace

// Clients between connecting and playing get the same message without a snapshot: commands and
// download data still have to reach them.
void SV_SendClientSnapshot(client_t& cl) { SendClientMessage(cl, cl.state == CS_ZOMBIE || cl.state == CS_ACTIVE); }

void SV_SendFinalCommands() {
    for (client_t& cl : svs.clients) {
        if (cl.state < CS_CONNECTED || cl.netchan.remote.type == NETADR_LOOPBACK || SV_IsActiveBot(cl)) continue;
        SendClientMessage(cl, false);
    }
}

// Empties what is waiting without regard to the clients' rates. It returns only when both the
// pending fragments and the queue are used up, so it blocks for as long as that takes.
void SV_SendAllFragments() {
    for (client_t& cl : svs.clients) {
        if (cl.state == CS_FREE || SV_IsActiveBot(cl)) continue;
        NetchanQueue& queue = SV_ClientQueue(cl);
        while (cl.netchan.pendingFragments || queue.Size() > 0) {
            if (cl.netchan.pendingFragments) Netchan_TransmitNextFragment(&cl.netchan);
            queue.Flush(&cl.netchan);
        }
    }
}

// One pacing pass over the clients. The result is the number of clients that were due, whether
// they got a new message or a fragment of an old one.
int SV_SendClientMessages() {
    int served = 0;
    for (client_t& cl : svs.clients) {
        if (cl.state == CS_FREE || SV_IsActiveBot(cl)) continue;
        if (svs.time < cl.nextSnapshotTime) continue;
        served++;
        // The rest of a fragmented message goes first and no new snapshot is built meanwhile. The
        // wait is worked out from what is left before this fragment is sent, as sending it moves
        // pendingStart.
        if (cl.netchan.pendingFragments) {
            cl.nextSnapshotTime = svs.time + SV_RateMsec(cl, cl.netchan.pendingLength - cl.netchan.pendingStart);
            Netchan_TransmitNextFragment(&cl.netchan);
            SV_ClientQueue(cl).Flush(&cl.netchan);
            continue;
        }
        SV_SendClientSnapshot(cl);
    }
    return served;
}

void SV_UpdateBandwidthStats(int served) {
    if (!Cvar_IntegerValue("sv_showAverageBPS") || served <= 0) return;
    bandwidthStats_t& b = sv.bandwidth;
    // Moves the oldest total to the back, where the current frame's total then overwrites it.
    std::rotate(b.window.begin(), b.window.begin() + 1, b.window.end());
    std::rotate(b.uncompressedWindow.begin(), b.uncompressedWindow.begin() + 1, b.uncompressedWindow.end());
    b.window.back() = b.frameTotal;
    b.uncompressedWindow.back() = b.uncompressedFrameTotal;
    // 64-bit sums: twenty frames of large totals stay exact.
    int64_t sum = 0, uncompressedSum = 0;
    for (int i = 0; i < BANDWIDTH_WINDOW; i++) {
        sum += b.window[static_cast<size_t>(i)];
        uncompressedSum += b.uncompressedWindow[static_cast<size_t>(i)];
    }
    b.highest = std::max(b.highest, b.frameTotal);
    b.uncompressedHighest = std::max(b.uncompressedHighest, b.uncompressedFrameTotal);
    // The window advances with each counted frame, but the figures are reported once per
    // BANDWIDTH_WINDOW of them, so the reported windows do not overlap.
    if (++b.steps < BANDWIDTH_WINDOW) return;
    b.steps = 0;
    // 0.05 is one twentieth and goes with a window of twenty frames; changing BANDWIDTH_WINDOW
    // requires changing it here as well.
    float average = static_cast<float>(sum) * 0.05f;
    float uncompressedAverage = static_cast<float>(uncompressedSum) * 0.05f;
    // No data sent in the window: no ratio to take.
    float ratio = uncompressedAverage > 0 ? (1 - average / uncompressedAverage) * 100 : 0;
    b.ratioSum += ratio;
    b.ratioCount++;
    Log::Debug("bpspc(%2.0f) bps(%2.0f) pk(%i) ubps(%2.0f) upk(%i) cr(%2.2f) acr(%2.2f)", average / served, average,
               b.highest, uncompressedAverage, b.uncompressedHighest, ratio, b.ratioSum / b.ratioCount);
}

// Averages the frame times in two stages: LOAD_SAMPLE_FRAMES frames make one sample, and the last
// LOAD_SAMPLES samples make the load. Between two samples the published load stays as it was.
void SV_UpdateServerLoad(int64_t frameMsec) {
    svs.frameTimeTotal += frameMsec;
    if (++svs.frameTimeCount < LOAD_SAMPLE_FRAMES) return;
    // The running count modulo LOAD_SAMPLES replaces the oldest sample once the array is full.
    svs.loadSamples[static_cast<size_t>(svs.loadSampleCount % LOAD_SAMPLES)] =
        static_cast<int>(svs.frameTimeTotal / LOAD_SAMPLE_FRAMES);
    svs.loadSampleCount++;
    svs.frameTimeTotal = 0;
    svs.frameTimeCount = 0;
    if (svs.loadSampleCount <= LOAD_SAMPLES) return;
    int64_t sum = 0;
    for (int sample : svs.loadSamples) sum += sample;
    // Both lower bounds guard divisions: sv_fps of 0 would divide by zero here, and one above 1000
    // would make the frame length 0.
    int fps = std::max(Cvar_IntegerValue("sv_fps"), 1);
    int frameLength = std::max(1000 / fps, 1);
    // Time used as a percentage of the time available: samples averaging 10 ms at sv_fps 20, a
    // frame of 50 ms, give a load of 20. Overlong frames push it above 100.
    svs.serverLoad = sum == 0 ? 0 : static_cast<int>(sum / LOAD_SAMPLES * 100 / frameLength);
}

// Averages the round trips of the acknowledged frames still held for the client. Trips of 50 and
// 70 ms give 60; with none acknowledged the ping is 999, which is also the upper limit.
void SV_CalcPings() {
    for (size_t i = 0; i < svs.clients.size(); i++) {
        client_t& cl = svs.clients[i];
        if (cl.state != CS_ACTIVE || !cl.gentity) {
            cl.ping = 999;
            continue;
        }
        if (SV_IsActiveBot(cl)) {
            cl.ping = 0;
            continue;
        }
        int total = 0, count = 0;
        for (const clientSnapshot_t& f : cl.frames) {
            if (f.messageAcked <= 0) continue;
            total += f.messageAcked - f.messageSent;
            count++;
        }
        cl.ping = count ? std::min(total / count, 999) : 999;
        // The module reads the ping from its own player record, so it is written back there. Bots
        // and clients not in the game leave this loop earlier and their records stay untouched.
        if (sv.gameClients) SV_WriteInt(SV_GameClientNum(static_cast<int>(i)), PS_PING, cl.ping);
    }
}

void SV_CheckTimeouts() {
    int dropPoint = svs.time - 1000 * Cvar_IntegerValue("sv_timeout");
    int zombiePoint = svs.time - 1000 * Cvar_IntegerValue("sv_zombietime");
    for (size_t i = 0; i < svs.clients.size(); i++) {
        client_t& cl = svs.clients[i];
        // Keeps a time ahead of the server clock, as after the clock was set back, from putting
        // off the time-out.
        if (cl.lastPacketTime > svs.time) cl.lastPacketTime = svs.time;
        if (SV_IsActiveBot(cl)) continue;
        // A dropped client holds its slot as a zombie for sv_zombietime seconds before the slot
        // can be used again.
        if (cl.state == CS_ZOMBIE && cl.lastPacketTime < zombiePoint) {
            Log::Debug("Going from CS_ZOMBIE to CS_FREE for client %d", static_cast<int>(i));
            cl.state = CS_FREE;
            continue;
        }
        if (cl.state >= CS_CONNECTED && cl.lastPacketTime < dropPoint) {
            // The silence has to be seen on six passes in a row, and one pass with recent contact
            // resets the count. A single long stall of the server therefore does not drop
            // everybody at once.
            if (++cl.timeoutCount > 5) {
                SV_DropClientSlot(cl, "timed out");
                // Frees the slot directly: a client that has been silent this long needs no zombie
                // period.
                cl.state = CS_FREE;
            }
        } else {
            cl.timeoutCount = 0;
        }
    }
}
