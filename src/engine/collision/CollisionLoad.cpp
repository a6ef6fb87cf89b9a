// Building the collision model from a map file.
#include "engine/collision/CollisionModel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/collision/Winding.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/core/Parse.h"
#include "engine/filesystem/PakPath.h"

// Turns the bytes of a map file into the global collision model cm. LoadAll runs one loader per
// lump in dependency order, and the loaders check file counts and indexes before they become
// pointers into arrays built earlier. Data derived from several lumps follows: brush edges, a
// reusable box model placed in spare entries behind the map's own, and the flooded areas. The
// arrays come from CM_AllocZeroed, whose block list lets the next load, or a failed one, free the
// whole map at once. A bad map throws a drop error, on which CM_LoadMapFromMemory empties the
// model before passing the error on.
clipMap_t cm;
// Its leaf points into cm's leaf brush list, so it is valid only as long as the loaded map's
// blocks and is reset together with cm.
cmodel_t box_model;

namespace {

// Never destroyed: the loaded map stays in use until the process ends, and
// its blocks must stay reachable through this list until then.
std::vector<void*>& AllocatedBlocks() {
    // Created on the first call, so it does not depend on the order in which static objects are
    // initialised.
    static auto* blocks = new std::vector<void*>;
    return *blocks;
}

// Leaves the pointers in cm and box_model dangling, so both callers pair it with CM_ClearMap
// before anything reads the model again.
void FreeAllBlocks() {
    for (void* block : AllocatedBlocks()) free(block);
    AllocatedBlocks().clear();
}

// Loader state of one CM_LoadMap.
struct MapFile {
    std::string name;
    bspLump_t lumps[HEADER_LUMPS];
};

// Refuses counts whose arrays would not fit an int of bytes, the size type
// of CM_AllocZeroed.
template <typename T> T* AllocArray(int64_t count) {
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    // For a 4-byte type, 536870911 records pass and 536870912 are refused.
    if (count < 0 || count > std::numeric_limits<int>::max() / static_cast<int64_t>(sizeof(T)))
        Sys::ThrowDropError("CM_LoadMap: %s needs too large an array (%d records)", cm.name, count);
    // A count of zero still yields a valid pointer, because CM_AllocZeroed hands out at least one
    // byte.
    return static_cast<T*>(CM_AllocZeroed(static_cast<int>(count * static_cast<int64_t>(sizeof(T)))));
}

// 144 bytes of 72-byte records give 2, while 150 bytes throw. An empty lump gives 0, so loaders
// that need at least one record test for that themselves. The message is passed as the format
// string, so it must hold no percent directives.
int RecordCount(const bspLump_t& l, int recordSize, const char* funnyMessage) {
    if (l.length % recordSize) Sys::ThrowDropError(funnyMessage);
    return l.length / recordSize;
}

// Runs before the brush sides, brushes and surfaces, which copy the flags of the shader they name.
// A record is a 64-byte name followed by two ints.
void LoadShaders(const bspLump_t& l) {
    int count = RecordCount(l, 72, "CMod_LoadShaders: funny lump size");
    if (count < 1) Sys::ThrowDropError("Map with no shaders");
    cm.shaders = AllocArray<dshader_t>(count);
    cm.numShaders = count;
    for (int i = 0; i < count; i++) {
        const uint8_t* in = l.data + i * 72;
        memcpy(cm.shaders[i].shader, in, 64);
        cm.shaders[i].surfaceFlags = BspReadInt(in + 64);
        cm.shaders[i].contentFlags = BspReadInt(in + 68);
    }
}

// The values are stored unchecked, since the brushes and surfaces they number are not loaded yet;
// CheckLeafLists does that later. The extra entries stay zero and are not part of count: 40 bytes
// with extra 1 give a count of 10 and room for 11.
void LoadIntList(const bspLump_t& l, int*& out, int& count, int extra) {
    count = RecordCount(l, 4, "MOD_LoadBmodel: funny lump size");
    out = AllocArray<int>(static_cast<int64_t>(count) + extra);
    for (int i = 0; i < count; i++) out[i] = BspReadInt(l.data + i * 4);
}

// Needs both leaf lists in place, because each leaf's first index becomes a pointer into them. The
// areas and the visibility rows are sized from the highest numbers found here.
void LoadLeafs(const bspLump_t& l) {
    int count = RecordCount(l, 48, "MOD_LoadBmodel: funny lump size");
    if (count < 1) Sys::ThrowDropError("Map with no leafs");
    // The spare leafs behind the map's own are not counted in numLeafs.
    cm.leafs = AllocArray<cLeaf_t>(static_cast<int64_t>(count) + BOX_LEAFS);
    cm.numLeafs = count;

    // Kept in 64 bits because the area number has no upper check inside the loop: area 2147483647
    // gives a count of 2147483648, which the limit after the loop then refuses instead of
    // wrapping.
    int64_t numClusters = 0;
    int64_t numAreas = 0;
    for (int i = 0; i < count; i++) {
        const uint8_t* in = l.data + i * 48;
        cLeaf_t& out = cm.leafs[i];
        out.cluster = BspReadInt(in);
        out.area = BspReadInt(in + 4);
        int firstLeafSurface = BspReadInt(in + 32);
        out.numLeafSurfaces = BspReadInt(in + 36);
        int firstLeafBrush = BspReadInt(in + 40);
        out.numLeafBrushes = BspReadInt(in + 44);
        // Checked before the pointers below are formed, so a leaf can neither start nor end
        // outside the list.
        if (!BspRangeInside(firstLeafSurface, out.numLeafSurfaces, cm.numLeafSurfaces))
            Sys::ThrowDropError("CMod_LoadLeafs: leaf %i has bad leaf surfaces (%i + %i of %i)", i, firstLeafSurface,
                                out.numLeafSurfaces, cm.numLeafSurfaces);
        if (!BspRangeInside(firstLeafBrush, out.numLeafBrushes, cm.numLeafBrushes))
            Sys::ThrowDropError("CMod_LoadLeafs: leaf %i has bad leaf brushes (%i + %i of %i)", i, firstLeafBrush,
                                out.numLeafBrushes, cm.numLeafBrushes);
        // -1 marks no area (outside the world); anything below would index the area table.
        if (out.area < -1) Sys::ThrowDropError("CMod_LoadLeafs: leaf %i has bad area %i", i, out.area);
        // Every cluster holds a leaf, so a cluster number beyond the leaf count
        // only serves to inflate the visibility table.
        if (out.cluster >= count) Sys::ThrowDropError("CMod_LoadLeafs: leaf %i has bad cluster %i", i, out.cluster);
        out.leafSurfaces = cm.leafsurfaces + firstLeafSurface;
        out.leafBrushes = cm.leafbrushes + firstLeafBrush;
        // The count is the highest number plus one: leafs in clusters 0, 4 and -1 give 5, even
        // though 1 to 3 hold no leaf. A cluster of -1 leaves it unchanged.
        if (out.cluster >= numClusters) numClusters = static_cast<int64_t>(out.cluster) + 1;
        if (out.area >= numAreas) numAreas = static_cast<int64_t>(out.area) + 1;
    }

    // The snapshot's area mask must be able to name every area.
    if (numAreas > MAX_MAP_AREAS)
        Sys::ThrowDropError("CMod_LoadLeafs: %s has %d areas, more than the %i a snapshot can hold", cm.name, numAreas,
                            MAX_MAP_AREAS);
    // Provisional for maps with a visibility lump, whose own cluster count replaces it in
    // LoadVisibility.
    cm.numClusters = static_cast<int>(numClusters);
    cm.numAreas = static_cast<int>(numAreas);
    cm.areas = AllocArray<cArea_t>(numAreas);
    // A square table with one int for each ordered pair of areas, all starting at zero: 3 areas
    // take 9 ints.
    cm.areaPortals = AllocArray<int>(numAreas * numAreas);
}

// Runs before the brush sides and nodes, which keep pointers into this array. A record is a normal
// of three floats followed by the distance.
void LoadPlanes(const bspLump_t& l) {
    if (l.length % 16) Sys::ThrowDropError("MOD_LoadBmodel: funny lump size");
    if (l.length < 16) Sys::ThrowDropError("Map with no planes");
    int count = l.length / 16;
    // InitBoxModel builds the box's planes in the spare entries behind the map's own.
    cm.planes = AllocArray<plane_t>(static_cast<int64_t>(count) + BOX_PLANES);
    cm.numPlanes = count;
    for (int i = 0; i < count; i++) {
        const uint8_t* in = l.data + i * 16;
        plane_t& out = cm.planes[i];
        BspReadVec3(in, out.normal);
        out.dist = BspReadFloat(in + 12);
        // Axial types require an exact match with a positive unit axis. A normal of (-1, 0, 0), or
        // one that is off by a rounding error, stays non-axial and takes the general path.
        out.type = PLANE_NON_AXIAL;
        if (out.normal[0] == 1.0f && out.normal[1] == 0.0f && out.normal[2] == 0.0f) out.type = PLANE_X;
        if (out.normal[0] == 0.0f && out.normal[1] == 1.0f && out.normal[2] == 0.0f) out.type = PLANE_Y;
        if (out.normal[0] == 0.0f && out.normal[1] == 0.0f && out.normal[2] == 1.0f) out.type = PLANE_Z;
        // Derived from the normal, so it has to follow the reading of it and must be repeated if a
        // normal ever changes.
        PlaneSetSignBits(out);
    }
}

void LoadBrushSides(const bspLump_t& l) {
    int count = RecordCount(l, 8, "MOD_LoadBmodel: funny lump size");
    // The spare sides belong to the box brush and lie directly behind the map's own, where
    // InitBoxModel expects them.
    cm.brushsides = AllocArray<cBrushSide_t>(static_cast<int64_t>(count) + BOX_SIDES);
    cm.numBrushSides = count;
    for (int i = 0; i < count; i++) {
        const uint8_t* in = l.data + i * 8;
        int planeNum = BspReadInt(in);
        int shaderNum = BspReadInt(in + 4);
        if (planeNum < 0 || planeNum >= cm.numPlanes)
            Sys::ThrowDropError("CMod_LoadBrushSides: bad planeNum: %i", planeNum);
        if (shaderNum < 0 || shaderNum >= cm.numShaders)
            Sys::ThrowDropError("CMod_LoadBrushSides: bad shaderNum: %i", shaderNum);
        cm.brushsides[i].plane = &cm.planes[planeNum];
        // Copied from the shader, so a side carries its flags without a lookup; later changes to
        // the shader table would not reach it.
        cm.brushsides[i].surfaceFlags = cm.shaders[shaderNum].surfaceFlags;
    }
}

// Depends on the sides already pointing at their planes, since the bounds are read through them.
void LoadBrushes(const bspLump_t& l) {
    int count = RecordCount(l, 12, "MOD_LoadBmodel: funny lump size");
    // The spare brush at index numBrushes becomes the box brush.
    cm.brushes = AllocArray<cBrush_t>(static_cast<int64_t>(count) + BOX_BRUSHES);
    cm.numBrushes = count;
    for (int i = 0; i < count; i++) {
        const uint8_t* in = l.data + i * 12;
        cBrush_t& out = cm.brushes[i];
        int firstSide = BspReadInt(in);
        out.numsides = BspReadInt(in + 4);
        int shaderNum = BspReadInt(in + 8);
        if (!BspRangeInside(firstSide, out.numsides, cm.numBrushSides))
            Sys::ThrowDropError("CMod_LoadBrushes: brush %i has bad sides (%i + %i of %i)", i, firstSide, out.numsides,
                                cm.numBrushSides);
        // The bounds come from the six axial sides that every brush starts with.
        if (out.numsides < 6)
            Sys::ThrowDropError("CMod_LoadBrushes: brush %i has %i sides, fewer than its six axial ones", i,
                                out.numsides);
        out.sides = cm.brushsides + firstSide;
        if (shaderNum < 0 || shaderNum >= cm.numShaders)
            Sys::ThrowDropError("CMod_LoadBrushes: bad shaderNum: %i", shaderNum);
        out.contents = cm.shaders[shaderNum].contentFlags;
        // Relies on the side order -x, +x, -y, +y, -z, +z. A minimum side faces the negative axis,
        // so its distance has the opposite sign of the coordinate: normal (-1, 0, 0) with distance
        // 64 means a minimum x of -64.
        out.bounds[0][0] = -out.sides[0].plane->dist;
        out.bounds[1][0] = out.sides[1].plane->dist;
        out.bounds[0][1] = -out.sides[2].plane->dist;
        out.bounds[1][1] = out.sides[3].plane->dist;
        out.bounds[0][2] = -out.sides[4].plane->dist;
        out.bounds[1][2] = out.sides[5].plane->dist;
    }
}

// The surface count comes in as a parameter because cm.numSurfaces is not set until LoadSurfaces
// runs.
void LoadSubmodels(const bspLump_t& l, int64_t numSurfaces) {
    int count = RecordCount(l, 40, "CMod_LoadSubmodels: funny lump size");
    if (count < 1) Sys::ThrowDropError("Map with no models");
    cm.cmodels = AllocArray<cmodel_t>(count);
    cm.numSubModels = count;
    // Holds each brush number at its own index and is shared by all submodels, so nothing may
    // write to it after this loop.
    int* brushSequence = AllocArray<int>(cm.numBrushes);
    for (int k = 0; k < cm.numBrushes; k++) brushSequence[k] = k;
    int* surfaceSequence = AllocArray<int>(numSurfaces);
    for (int k = 0; k < numSurfaces; k++) surfaceSequence[k] = k;
    for (int i = 0; i < count; i++) {
        const uint8_t* in = l.data + i * 40;
        cmodel_t& out = cm.cmodels[i];
        BspReadVec3(in, out.mins);
        BspReadVec3(in + 12, out.maxs);
        for (int k = 0; k < 3; k++) {
            // The bounds grow by one unit on each side: -64 to 64 becomes -65 to 65.
            out.mins[k] -= 1.0f;
            out.maxs[k] += 1.0f;
        }
        int firstSurface = BspReadInt(in + 24);
        int numSurfacesOfModel = BspReadInt(in + 28);
        int firstBrush = BspReadInt(in + 32);
        int numBrushes = BspReadInt(in + 36);
        if (!BspRangeInside(firstBrush, numBrushes, cm.numBrushes))
            Sys::ThrowDropError("CMod_LoadSubmodels: model %i has bad brushes (%i + %i of %i)", i, firstBrush,
                                numBrushes, cm.numBrushes);
        if (!BspRangeInside(firstSurface, numSurfacesOfModel, numSurfaces))
            Sys::ThrowDropError("CMod_LoadSubmodels: model %i has bad surfaces (%i + %i of %d)", i, firstSurface,
                                numSurfacesOfModel, numSurfaces);
        // The world's ranges have been checked like the others, but its leaf stays zero and lists
        // nothing.
        if (i == 0) continue; // the world is searched through the tree

        // A submodel lists first, first + 1, ...: every such list is a slice
        // of the one sequence 0, 1, 2, ..., so overlapping ranges of many
        // models cost no memory of their own.
        out.leaf.leafBrushes = brushSequence + firstBrush;
        // With a first brush of 10 and a count of 3, the leaf's list reads 10, 11, 12.
        out.leaf.numLeafBrushes = numBrushes;
        out.leaf.leafSurfaces = surfaceSequence + firstSurface;
        out.leaf.numLeafSurfaces = numSurfacesOfModel;
    }
}

// The descent of CM_PointLeafIndex follows children until it reaches a leaf,
// so a cycle among the nodes reachable from node 0 would never end.
void CheckNodeTreeAcyclic() {
    // ON_PATH marks nodes between the root and the current one, DONE those whose whole subtree has
    // been walked. Telling them apart separates a loop from a node that merely has two parents.
    enum : uint8_t { UNSEEN, ON_PATH, DONE };
    std::vector<uint8_t> state(cm.numNodes, UNSEEN);
    struct Frame {
        int node;
        int child;
    };
    // An explicit stack keeps the depth of a map's tree from exhausting the call stack.
    std::vector<Frame> stack;
    stack.push_back({0, 0});
    state[0] = ON_PATH;
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Both children have been followed without meeting this node again, so it leaves the path.
        if (top.child == 2) {
            state[top.node] = DONE;
            stack.pop_back();
            continue;
        }
        // The child counter advances before anything is pushed, so the walk resumes with the
        // second child once the first subtree is finished.
        int next = cm.nodes[top.node].children[top.child++];
        // Negative children are leafs, where a descent ends.
        if (next < 0) continue;
        if (state[next] == ON_PATH) Sys::ThrowDropError("CMod_LoadNodes: node %i loops back to node %i", top.node, next);
        // A finished subtree holds no loop, and skipping it keeps the work proportional to the
        // number of nodes even when many nodes share children.
        if (state[next] == DONE) continue;
        state[next] = ON_PATH;
        // The push may move the stack's storage and invalidate top, so top must not be used after
        // it.
        stack.push_back({next, 0});
    }
}

// Runs after the planes and leafs, whose counts bound what a node may refer to.
void LoadNodes(const bspLump_t& l) {
    int count = RecordCount(l, 36, "MOD_LoadBmodel: funny lump size");
    if (count < 1) Sys::ThrowDropError("Map has no nodes");
    cm.nodes = AllocArray<cNode_t>(count);
    cm.numNodes = count;
    for (int i = 0; i < count; i++) {
        const uint8_t* in = l.data + i * 36;
        cNode_t& out = cm.nodes[i];
        int planeNum = BspReadInt(in);
        if (planeNum < 0 || planeNum >= cm.numPlanes)
            Sys::ThrowDropError("CMod_LoadNodes: node %i has bad planeNum %i", i, planeNum);
        out.plane = &cm.planes[planeNum];
        for (int k = 0; k < 2; k++) {
            int child = BspReadInt(in + 4 + 4 * k);
            // A child of zero or more is a node number; a negative one names leaf -1 - child, so
            // -1 is leaf 0 and -5 is leaf 4.
            bool valid = child >= 0 ? child < count : -1 - static_cast<int64_t>(child) < cm.numLeafs;
            if (!valid) Sys::ThrowDropError("CMod_LoadNodes: node %i has bad child %i", i, child);
            out.children[k] = child;
        }
    }
    // Has to wait until every child is range-checked, because the walk indexes its state table
    // with them.
    CheckNodeTreeAcyclic();
}

// Keeps the whole entity text but parses just the first entity, the worldspawn, for the settings
// that affect loading.
void LoadEntityString(const bspLump_t& l) {
    // The additional byte stays zero from the allocation and ends the string, as the lump itself
    // need not be terminated.
    cm.entityString = AllocArray<char>(static_cast<int64_t>(l.length) + 1);
    cm.numEntityChars = l.length;
    memcpy(cm.entityString, l.data, l.length);

    const char* p = cm.entityString;
    for (;;) {
        std::string key = COM_ParseExt(&p, true);
        // An empty key alone is not the end, since a quoted empty string also gives one; the end
        // is when the parser has cleared the pointer as well.
        if (key.empty() && !p) {
            Log::Warn("unexpected end of entities string while parsing worldspawn");
            break;
        }
        if (key == "{") continue;
        if (key == "}") break;
        std::string value = COM_ParseExt(&p, false);
        if (value.empty()) continue;
        if (Str::IsIEqual(key, "perPolyCollision") && Str::IsIEqual(value, "1")) {
            Log::Notice("map features per poly collision detection");
            // LoadSurfaces reads this flag, so the entity lump has to be loaded before the
            // surfaces.
            cm.perPolyCollision = true;
        } else if (Str::IsIEqual(key, "classname") && !Str::IsIEqual(value, "worldspawn")) {
            Log::Warn("expected worldspawn, found '%s'", value);
            break;
        }
    }
}

// Depends on LoadLeafs for the cluster count. Without a lump it builds a single row with every bit
// set, so that everything counts as visible.
void LoadVisibility(const bspLump_t& l) {
    if (!l.length) {
        // Rounds up to a multiple of 32: 32 clusters give 32 and 33 give 64. With no clusters it
        // is 0.
        cm.clusterBytes = (cm.numClusters + 31) & ~31;
        cm.visibility = AllocArray<uint8_t>(cm.clusterBytes);
        memset(cm.visibility, 0xFF, cm.clusterBytes);
        return;
    }
    if (l.length < 8) Sys::ThrowDropError("CMod_LoadVisibility: %s has a visibility lump of %i bytes", cm.name, l.length);
    cm.vised = true;
    // Widened to 64 bits so that the product of the two numbers in the check below cannot
    // overflow.
    int64_t numClusters = BspReadInt(l.data);
    int64_t clusterBytes = BspReadInt(l.data + 4);
    // The two ints in front are not part of the rows. For 100 clusters a row needs at least 13
    // bytes; with rows of 16 bytes the lump must hold 1600 bytes behind those ints.
    int64_t rowsLength = l.length - 8;
    // The queries hand out whole rows, and the first row to clusters outside;
    // each row must hold one bit per cluster.
    if (numClusters < 1 || clusterBytes < (numClusters + 7) / 8 || numClusters * clusterBytes > rowsLength)
        Sys::ThrowDropError("CMod_LoadVisibility: %s has %d clusters of %d bytes in %d bytes of rows", cm.name,
                            numClusters, clusterBytes, rowsLength);
    // The lump's count takes the place of the one derived from the leafs, so that it matches the
    // rows stored here.
    cm.numClusters = static_cast<int>(numClusters);
    cm.clusterBytes = static_cast<int>(clusterBytes);
    cm.visibility = AllocArray<uint8_t>(rowsLength);
    memcpy(cm.visibility, l.data + 8, rowsLength);
}

// Scratch for one surface's points and indexes.
vec3_t patchPoints[MAX_PATCH_VERTS];
// Entries beyond the current surface's count still hold points of earlier surfaces, so readers
// must go by the count passed along with the array.
vec3_t soupVerts[SHADER_MAX_VERTEXES];
int soupIndexes[SHADER_MAX_INDEXES];

// Builds collision shapes for patches, and for triangle soups when the map or a setting asks for
// them. Points and indexes are gathered in the scratch arrays and handed to the builders.
void LoadSurfaces(const bspLump_t& surfs, const bspLump_t& verts, const bspLump_t& indexLump) {
    int count = RecordCount(surfs, 104, "CMod_LoadSurfaces: funny lump size");
    int numVerts = RecordCount(verts, 44, "CMod_LoadSurfaces: funny lump size");
    int numIndexes = RecordCount(indexLump, 4, "CMod_LoadSurfaces: funny lump size");
    // A table of pointers indexed by surface number. Surfaces skipped below keep a null entry, so
    // the numbers in leafs and submodels still fit, and users of the table must expect nulls.
    cm.surfaces = AllocArray<cSurface_t*>(count);
    cm.numSurfaces = count;
    // Read once per load, so changing the setting has no effect on surfaces already built.
    bool collideSoups = cm.perPolyCollision || CM_GetSettings().forceTriangles;

    for (int i = 0; i < count; i++) {
        const uint8_t* in = surfs.data + i * 104;
        int shaderNum = BspReadInt(in);
        int type = BspReadInt(in + 8);
        int firstVert = BspReadInt(in + 12);
        int numSurfVerts = BspReadInt(in + 16);
        int firstIndex = BspReadInt(in + 20);
        int numSurfIndexes = BspReadInt(in + 24);
        int width = BspReadInt(in + 96);
        int height = BspReadInt(in + 100);
        if (type != MST_PATCH && !(type == MST_TRIANGLE_SOUP && collideSoups)) continue;
        if (shaderNum < 0 || shaderNum >= cm.numShaders)
            Sys::ThrowDropError("CMod_LoadSurfaces: bad shaderNum: %i", shaderNum);

        if (type == MST_PATCH) {
            // In 32 bits a size of 65536 by 65536 would wrap to 0 and pass the limit; in 64 bits
            // it is 4294967296 and is refused.
            int64_t points = static_cast<int64_t>(width) * height;
            if (points > MAX_PATCH_VERTS) Sys::ThrowDropError("CMod_LoadSurfaces: MAX_PATCH_VERTS");
            // Negative sizes copy nothing; the patch builder refuses them.
            if (width > 0 && height > 0) {
                // Two negative sizes also have a positive product, which is why the signs are
                // tested separately before this range is used.
                if (!BspRangeInside(firstVert, points, numVerts))
                    Sys::ThrowDropError("CMod_LoadSurfaces: surface %i has bad vertexes (%i + %d of %i)", i, firstVert,
                                        points, numVerts);
                for (int k = 0; k < points; k++) BspReadVec3(verts.data + (static_cast<int64_t>(firstVert) + k) * 44, patchPoints[k]);
            }
            cSurface_t* surface = static_cast<cSurface_t*>(CM_AllocZeroed(sizeof(cSurface_t)));
            surface->type = MST_PATCH;
            surface->contents = cm.shaders[shaderNum].contentFlags;
            surface->surfaceFlags = cm.shaders[shaderNum].surfaceFlags;
            surface->sc = CM_GeneratePatchFacets(width, height, patchPoints);
            cm.surfaces[i] = surface;
            continue;
        }

        // These limits are the sizes of the scratch arrays, so they must hold before the copying
        // loops run. Negative counts pass here, skip both loops and are refused by the minimum of
        // 3 below.
        if (numSurfVerts > SHADER_MAX_VERTEXES) Sys::ThrowDropError("CMod_LoadSurfaces: SHADER_MAX_VERTEXES");
        if (numSurfIndexes > SHADER_MAX_INDEXES) Sys::ThrowDropError("CMod_LoadSurfaces: SHADER_MAX_INDEXES");
        if (numSurfVerts > 0) {
            if (!BspRangeInside(firstVert, numSurfVerts, numVerts))
                Sys::ThrowDropError("CMod_LoadSurfaces: surface %i has bad vertexes (%i + %i of %i)", i, firstVert,
                                    numSurfVerts, numVerts);
            for (int k = 0; k < numSurfVerts; k++) BspReadVec3(verts.data + (static_cast<int64_t>(firstVert) + k) * 44, soupVerts[k]);
        }
        if (numSurfIndexes > 0) {
            if (!BspRangeInside(firstIndex, numSurfIndexes, numIndexes))
                Sys::ThrowDropError("CMod_LoadSurfaces: surface %i has bad indexes (%i + %i of %i)", i, firstIndex,
                                    numSurfIndexes, numIndexes);
            for (int k = 0; k < numSurfIndexes; k++) {
                // Indexes count from the surface's own first vertex, not from the start of the
                // vertex lump, so they are compared with the surface's vertex count.
                int index = BspReadInt(indexLump.data + (static_cast<int64_t>(firstIndex) + k) * 4);
                if (index < 0 || index >= numSurfVerts) Sys::ThrowDropError("CMod_LoadSurfaces: Bad index in trisoup surface");
                soupIndexes[k] = index;
            }
        }
        const vec3_t* vertexArray = numSurfVerts > 0 ? soupVerts : nullptr;
        const int* indexArray = numSurfIndexes > 0 ? soupIndexes : nullptr;
        if (numSurfVerts < 3 || numSurfIndexes < 3)
            Sys::ThrowDropError("CM_GenerateTriangleSoupCollide: bad parameters: (%i, %p, %i, %p)", numSurfVerts,
                                static_cast<const void*>(vertexArray), numSurfIndexes,
                                static_cast<const void*>(indexArray));
        cSurface_t* surface = static_cast<cSurface_t*>(CM_AllocZeroed(sizeof(cSurface_t)));
        surface->type = MST_TRIANGLE_SOUP;
        surface->contents = cm.shaders[shaderNum].contentFlags;
        surface->surfaceFlags = cm.shaders[shaderNum].surfaceFlags;
        surface->sc = CM_GenerateTriangleSoupCollide(numSurfVerts, vertexArray, numSurfIndexes, indexArray);
        cm.surfaces[i] = surface;
    }
}

// The leaf lists were read before the arrays they name.
void CheckLeafLists() {
    // The spare last entry is beyond the count and is not looked at; InitBoxModel fills it
    // afterwards.
    for (int i = 0; i < cm.numLeafBrushes; i++) {
        if (cm.leafbrushes[i] < 0 || cm.leafbrushes[i] >= cm.numBrushes)
            Sys::ThrowDropError("CMod_LoadLeafBrushes: bad brush number %i", cm.leafbrushes[i]);
    }
    for (int i = 0; i < cm.numLeafSurfaces; i++) {
        if (cm.leafsurfaces[i] < 0 || cm.leafsurfaces[i] >= cm.numSurfaces)
            Sys::ThrowDropError("CMod_LoadLeafSurfaces: bad surface number %i", cm.leafsurfaces[i]);
    }
}

// Compares each axis on its own with a tolerance of 0.1: (10, 0, 0) and (10.05, 0, 0) are the same
// point, while a difference of 0.2 on one axis makes them distinct.
bool SameEdgePoint(const vec3_t a, const vec3_t b) {
    for (int k = 0; k < 3; k++) {
        if (std::fabs(a[k] - b[k]) > 0.1f) return false;
    }
    return true;
}

// Recovers each brush's faces from its planes: a large polygon on a side's plane is clipped by the
// other sides until the face remains. Neighbouring faces share edges, so an edge already collected
// is skipped, whichever way it runs.
void BuildBrushEdges() {
    int64_t totalEdges = 0;
    std::vector<cBrushEdge_t> edges;
    for (int b = 0; b < cm.numBrushes; b++) {
        cBrush_t& brush = cm.brushes[b];
        if (brush.numsides <= 0) continue;

        std::unique_ptr<ScopedWinding[]> windings(new ScopedWinding[brush.numsides]);
        int64_t maxEdges = 0;
        for (int s = 0; s < brush.numsides; s++) {
            const plane_t* plane = brush.sides[s].plane;
            ScopedWinding& w = windings[s];
            w.Reset(BaseWindingForPlane(plane->normal, plane->dist));
            // Sides store plane pointers, so the difference from the start of the array gives back
            // the plane number.
            int planeNum = static_cast<int>(plane - cm.planes);
            // The polygon becomes null once it is clipped away entirely. Such a side has no face
            // and adds no edges.
            for (int o = 0; o < brush.numsides && w.w; o++) {
                const plane_t* other = brush.sides[o].plane;
                int otherNum = static_cast<int>(other - cm.planes);
                // Planes come in opposite pairs at an even number and the next odd one, so the
                // exclusive or with 1 finds the partner: 6 and 7 belong together. The partner is
                // parallel and has no edge to cut.
                if (s == o || otherNum == (planeNum ^ 1)) continue;
                vec3_t normal;
                VectorCopy(other->normal, normal);
                VectorNegate(normal);
                // Side normals point out of the brush, so the plane is flipped to keep the inner
                // part. For x = 64 with normal (1, 0, 0), the clip uses (-1, 0, 0) and -64, whose
                // front is x <= 64.
                ClipWinding(&w.w, normal, -other->dist, 0.0f);
            }
            if (w.w) maxEdges += w.w->numpoints;
        }

        // Reused from brush to brush to keep its capacity; the finished edges are copied into a
        // block of their own.
        edges.clear();
        for (int s = 0; s < brush.numsides; s++) {
            const winding_t* w = windings[s].w;
            if (!w) continue;
            for (int k = 0; k + 1 < w->numpoints; k++) {
                const float* p0 = w->p[k];
                const float* p1 = w->p[k + 1];
                bool known = false;
                for (const cBrushEdge_t& e : edges) {
                    if ((SameEdgePoint(e.p0, p0) && SameEdgePoint(e.p1, p1)) ||
                        (SameEdgePoint(e.p0, p1) && SameEdgePoint(e.p1, p0))) {
                        known = true;
                        break;
                    }
                }
                if (known) continue;
                if (static_cast<int64_t>(edges.size()) + 1 > maxEdges)
                    Sys::FatalError("Insufficient memory allocated for collision map edges");
                cBrushEdge_t e;
                VectorCopy(p0, e.p0);
                VectorCopy(p1, e.p1);
                edges.push_back(e);
            }
        }
        windings.reset();

        // A brush without edges keeps the null pointer from its zeroed record, so the count must
        // be tested before the list is read.
        brush.numEdges = static_cast<int>(edges.size());
        if (!edges.empty()) {
            brush.edges = AllocArray<cBrushEdge_t>(static_cast<int64_t>(edges.size()));
            memcpy(brush.edges, edges.data(), edges.size() * sizeof(cBrushEdge_t));
        }
        totalEdges += static_cast<int64_t>(edges.size());
    }
    // An edge is two points of three floats, 24 bytes.
    CM_Logger().Debug("Allocated %d bytes for %d collision map edges...", totalEdges * 24, totalEdges);
}

// Uses the entries just past each count without raising the counts, so loops over the map's own
// brushes, sides and planes do not meet the box. It therefore has to run after all those arrays
// are filled.
void InitBoxModel() {
    cBrush_t& box = cm.brushes[cm.numBrushes];
    box.numsides = BOX_SIDES;
    box.sides = cm.brushsides + cm.numBrushSides;
    box.contents = CONTENTS_BODY;
    // A box has 12 edges; their points stay zero here.
    box.edges = AllocArray<cBrushEdge_t>(12);
    box.numEdges = 12;

    // Takes the extra entry that LoadAll requested for this list, so the box leaf can name its
    // brush like any other leaf.
    cm.leafbrushes[cm.numLeafBrushes] = cm.numBrushes;
    box_model = cmodel_t();
    box_model.leaf.leafBrushes = cm.leafbrushes + cm.numLeafBrushes;
    box_model.leaf.numLeafBrushes = 1;

    for (int i = 0; i < 6; i++) {
        // Sides 0 and 1 belong to x, 2 and 3 to y, 4 and 5 to z.
        int axis = i >> 1;
        // Each side owns two opposite planes, twelve in all. Their distances are left at zero,
        // since the box has no size yet.
        plane_t& front = cm.planes[cm.numPlanes + i * 2];
        memset(&front, 0, sizeof(front));
        front.normal[axis] = 1.0f;
        front.type = static_cast<uint8_t>(axis);
        front.signbits = 0;
        plane_t& back = cm.planes[cm.numPlanes + i * 2 + 1];
        memset(&back, 0, sizeof(back));
        back.normal[axis] = -1.0f;
        // The negative axes get 3, 4 and 5 here, following 0, 1 and 2 of the positive ones.
        back.type = static_cast<uint8_t>(axis + 3);
        PlaneSetSignBits(back);

        cBrushSide_t& side = cm.brushsides[cm.numBrushSides + i];
        // Even sides take the positive plane of their pair and odd sides the negative one: sides
        // 0, 1, 2, 3 use planes 0, 3, 4, 7 of the box. The positive side thus comes first on each
        // axis, unlike in map brushes.
        side.plane = &cm.planes[cm.numPlanes + i * 2 + (i & 1)];
        side.surfaceFlags = 0;
    }
}

// The length is checked before the version or the lump table is read, so neither read can run past
// the end of a short file.
void ReadHeader(MapFile& map, const std::string& bytes) {
    if (bytes.size() < static_cast<size_t>(BSP_HEADER_SIZE))
        Sys::ThrowDropError("CM_LoadMap: %s is too short for a map header (%d bytes)", map.name,
                            static_cast<int64_t>(bytes.size()));
    const uint8_t* base = reinterpret_cast<const uint8_t*>(bytes.data());
    int version = BspReadInt(base + 4);
    if (version != BSP_VERSION_ET && version != BSP_VERSION_Q3)
        Sys::ThrowDropError("CM_LoadMap: %s has wrong version number (%i should be %i for ET or %i for Q3)", map.name,
                            version, BSP_VERSION_ET, BSP_VERSION_Q3);
    // The renderer alone reads fogs, lightmaps and the light grid.
    const uint32_t checked = ~((1u << LUMP_FOGS) | (1u << LUMP_LIGHTMAPS) | (1u << LUMP_LIGHTGRID));
    // Receive the position and length of the failing lump for the error message.
    int offset = 0, length = 0;
    int bad = BspReadLumps(base, static_cast<int64_t>(bytes.size()), checked, map.lumps, offset, length);
    if (bad >= 0)
        Sys::ThrowDropError("CM_LoadMap: lump %i of %s lies outside the file (%i + %i of %d bytes)", bad, map.name,
                            offset, length, static_cast<int64_t>(bytes.size()));
}

// The order matters: a loader may use just the counts and arrays set up by those before it. Moving
// one up would check its indexes against counts that are still zero.
void LoadAll(const std::string& bytes) {
    MapFile map;
    map.name = cm.name;
    ReadHeader(map, bytes);
    const bspLump_t* lumps = map.lumps;

    LoadShaders(lumps[LUMP_SHADERS]);
    // The one extra entry is for the box model's brush number.
    LoadIntList(lumps[LUMP_LEAFBRUSHES], cm.leafbrushes, cm.numLeafBrushes, 1);
    LoadIntList(lumps[LUMP_LEAFSURFACES], cm.leafsurfaces, cm.numLeafSurfaces, 0);
    LoadLeafs(lumps[LUMP_LEAFS]);
    LoadPlanes(lumps[LUMP_PLANES]);
    LoadBrushSides(lumps[LUMP_BRUSHSIDES]);
    LoadBrushes(lumps[LUMP_BRUSHES]);
    // The division ignores a partial record at the end; LoadSurfaces refuses such a lump later.
    LoadSubmodels(lumps[LUMP_MODELS], lumps[LUMP_SURFACES].length / 104);
    LoadNodes(lumps[LUMP_NODES]);
    LoadEntityString(lumps[LUMP_ENTITIES]);
    LoadVisibility(lumps[LUMP_VISIBILITY]);
    LoadSurfaces(lumps[LUMP_SURFACES], lumps[LUMP_DRAWVERTS], lumps[LUMP_DRAWINDEXES]);
    // Possible from here on, as both the brush and the surface counts are now known.
    CheckLeafLists();
    BuildBrushEdges();
    InitBoxModel();
    CM_RefloodAreas();
}

} // namespace

// A local static, so the cvar callbacks below find it constructed even if they run during static
// initialisation.
CollisionSettings& CM_GetSettings() {
    static CollisionSettings settings;
    return settings;
}

namespace {
// The settings mirror these cheat cvars, so the queries read a plain field.
Cvar::Callback<Cvar::Cvar<bool>> cm_noCurves("cm_noCurves", "something in cm about curves?", CVAR_CHEAT, false,
                                             [](bool value) { CM_GetSettings().noCurves = value; });
// Mirrored for the queries; nothing in the loading reads it.
Cvar::Callback<Cvar::Cvar<bool>> cm_noAreas("cm_noAreas", "Ignore the areas (ie make them all connected)",
                                            CVAR_CHEAT, false,
                                            [](bool value) { CM_GetSettings().noAreas = value; });
// LoadSurfaces reads this setting, so a new value shows at the next map load.
Cvar::Callback<Cvar::Cvar<bool>> cm_forceTriangles("cm_forceTriangles", "Convert all patches into triangles?",
                                                   CVAR_CHEAT | CVAR_ROM, false,
                                                   [](bool value) { CM_GetSettings().forceTriangles = value; });
} // namespace

Log::Logger& CM_Logger() {
    static Log::Logger logger("common.cm", "", Log::Level::WARNING);
    return logger;
}

namespace {
// Like every logger, created before start-up.
[[maybe_unused]] Log::Logger& registeredLogger = CM_Logger();
} // namespace

// Callers rely on the zeros for null pointers and unset counts. The list owns the block, so it
// must not be freed on its own, or FreeAllBlocks would free it a second time.
void* CM_AllocZeroed(int size) {
    void* block = calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
    if (!block) Sys::ThrowDropError("CM_AllocZeroed: out of memory for %i bytes", size);
    AllocatedBlocks().push_back(block);
    return block;
}

// Zero after a failed load has been cleaned up.
int CM_NumAllocatedBlocks() { return static_cast<int>(AllocatedBlocks().size()); }

// Resets the records but frees nothing: the blocks stay in the list until FreeAllBlocks runs.
void CM_ClearMap() {
    cm = clipMap_t();
    box_model = cmodel_t();
}

// The file is read before the current map is touched, so a missing file throws and leaves the
// loaded map as it was.
void CM_LoadMap(Str::StringRef name) {
    CM_Logger().Debug("CM_LoadMap(%s)", name);
    std::string path = "maps/" + name.str() + ".bsp";
    std::error_code err;
    std::string bytes = FS::PakPath::ReadFile(path, err);
    if (err) Sys::ThrowDropError("Could not load %s", path);
    CM_LoadMapFromMemory(name, bytes);
}

// The previous map is freed before the new one is parsed, so a failure here leaves no map at all,
// not the old one. What the model keeps is copied out of bytes, which need not outlive the call.
void CM_LoadMapFromMemory(Str::StringRef name, const std::string& bytes) {
    FreeAllBlocks();
    CM_ClearMap();
    // Set before parsing, because the loaders' error messages name the map through it.
    cm.name = name.str();
    try {
        LoadAll(bytes);
    } catch (const Sys::DropErr&) {
        // Half a map holds indexes that were never checked: leave an empty
        // record, which every query answers as a map without nodes, and free
        // its blocks now: nothing refers to them any more.
        CM_ClearMap();
        FreeAllBlocks();
        throw;
    }
}

