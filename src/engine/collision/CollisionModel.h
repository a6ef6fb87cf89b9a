// The server's collision model of the running map: loading from the packages
// and the point, leaf, cluster and area queries. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/BspFormat.h"
#include "common/Math.h"
#include "common/String.h"
#include "engine/collision/Limits.h"
#include "engine/collision/Patch.h"

namespace Log {
class Logger;
}

// Records that follow the map's own for the box model.
constexpr int BOX_BRUSHES = 1;
constexpr int BOX_SIDES = 6;
constexpr int BOX_LEAFS = 2;
constexpr int BOX_PLANES = 12;
constexpr int BOX_MODEL_HANDLE = 512;
constexpr int CAPSULE_MODEL_HANDLE = 513;

constexpr int CONTENTS_SOLID = 1;
constexpr int CONTENTS_BODY = 0x2000000;

struct cNode_t {
    plane_t* plane;
    int children[2]; // a node when 0 or more, else -1 - leaf
};

struct cLeaf_t {
    int cluster;
    int area;
    const int* leafBrushes;
    int numLeafBrushes;
    const int* leafSurfaces;
    int numLeafSurfaces;
};

struct cmodel_t {
    vec3_t mins, maxs;
    cLeaf_t leaf; // submodels only; the world goes through the tree
};

struct cBrushSide_t {
    plane_t* plane;
    int surfaceFlags;
};

struct cBrushEdge_t {
    vec3_t p0;
    vec3_t p1;
};

struct cBrush_t {
    int contents;
    vec3_t bounds[2];
    int numsides;
    cBrushSide_t* sides;
    int numEdges;
    cBrushEdge_t* edges;
};

struct cArea_t {
    int floodnum;
    int floodvalid;
};

struct cSurface_t {
    int type; // MST_PATCH or MST_TRIANGLE_SOUP
    int contents;
    int surfaceFlags;
    cFacetSet_t* sc;
};

struct clipMap_t {
    std::string name;

    int numShaders;
    dshader_t* shaders;

    int numBrushSides;
    cBrushSide_t* brushsides;

    int numPlanes;
    plane_t* planes;

    int numNodes;
    cNode_t* nodes;

    int numLeafs;
    cLeaf_t* leafs;

    int numLeafBrushes;
    int* leafbrushes;

    int numLeafSurfaces;
    int* leafsurfaces;

    int numSubModels;
    cmodel_t* cmodels;

    int numBrushes;
    cBrush_t* brushes;

    int numClusters;
    int clusterBytes;
    uint8_t* visibility;
    bool vised; // the map carried visibility data

    int numEntityChars;
    char* entityString;

    int numAreas;
    cArea_t* areas;
    int* areaPortals; // numAreas x numAreas open-portal counts

    int numSurfaces;
    cSurface_t** surfaces; // null for surfaces that are not collided

    int floodvalid;
    bool perPolyCollision;

    // Facet debug drawing; nothing in the engine selects one.
    const cFacetSet_t* debugFacetSet;
    const cFacet_t* debugFacet;
};

extern clipMap_t cm;
// Clip handles 512 and 513: one leaf listing the box brush.
extern cmodel_t box_model;
// Leaf searches by point since the counter was last cleared.
extern int c_pointcontents;

// The values of "cm_noCurves", "cm_noAreas" and "cm_forceTriangles", which the
// cvar layer copies in.
struct CollisionSettings {
    bool noCurves = false;
    bool noAreas = false;
    bool forceTriangles = false;
};
CollisionSettings& CM_GetSettings();

// "common.cm": the collision model's debug messages.
Log::Logger& CM_Logger();

// Loads "maps/<name>.bsp" from the loaded packages, replacing the previous
// map. Any fault of the file is a drop error naming it.
void CM_LoadMap(Str::StringRef name);
// The same from bytes already in memory; name is used in messages.
void CM_LoadMapFromMemory(Str::StringRef name, const std::string& bytes);
// Clears the record and the debug selection without freeing.
void CM_ClearMap();
// A zeroed block that lives until the next load. Out of memory is a drop.
void* CM_AllocZeroed(int size);
// Blocks allocated since the last load began.
int CM_NumAllocatedBlocks();

// Queries. Before any load they answer as for a map without nodes.
int CM_PointLeafIndex(const vec3_t p);
// 0 for a map without nodes.
int CM_PointLeafnum(const vec3_t p);
int CM_LeafCluster(int leafnum);
int CM_LeafArea(int leafnum);
// clusterBytes bytes: the row of the cluster, or the first row.
const uint8_t* CM_ClusterPVS(int cluster);
bool CM_AreaPairConnected(int area1, int area2);
// Sets the bits of the areas connected to area; returns the byte count.
int CM_WriteAreaBits(uint8_t* buffer, int area);
void CM_AdjustAreaPortalState(int area1, int area2, bool open);
void CM_RefloodAreas();
int CM_PointContents(const vec3_t p, int handle);
