// Map (BSP) writing: the raw records of a map file written little-endian with
// a 17-lump header, and a builder for rooms of axial brushes, patches,
// triangle soups, areas and visibility rows with a kd-tree over them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Bsp {

using Vec3 = std::array<float, 3>;

constexpr int BSP_LUMPS = 17;
constexpr int32_t BSP_CONTENTS_SOLID = 1;
constexpr int32_t BSP_CONTENTS_WATER = 32;
constexpr int32_t BSP_CONTENTS_AREAPORTAL = 0x8000;
constexpr int32_t BSP_CONTENTS_PLAYERCLIP = 0x10000;

struct BspShader {
    std::string name;
    int32_t surfaceFlags = 0;
    int32_t contentFlags = 0;
};
struct BspPlane {
    Vec3 normal;
    float dist;
};
struct BspNode {
    int32_t planeNum;
    int32_t children[2];
    int32_t mins[3];
    int32_t maxs[3];
};
struct BspLeaf {
    int32_t cluster;
    int32_t area;
    int32_t mins[3];
    int32_t maxs[3];
    int32_t firstLeafSurface;
    int32_t numLeafSurfaces;
    int32_t firstLeafBrush;
    int32_t numLeafBrushes;
};
struct BspModel {
    Vec3 mins;
    Vec3 maxs;
    int32_t firstSurface;
    int32_t numSurfaces;
    int32_t firstBrush;
    int32_t numBrushes;
};
struct BspBrush {
    int32_t firstSide;
    int32_t numSides;
    int32_t shaderNum;
};
struct BspBrushSide {
    int32_t planeNum;
    int32_t shaderNum;
};
// 44 bytes on file.
struct BspVertex {
    Vec3 xyz;
    float st[2];
    float lightmap[2];
    Vec3 normal;
    uint8_t color[4];
};
enum BspSurfaceType : int32_t {
    BSP_MST_PLANAR = 1,
    BSP_MST_PATCH = 2,
    BSP_MST_TRIANGLE_SOUP = 3,
    BSP_MST_FLARE = 4,
    BSP_MST_FOLIAGE = 5
};
// Material flag of surfaces that are never drawn.
constexpr int32_t BSP_SURF_NODRAW = 0x80;
// A stored lightmap: 128 x 128 RGB.
constexpr int BSP_LIGHTMAP_SIZE = 128;
constexpr int BSP_LIGHTMAP_BYTES = BSP_LIGHTMAP_SIZE * BSP_LIGHTMAP_SIZE * 3;
// 104 bytes on file.
struct BspSurface {
    int32_t shaderNum = 0;
    int32_t fogNum = -1;
    int32_t surfaceType = BSP_MST_PLANAR;
    int32_t firstVert = 0;
    int32_t numVerts = 0;
    int32_t firstIndex = 0;
    int32_t numIndexes = 0;
    int32_t lightmapNum = -1;
    int32_t lightmapX = 0, lightmapY = 0, lightmapWidth = 0, lightmapHeight = 0;
    Vec3 lightmapOrigin = {0, 0, 0};
    Vec3 lightmapVecs[3] = {};
    int32_t patchWidth = 0;
    int32_t patchHeight = 0;
};

// Every record of a map file. Bytes() lays the lumps out in index order after
// the header, each at a 4-byte boundary.
struct BspFile {
    std::string ident = "IBSP";
    int32_t version = 46;
    std::string entities;
    std::vector<BspShader> shaders;
    std::vector<BspPlane> planes;
    std::vector<BspNode> nodes;
    std::vector<BspLeaf> leafs;
    std::vector<int32_t> leafSurfaces;
    std::vector<int32_t> leafBrushes;
    std::vector<BspModel> models;
    std::vector<BspBrush> brushes;
    std::vector<BspBrushSide> brushSides;
    std::vector<BspVertex> vertexes;
    std::vector<int32_t> indexes;
    std::string fogs;
    std::vector<BspSurface> surfaces;
    std::string lightmaps;
    std::string lightGrid;
    std::string visibility; // the whole lump, see VisibilityLump

    // Replaces a lump's content bytes (e.g. a planes lump of 15 bytes).
    std::map<int, std::string> rawLumps;
    // Header entries written in place of the real (offset, length).
    std::map<int, std::pair<int32_t, int32_t>> headerOverrides;

    std::string LumpBytes(int lump) const;
    std::string Bytes() const;
};

// A visibility lump: cluster count, bytes per row, then the rows as given.
std::string VisibilityLump(int32_t numClusters, int32_t bytesPerRow, const std::string& rows);
// One 72-byte fog record: material name, brush (-1: the whole world) and the
// side, counted from the brush's first, that shows the fog surface.
std::string FogRecord(const std::string& shader, int32_t brushNum, int32_t visibleSide);
// One 128 x 128 lightmap whose texel (x, y) is texel(x, y) as r, g, b.
std::string LightmapBytes(const std::function<std::array<uint8_t, 3>(int x, int y)>& texel);
// One 8-byte light grid point: ambient and directed colour, latitude, longitude.
std::string LightGridPoint(const std::array<uint8_t, 3>& ambient, const std::array<uint8_t, 3>& directed,
                           uint8_t latitude, uint8_t longitude);
// The point counts per axis of a light grid over a world box, as the renderer
// lays it: from the first multiple of the spacing at or above mins to the last
// at or below maxs.
std::array<int, 3> LightGridBounds(const Vec3& mins, const Vec3& maxs, const Vec3& spacing);

// Builds maps out of axial brushes and surfaces. Plane pairs: every plane is
// followed by its exact opposite, so plane n ^ 1 faces the other way.
class MapBuilder {
public:
    MapBuilder();

    BspFile file;

    int AddShader(const std::string& name, int32_t surfaceFlags, int32_t contentFlags);
    // The plane and its opposite; returns the first one's number. Shared by equal planes.
    int AddPlanePair(const Vec3& normal, float dist);
    // Sides -x, +x, -y, +y, -z, +z, then one side per extra plane (normal, dist).
    int AddBoxBrush(const Vec3& mins, const Vec3& maxs, int shader, const std::vector<BspPlane>& extraSides = {});
    // Control points row by row.
    int AddPatch(int shader, int width, int height, const std::vector<Vec3>& points);
    int AddTriangleSoup(int shader, const std::vector<Vec3>& points, const std::vector<int32_t>& indexes);
    // A drawn surface of the given type with full vertices (planar faces,
    // triangle soups, foliage). Faces take their plane normal from normal.
    int AddDrawSurface(BspSurfaceType type, int shader, const std::vector<BspVertex>& vertexes,
                       const std::vector<int32_t>& indexes, const Vec3& normal = {0, 0, 1}, int32_t lightmapNum = -1,
                       int32_t fogNum = -1);
    // A square planar face of two triangles: corner, two edge vectors, normal;
    // texture coordinates 0..1 over it, lightmap coordinates likewise.
    int AddQuadFace(int shader, const Vec3& corner, const Vec3& edgeU, const Vec3& edgeV, const Vec3& normal,
                    int32_t lightmapNum = -1, int32_t fogNum = -1);
    // A patch whose LoD box is given (patches of one box stitch together);
    // texture coordinates x / 128 and y / 128, lightmap coordinates 0..1 over
    // the box's x and y.
    int AddPatchWithLod(int shader, int width, int height, const std::vector<Vec3>& points, const Vec3& lodMins,
                        const Vec3& lodMaxs, int32_t lightmapNum = -1);
    int AddFlare(int shader, const Vec3& origin, const Vec3& color, const Vec3& normal);
    void AddFog(const std::string& shader, int32_t brushNum, int32_t visibleSide);
    void AddLightmap(const std::function<std::array<uint8_t, 3>(int x, int y)>& texel);
    // A light grid of one point record repeated over model 0's box.
    void AddUniformLightGrid(const Vec3& spacing, const std::string& point);
    int AddModel(const Vec3& mins, const Vec3& maxs, int firstSurface, int numSurfaces, int firstBrush, int numBrushes);

    struct TreeOptions {
        int maxBrushesPerLeaf = 2;
        int maxDepth = 32;
        // Brushes [0, numBrushes) go into the tree; -1: all of them.
        int numBrushes = -1;
        // Area of the leaf whose cell has this centre; -1 means outside the
        // world (the leaf then has no cluster either). Default: area 0.
        std::function<int(const Vec3& centre)> areaOf;
    };
    // A kd-tree over the box, split at brush faces until few brushes remain.
    // Leaves list the brushes and surfaces whose bounds touch their cell;
    // cluster numbers count the leaves inside the world.
    void BuildTree(const Vec3& mins, const Vec3& maxs, const TreeOptions& options);
    // Model 0 over every brush and surface added so far, bounds as given.
    void AddWorldModel(const Vec3& mins, const Vec3& maxs);

    int NumClusters() const { return numClusters_; }
    std::string Bytes(int32_t version = 46);

private:
    struct Box {
        Vec3 mins, maxs;
    };
    int BuildNode(const Box& cell, const std::vector<int>& brushes, const std::vector<int>& surfaces, int depth,
                  const TreeOptions& options);
    int AddLeaf(const Box& cell, const std::vector<int>& brushes, const std::vector<int>& surfaces,
                const TreeOptions& options);

    std::map<std::pair<Vec3, float>, int> planeIndex_;
    std::vector<Box> brushBounds_;
    std::vector<Box> surfaceBounds_;
    int numClusters_ = 0;
};

// Ready-made maps. Each has one shader "textures/solid" (content 1) as shader 0.
// A closed room: six walls of thickness 16 around the inside [-256, 256]^3,
// area 0 inside the outer walls, -1 outside; worldspawn entity first.
MapBuilder BoxRoomMap();
// BoxRoomMap with what content adds (shaders, brushes, surfaces, fogs)
// after the walls and before the tree is built over all of it.
MapBuilder BoxRoomMapWith(const std::function<void(MapBuilder&)>& content);
// Two rooms side by side (x < 0: area 0, x > 0: area 1) behind a wall at
// x in [-8, 8] with a doorway at |y| < 64, |z| < 64 filled by an area-portal
// brush (shader 1, content BSP_CONTENTS_AREAPORTAL). lit adds what
// LitRoomMap has for the renderer (shaders 2 to 4 "textures/wall",
// "textures/curve" and "textures/fog", the fog brush last).
MapBuilder TwoAreaMap(bool lit = false);
// A room for the renderer: BoxRoomMap with its six inner walls as lit quad
// faces (shader 1 "textures/wall", lightmap 0), one stored lightmap, a 3 x 3
// patch on the floor (shader 2 "textures/curve"), a fog volume brush (shader 3
// "textures/fog", the last brush) and a light grid of the default spacing.
MapBuilder LitRoomMap();
// LitRoomMap with what content adds after the fog brush, before the tree.
MapBuilder LitRoomMapWith(const std::function<void(MapBuilder&)>& content);
// BoxRoomMap with walls quad faces (shader 1, the given material, no
// contents) across the room one behind the other, facing -x, at x from -200
// to 0: from the eye at (-240, 0, 0) looking along +x each one fills a
// square view, and without vis data every one of them is in view.
MapBuilder LayeredWallsMap(int walls, const std::string& material = "textures/layer");
// Worldspawn text with the given key/value pairs after the classname.
std::string WorldspawnEntity(const std::vector<std::pair<std::string, std::string>>& keys = {});

} // namespace Bsp
