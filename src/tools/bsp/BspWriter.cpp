// Writes map files for the map-package tool, tests, fuzz seeds and benchmarks.
#include "tools/bsp/BspWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Bsp {

namespace {

// Writes the low byte first whatever the host's byte order: 258 becomes the bytes 2, 1, 0, 0. The
// copy into an unsigned value keeps the shifts well defined for negative numbers.
void PutInt(std::string& out, int32_t v) {
    uint32_t u;
    memcpy(&u, &v, sizeof(u));
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// Stores the bit pattern, not a converted number: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void PutFloat(std::string& out, float f) {
    int32_t v;
    memcpy(&v, &f, sizeof(v));
    PutInt(out, v);
}

void PutVec(std::string& out, const Vec3& v) {
    for (float f : v) PutFloat(out, f);
}

void PutInts(std::string& out, const int32_t* v, int n) {
    for (int i = 0; i < n; i++) PutInt(out, v[i]);
}

// The boxes are closed, so sharing just a face, edge or corner counts: [0, 8] and [8, 16] touch.
// The tree build relies on this to list a brush on both sides of a split that runs along its face.
bool Touches(const Vec3& amins, const Vec3& amaxs, const Vec3& bmins, const Vec3& bmaxs) {
    for (int k = 0; k < 3; k++) {
        if (amins[k] > bmaxs[k] || amaxs[k] < bmins[k]) return false;
    }
    return true;
}

} // namespace

// A raw lump replaces whatever the typed lists would give for that number. Otherwise records are
// written field by field, so neither struct padding nor host byte order reaches the file, and the
// order of the Put calls is the file layout. A number without a case gives an empty lump.
std::string BspFile::LumpBytes(int lump) const {
    auto raw = rawLumps.find(lump);
    if (raw != rawLumps.end()) return raw->second;
    std::string out;
    switch (lump) {
    case 0: return entities;
    case 1:
        for (const BspShader& s : shaders) {
            std::string name = s.name;
            // The name field is exactly 64 bytes: shorter names are filled with zeros, longer ones
            // are cut and then have no terminating zero. With the two flags a record takes 72
            // bytes.
            name.resize(64, '\0');
            out += name;
            PutInt(out, s.surfaceFlags);
            PutInt(out, s.contentFlags);
        }
        break;
    case 2:
        for (const BspPlane& p : planes) {
            PutVec(out, p.normal);
            PutFloat(out, p.dist);
        }
        break;
    case 3:
        for (const BspNode& n : nodes) {
            PutInt(out, n.planeNum);
            PutInts(out, n.children, 2);
            PutInts(out, n.mins, 3);
            PutInts(out, n.maxs, 3);
        }
        break;
    case 4:
        for (const BspLeaf& l : leafs) {
            PutInt(out, l.cluster);
            PutInt(out, l.area);
            PutInts(out, l.mins, 3);
            PutInts(out, l.maxs, 3);
            PutInt(out, l.firstLeafSurface);
            PutInt(out, l.numLeafSurfaces);
            PutInt(out, l.firstLeafBrush);
            PutInt(out, l.numLeafBrushes);
        }
        break;
    case 5: PutInts(out, leafSurfaces.data(), static_cast<int>(leafSurfaces.size())); break;
    case 6: PutInts(out, leafBrushes.data(), static_cast<int>(leafBrushes.size())); break;
    case 7:
        for (const BspModel& m : models) {
            PutVec(out, m.mins);
            PutVec(out, m.maxs);
            PutInt(out, m.firstSurface);
            PutInt(out, m.numSurfaces);
            PutInt(out, m.firstBrush);
            PutInt(out, m.numBrushes);
        }
        break;
    case 8:
        for (const BspBrush& b : brushes) {
            PutInt(out, b.firstSide);
            PutInt(out, b.numSides);
            PutInt(out, b.shaderNum);
        }
        break;
    case 9:
        for (const BspBrushSide& s : brushSides) {
            PutInt(out, s.planeNum);
            PutInt(out, s.shaderNum);
        }
        break;
    case 10:
        for (const BspVertex& v : vertexes) {
            PutVec(out, v.xyz);
            PutFloat(out, v.st[0]);
            PutFloat(out, v.st[1]);
            PutFloat(out, v.lightmap[0]);
            PutFloat(out, v.lightmap[1]);
            PutVec(out, v.normal);
            // The colour is four separate bytes, so it needs no byte-order handling. A vertex
            // record comes to 12 + 8 + 8 + 12 + 4 = 44 bytes.
            out.append(reinterpret_cast<const char*>(v.color), 4);
        }
        break;
    case 11: PutInts(out, indexes.data(), static_cast<int>(indexes.size())); break;
    case 12: return fogs;
    case 13:
        for (const BspSurface& s : surfaces) {
            PutInt(out, s.shaderNum);
            PutInt(out, s.fogNum);
            PutInt(out, s.surfaceType);
            PutInt(out, s.firstVert);
            PutInt(out, s.numVerts);
            PutInt(out, s.firstIndex);
            PutInt(out, s.numIndexes);
            PutInt(out, s.lightmapNum);
            PutInt(out, s.lightmapX);
            PutInt(out, s.lightmapY);
            PutInt(out, s.lightmapWidth);
            PutInt(out, s.lightmapHeight);
            PutVec(out, s.lightmapOrigin);
            for (const Vec3& v : s.lightmapVecs) PutVec(out, v);
            PutInt(out, s.patchWidth);
            PutInt(out, s.patchHeight);
        }
        break;
    case 14: return lightmaps;
    case 15: return lightGrid;
    case 16: return visibility;
    default: break;
    }
    return out;
}

// Builds header and body side by side: the header is ident, version and one offset and length pair
// for each lump, and its full size is known beforehand, so offsets can be counted from the start
// of the file. With 17 lumps the first one would start at 8 + 17 * 8 = 144.
std::string BspFile::Bytes() const {
    std::string header = ident;
    header.resize(4, '\0');
    PutInt(header, version);
    std::string body;
    size_t headerSize = 8 + BSP_LUMPS * 8;
    for (int i = 0; i < BSP_LUMPS; i++) {
        std::string lump = LumpBytes(i);
        while (body.size() % 4) body.push_back('\0');
        // The header size is a multiple of 8, so padding the body to 4 also aligns the offset in
        // the file. The padding belongs to no lump and is not counted in a length.
        int32_t offset = static_cast<int32_t>(headerSize + body.size());
        int32_t length = static_cast<int32_t>(lump.size());
        // An override changes just the numbers in the header. The lump's real bytes are still
        // written, and later offsets still follow the real body, so one entry can be made to lie
        // without moving the others.
        auto over = headerOverrides.find(i);
        if (over != headerOverrides.end()) {
            offset = over->second.first;
            length = over->second.second;
        }
        PutInt(header, offset);
        PutInt(header, length);
        body += lump;
    }
    return header + body;
}

// The rows are appended as given; nothing checks their size against the two numbers in front of
// them.
std::string VisibilityLump(int32_t numClusters, int32_t bytesPerRow, const std::string& rows) {
    std::string out;
    PutInt(out, numClusters);
    PutInt(out, bytesPerRow);
    return out + rows;
}

// The shader name fills 64 bytes as in the shader lump, so each record is 72 bytes and records can
// simply be joined.
std::string FogRecord(const std::string& shader, int32_t brushNum, int32_t visibleSide) {
    std::string out = shader;
    out.resize(64, '\0');
    PutInt(out, brushNum);
    PutInt(out, visibleSide);
    return out;
}

// Texels go row by row with x running fastest, three bytes each, so texel (x, y) starts at byte 3
// * (y * BSP_LIGHTMAP_SIZE + x).
std::string LightmapBytes(const std::function<std::array<uint8_t, 3>(int x, int y)>& texel) {
    std::string out;
    out.reserve(BSP_LIGHTMAP_BYTES);
    for (int y = 0; y < BSP_LIGHTMAP_SIZE; y++) {
        for (int x = 0; x < BSP_LIGHTMAP_SIZE; x++) {
            for (uint8_t c : texel(x, y)) out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// A point is eight bytes: ambient colour at 0, directed colour at 3, latitude at 6 and longitude
// at 7.
std::string LightGridPoint(const std::array<uint8_t, 3>& ambient, const std::array<uint8_t, 3>& directed,
                           uint8_t latitude, uint8_t longitude) {
    std::string out;
    for (uint8_t c : ambient) out.push_back(static_cast<char>(c));
    for (uint8_t c : directed) out.push_back(static_cast<char>(c));
    out.push_back(static_cast<char>(latitude));
    out.push_back(static_cast<char>(longitude));
    return out;
}

// Counts the grid points per axis. Points lie on multiples of the spacing and the box is rounded
// inwards: from -272 to 272 with spacing 64 the first is at -256 and the last at 256, so 512 / 64
// + 1 = 9. The spacing must not be zero.
std::array<int, 3> LightGridBounds(const Vec3& mins, const Vec3& maxs, const Vec3& spacing) {
    std::array<int, 3> bounds;
    for (int k = 0; k < 3; k++) {
        float origin = spacing[k] * std::ceil(mins[k] / spacing[k]);
        bounds[k] = static_cast<int>((spacing[k] * std::floor(maxs[k] / spacing[k]) - origin) / spacing[k] + 1);
    }
    return bounds;
}

MapBuilder::MapBuilder() {}

// Returns the index that brushes and surfaces store. Names are not compared, so adding one twice
// makes two entries.
int MapBuilder::AddShader(const std::string& name, int32_t surfaceFlags, int32_t contentFlags) {
    file.shaders.push_back({name, surfaceFlags, contentFlags});
    return static_cast<int>(file.shaders.size()) - 1;
}

// Planes are stored in pairs of opposites, and the returned index is the one whose normal points
// as asked. If (1, 0, 0) at 272 is new and gets index 0, then (-1, 0, 0) at -272 gives 1 without
// adding anything. Planes are shared only on an exact match of the floats.
int MapBuilder::AddPlanePair(const Vec3& normal, float dist) {
    auto key = std::make_pair(normal, dist);
    auto found = planeIndex_.find(key);
    if (found != planeIndex_.end()) return found->second;
    int n = static_cast<int>(file.planes.size());
    file.planes.push_back({normal, dist});
    file.planes.push_back({{-normal[0], -normal[1], -normal[2]}, -dist});
    planeIndex_[key] = n;
    planeIndex_[std::make_pair(Vec3{-normal[0], -normal[1], -normal[2]}, -dist)] = n + 1;
    return n;
}

// The sides are stored as -x, +x, -y, +y, -z, +z and then the extra ones; code that names a side
// by number depends on that order. The recorded bounds stay those of the box, which still enclose
// the brush because a further side can only cut some of it away.
int MapBuilder::AddBoxBrush(const Vec3& mins, const Vec3& maxs, int shader, const std::vector<BspPlane>& extraSides) {
    BspBrush brush;
    brush.firstSide = static_cast<int32_t>(file.brushSides.size());
    brush.shaderNum = shader;
    for (int axis = 0; axis < 3; axis++) {
        Vec3 n = {0, 0, 0};
        n[axis] = -1;
        // Normals point out of the brush, so the distance of a low face is negated: a box from
        // -272 to -256 gets (-1, 0, 0) at 272 and (1, 0, 0) at -256.
        file.brushSides.push_back({AddPlanePair(n, -mins[axis]), shader});
        n[axis] = 1;
        file.brushSides.push_back({AddPlanePair(n, maxs[axis]), shader});
    }
    for (const BspPlane& p : extraSides) file.brushSides.push_back({AddPlanePair(p.normal, p.dist), shader});
    brush.numSides = static_cast<int32_t>(file.brushSides.size()) - brush.firstSide;
    file.brushes.push_back(brush);
    // Must grow together with file.brushes, since the tree build looks bounds up by brush index.
    brushBounds_.push_back({mins, maxs});
    return static_cast<int>(file.brushes.size()) - 1;
}

// The vertex count comes from points and is not compared with width times height, so the caller
// must pass a matching grid. Each vertex gets an upward normal, whatever the patch's shape.
int MapBuilder::AddPatch(int shader, int width, int height, const std::vector<Vec3>& points) {
    BspSurface s;
    s.shaderNum = shader;
    s.surfaceType = BSP_MST_PATCH;
    s.firstVert = static_cast<int32_t>(file.vertexes.size());
    s.numVerts = static_cast<int32_t>(points.size());
    s.patchWidth = width;
    s.patchHeight = height;
    // Starts inside out so that the first point sets both corners. Without points it stays that
    // way, touches no cell, and the surface ends up in no leaf.
    Box bounds = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    for (const Vec3& p : points) {
        BspVertex v = {};
        v.xyz = p;
        v.normal = {0, 0, 1};
        file.vertexes.push_back(v);
        for (int k = 0; k < 3; k++) {
            bounds.mins[k] = std::min(bounds.mins[k], p[k]);
            bounds.maxs[k] = std::max(bounds.maxs[k], p[k]);
        }
    }
    file.surfaces.push_back(s);
    surfaceBounds_.push_back(bounds);
    return static_cast<int>(file.surfaces.size()) - 1;
}

// Lets AddPatch store the vertices and bounds, then turns the new surface into a triangle soup.
// The indexes are stored unchanged and count from the surface's own first vertex, not from the
// start of the vertex list.
int MapBuilder::AddTriangleSoup(int shader, const std::vector<Vec3>& points, const std::vector<int32_t>& indexes) {
    int n = AddPatch(shader, 0, 0, points);
    BspSurface& s = file.surfaces[n];
    s.surfaceType = BSP_MST_TRIANGLE_SOUP;
    s.firstIndex = static_cast<int32_t>(file.indexes.size());
    s.numIndexes = static_cast<int32_t>(indexes.size());
    file.indexes.insert(file.indexes.end(), indexes.begin(), indexes.end());
    return n;
}

// The first vertex and index are taken from the list sizes before anything is appended, so the
// indexes passed in stay relative to this surface. The normal goes into the third lightmap vector.
int MapBuilder::AddDrawSurface(BspSurfaceType type, int shader, const std::vector<BspVertex>& vertexes,
                               const std::vector<int32_t>& indexes, const Vec3& normal, int32_t lightmapNum,
                               int32_t fogNum) {
    BspSurface s;
    s.shaderNum = shader;
    s.fogNum = fogNum;
    s.surfaceType = type;
    s.firstVert = static_cast<int32_t>(file.vertexes.size());
    s.numVerts = static_cast<int32_t>(vertexes.size());
    s.firstIndex = static_cast<int32_t>(file.indexes.size());
    s.numIndexes = static_cast<int32_t>(indexes.size());
    s.lightmapNum = lightmapNum;
    s.lightmapVecs[2] = normal;
    Box bounds = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    for (const BspVertex& v : vertexes) {
        for (int k = 0; k < 3; k++) {
            bounds.mins[k] = std::min(bounds.mins[k], v.xyz[k]);
            bounds.maxs[k] = std::max(bounds.maxs[k], v.xyz[k]);
        }
    }
    file.vertexes.insert(file.vertexes.end(), vertexes.begin(), vertexes.end());
    file.indexes.insert(file.indexes.end(), indexes.begin(), indexes.end());
    file.surfaces.push_back(s);
    surfaceBounds_.push_back(bounds);
    return static_cast<int>(file.surfaces.size()) - 1;
}

// The corners are numbered 0 at corner, 1 along edgeU, 2 along edgeV and 3 at both. The triangles
// 0 2 1 and 1 2 3 run clockwise seen from the side the normal points to, provided edgeU x edgeV
// points along the normal; swapping the edges turns the face round.
int MapBuilder::AddQuadFace(int shader, const Vec3& corner, const Vec3& edgeU, const Vec3& edgeV, const Vec3& normal,
                            int32_t lightmapNum, int32_t fogNum) {
    std::vector<BspVertex> verts;
    for (int j = 0; j < 2; j++) {
        for (int i = 0; i < 2; i++) {
            BspVertex v = {};
            for (int k = 0; k < 3; k++) v.xyz[k] = corner[k] + edgeU[k] * i + edgeV[k] * j;
            v.st[0] = v.lightmap[0] = static_cast<float>(i);
            v.st[1] = v.lightmap[1] = static_cast<float>(j);
            v.normal = normal;
            for (uint8_t& c : v.color) c = 255;
            verts.push_back(v);
        }
    }
    return AddDrawSurface(BSP_MST_PLANAR, shader, verts, {0, 2, 1, 1, 2, 3}, normal, lightmapNum, fogNum);
}

int MapBuilder::AddPatchWithLod(int shader, int width, int height, const std::vector<Vec3>& points,
                                const Vec3& lodMins, const Vec3& lodMaxs, int32_t lightmapNum) {
    int n = AddPatch(shader, width, height, points);
    BspSurface& s = file.surfaces[n];
    // Textured along the floor and lit from its lightmap: without coordinates
    // the whole patch shows one texel of each.
    for (int i = 0; i < s.numVerts; i++) {
        BspVertex& v = file.vertexes[static_cast<size_t>(s.firstVert) + i];
        for (int k = 0; k < 2; k++) {
            // The lightmap coordinate is the position within the given box, and a flat box gives 0
            // instead of a division by zero. For x from -64 to 64 in a box of that width, st runs
            // from -0.5 to 0.5 and the lightmap from 0 to 1.
            float extent = lodMaxs[k] - lodMins[k];
            v.st[k] = v.xyz[k] / 128;
            v.lightmap[k] = extent > 0 ? (v.xyz[k] - lodMins[k]) / extent : 0;
        }
    }
    // A patch keeps its level-of-detail box in the first two lightmap vectors. The bounds used for
    // the tree remain those of the control points.
    s.lightmapVecs[0] = lodMins;
    s.lightmapVecs[1] = lodMaxs;
    s.lightmapNum = lightmapNum;
    return n;
}

// A flare has no vertices: position, colour and normal travel in the lightmap fields. Its bounds
// are a single point, so it goes to the leaf around that point, or to several if the point lies on
// their border.
int MapBuilder::AddFlare(int shader, const Vec3& origin, const Vec3& color, const Vec3& normal) {
    BspSurface s;
    s.shaderNum = shader;
    s.surfaceType = BSP_MST_FLARE;
    s.lightmapOrigin = origin;
    s.lightmapVecs[0] = color;
    s.lightmapVecs[2] = normal;
    file.surfaces.push_back(s);
    surfaceBounds_.push_back({origin, origin});
    return static_cast<int>(file.surfaces.size()) - 1;
}

// Records are joined in call order, so the first call makes fog 0, the next fog 1.
void MapBuilder::AddFog(const std::string& shader, int32_t brushNum, int32_t visibleSide) {
    file.fogs += FogRecord(shader, brushNum, visibleSide);
}

// Lightmaps are numbered from 0 in call order; that is the number surfaces give as lightmapNum.
void MapBuilder::AddLightmap(const std::function<std::array<uint8_t, 3>(int x, int y)>& texel) {
    file.lightmaps += LightmapBytes(texel);
}

// Needs model 0, so AddWorldModel has to come first; without a model the lookup throws. Replaces
// an earlier grid. A world from -272 to 272 with spacing 64, 64, 128 takes 9 * 9 * 5 = 405 copies
// of the point.
void MapBuilder::AddUniformLightGrid(const Vec3& spacing, const std::string& point) {
    const BspModel& world = file.models.at(0);
    std::array<int, 3> bounds = LightGridBounds(world.mins, world.maxs, spacing);
    file.lightGrid.clear();
    for (int i = 0; i < bounds[0] * bounds[1] * bounds[2]; i++) file.lightGrid += point;
}

int MapBuilder::AddModel(const Vec3& mins, const Vec3& maxs, int firstSurface, int numSurfaces, int firstBrush,
                         int numBrushes) {
    file.models.push_back({mins, maxs, firstSurface, numSurfaces, firstBrush, numBrushes});
    return static_cast<int>(file.models.size()) - 1;
}

// The world claims the surfaces and brushes present at this moment, so it belongs after the
// content. Going in at the front makes it model 0 and moves up by one the indexes AddModel
// returned earlier.
void MapBuilder::AddWorldModel(const Vec3& mins, const Vec3& maxs) {
    BspModel world = {mins, maxs, 0, static_cast<int32_t>(file.surfaces.size()), 0,
                      static_cast<int32_t>(file.brushes.size())};
    file.models.insert(file.models.begin(), world);
}

// Writes one leaf and returns its child number, which is negative so that it cannot be mistaken
// for a node index: leaf 0 is -1, leaf 2 is -3. A leaf with area -1 gets cluster -1; the others
// each take the next cluster number.
int MapBuilder::AddLeaf(const Box& cell, const std::vector<int>& brushes, const std::vector<int>& surfaces,
                        const TreeOptions& options) {
    BspLeaf leaf = {};
    Vec3 centre;
    for (int k = 0; k < 3; k++) {
        centre[k] = (cell.mins[k] + cell.maxs[k]) * 0.5f;
        // Leaf boxes are whole numbers, so they are rounded outwards to enclose the cell.
        leaf.mins[k] = static_cast<int32_t>(std::floor(cell.mins[k]));
        leaf.maxs[k] = static_cast<int32_t>(std::ceil(cell.maxs[k]));
    }
    leaf.area = options.areaOf ? options.areaOf(centre) : 0;
    leaf.cluster = leaf.area == -1 ? -1 : numClusters_++;
    leaf.firstLeafBrush = static_cast<int32_t>(file.leafBrushes.size());
    for (int b : brushes) file.leafBrushes.push_back(b);
    leaf.numLeafBrushes = static_cast<int32_t>(brushes.size());
    leaf.firstLeafSurface = static_cast<int32_t>(file.leafSurfaces.size());
    // The tree's build kept only the surfaces that touch this cell.
    for (int s : surfaces) file.leafSurfaces.push_back(static_cast<int32_t>(s));
    leaf.numLeafSurfaces = static_cast<int32_t>(file.leafSurfaces.size()) - leaf.firstLeafSurface;
    file.leafs.push_back(leaf);
    return -static_cast<int>(file.leafs.size()); // -1 - index
}

// Splits the cell at brush faces until few enough brushes are left, the depth limit is reached or
// no face cuts the cell. Returns a node index from 0 upwards or AddLeaf's negative number. A
// chosen face becomes the border of both halves and cannot be chosen there again, so the recursion
// ends even without the depth limit.
int MapBuilder::BuildNode(const Box& cell, const std::vector<int>& brushes, const std::vector<int>& surfaces, int depth,
                          const TreeOptions& options) {
    if (static_cast<int>(brushes.size()) <= options.maxBrushesPerLeaf || depth >= options.maxDepth)
        return AddLeaf(cell, brushes, surfaces, options);

    // The brush face nearest the middle of the cell's longest axis that still cuts it.
    int bestAxis = -1;
    float bestSplit = 0, bestScore = 0;
    for (int axis = 0; axis < 3; axis++) {
        float mid = (cell.mins[axis] + cell.maxs[axis]) * 0.5f;
        float extent = cell.maxs[axis] - cell.mins[axis];
        for (int b : brushes) {
            for (float c : {brushBounds_[b].mins[axis], brushBounds_[b].maxs[axis]}) {
                // A face on the border would leave one half empty and the other unchanged.
                if (c <= cell.mins[axis] || c >= cell.maxs[axis]) continue;
                // Longer axes and more central faces score higher; on a tie the first one found
                // stays. In the plain room's cell from -512 to 512 a face at -272 scores 752 and
                // one at -256 scores 768, so the root splits at x = -256 and the equal face at 256
                // is passed over.
                float score = extent - std::fabs(c - mid);
                if (bestAxis == -1 || score > bestScore) {
                    bestAxis = axis;
                    bestSplit = c;
                    bestScore = score;
                }
            }
        }
    }
    // The remaining brushes have no face inside the cell, so this leaf may hold more than
    // maxBrushesPerLeaf.
    if (bestAxis == -1) return AddLeaf(cell, brushes, surfaces, options);

    Vec3 normal = {0, 0, 0};
    normal[bestAxis] = 1;
    // The normal points up the axis even when the pair was first stored the other way round, so
    // the first child is the half with the higher coordinates.
    int plane = AddPlanePair(normal, bestSplit);
    int index = static_cast<int>(file.nodes.size());
    BspNode node = {};
    node.planeNum = plane;
    for (int k = 0; k < 3; k++) {
        node.mins[k] = static_cast<int32_t>(std::floor(cell.mins[k]));
        node.maxs[k] = static_cast<int32_t>(std::ceil(cell.maxs[k]));
    }
    // Stored before the children are built, so a parent's index is lower than those of the nodes
    // below it and the root of an empty node list is node 0.
    file.nodes.push_back(node);

    Box front = cell, back = cell;
    front.mins[bestAxis] = bestSplit;
    back.maxs[bestAxis] = bestSplit;
    std::vector<int> frontBrushes, backBrushes;
    // A brush that touches both halves goes into both lists. A wall from -272 to -256 is also
    // listed in front of a split at -256, because it touches that plane.
    for (int b : brushes) {
        if (Touches(brushBounds_[b].mins, brushBounds_[b].maxs, front.mins, front.maxs)) frontBrushes.push_back(b);
        if (Touches(brushBounds_[b].mins, brushBounds_[b].maxs, back.mins, back.maxs)) backBrushes.push_back(b);
    }
    // Each side keeps the surfaces touching it, in order, so the leaves of a
    // large map do not each test every surface.
    std::vector<int> frontSurfaces, backSurfaces;
    for (int s : surfaces) {
        if (Touches(surfaceBounds_[s].mins, surfaceBounds_[s].maxs, front.mins, front.maxs)) frontSurfaces.push_back(s);
        if (Touches(surfaceBounds_[s].mins, surfaceBounds_[s].maxs, back.mins, back.maxs)) backSurfaces.push_back(s);
    }
    int frontChild = BuildNode(front, frontBrushes, frontSurfaces, depth + 1, options);
    int backChild = BuildNode(back, backBrushes, backSurfaces, depth + 1, options);
    // The node is looked up again by index, since the recursion appends to file.nodes and may move
    // its storage. The local node is only a copy.
    file.nodes[index].children[0] = frontChild;
    file.nodes[index].children[1] = backChild;
    return index;
}

// Call this once the brushes and surfaces are in place; later ones get into no leaf. A negative
// numBrushes takes all brushes, otherwise just the first numBrushes go in, which keeps those of
// other models out. Surfaces are limited by position alone.
void MapBuilder::BuildTree(const Vec3& mins, const Vec3& maxs, const TreeOptions& options) {
    int count = options.numBrushes < 0 ? static_cast<int>(file.brushes.size()) : options.numBrushes;
    std::vector<int> brushes;
    for (int b = 0; b < count; b++) {
        if (Touches(brushBounds_[b].mins, brushBounds_[b].maxs, mins, maxs)) brushes.push_back(b);
    }
    Box cell = {mins, maxs};
    std::vector<int> surfaces;
    for (size_t s = 0; s < surfaceBounds_.size(); s++) {
        if (Touches(surfaceBounds_[s].mins, surfaceBounds_[s].maxs, mins, maxs)) surfaces.push_back(static_cast<int>(s));
    }
    int root = BuildNode(cell, brushes, surfaces, 0, options);
    // A negative result means BuildNode made a leaf at once and added no node.
    if (root < 0) {
        // A map needs a node: put one plane above the single leaf, both sides to it.
        BspNode node = {};
        node.planeNum = AddPlanePair({1, 0, 0}, (mins[0] + maxs[0]) * 0.5f);
        node.children[0] = root;
        node.children[1] = root;
        file.nodes.push_back(node);
    }
}

std::string MapBuilder::Bytes(int32_t version) {
    file.version = version;
    return file.Bytes();
}

// Keys and values are put between quotes as they are, without escaping, so they must not contain a
// double quote.
std::string WorldspawnEntity(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = "{\n\"classname\" \"worldspawn\"\n";
    for (const auto& kv : keys) text += "\"" + kv.first + "\" \"" + kv.second + "\"\n";
    return text + "}\n";
}

namespace {

// Half the room's width inside and outside the walls, measured from the origin.
constexpr float ROOM_INSIDE = 256, ROOM_OUTSIDE = 272;

// Six walls of thickness 16 around the inside [-256, 256]^3, shader 0.
void AddRoomWalls(MapBuilder& b) {
    const float in = ROOM_INSIDE, out = ROOM_OUTSIDE;
    // The x walls cover the full outer square, the y walls fit between them and the z walls
    // between all four, so the walls meet without overlapping.
    b.AddBoxBrush({-out, -out, -out}, {-in, out, out}, 0);
    b.AddBoxBrush({in, -out, -out}, {out, out, out}, 0);
    b.AddBoxBrush({-in, -out, -out}, {in, -in, out}, 0);
    b.AddBoxBrush({-in, in, -out}, {in, out, out}, 0);
    b.AddBoxBrush({-in, -in, -out}, {in, in, -in}, 0);
    b.AddBoxBrush({-in, -in, in}, {in, in, out}, 0);
}

// The tree over the room's world box and model 0; leaves beyond the outer
// walls have no area, the others the area insideArea gives.
void BuildRoomTree(MapBuilder& b, int (*insideArea)(const Vec3& centre)) {
    const float out = ROOM_OUTSIDE;
    MapBuilder::TreeOptions options;
    // With a limit of 0 a cell is split for as long as it has a brush face to split at, within the
    // depth limit, which separates wall from open space.
    options.maxBrushesPerLeaf = 0;
    options.areaOf = [out, insideArea](const Vec3& c) {
        for (float v : c) {
            if (std::fabs(v) > out) return -1;
        }
        return insideArea(c);
    };
    const float world = 512;
    // The tree's box reaches to 512, past the outer walls at 272, so there are cells outside the
    // room for areaOf to mark with -1.
    b.BuildTree({-world, -world, -world}, {world, world, world}, options);
    b.AddWorldModel({-out, -out, -out}, {out, out, out});
}

} // namespace

MapBuilder BoxRoomMap() {
    return BoxRoomMapWith([](MapBuilder&) {});
}

// The solid shader must come first because the walls use shader 0. The content runs after the
// walls, so its first brush is number 6, and before the tree, which then includes what it added.
// The entity text is set afterwards and replaces any that content wrote.
MapBuilder BoxRoomMapWith(const std::function<void(MapBuilder&)>& content) {
    MapBuilder b;
    b.AddShader("textures/solid", 0, BSP_CONTENTS_SOLID);
    AddRoomWalls(b);
    content(b);
    b.file.entities = WorldspawnEntity();
    BuildRoomTree(b, [](const Vec3&) { return 0; });
    return b;
}

// What the renderer needs of a room: the inner walls as lit quads, a patch
// on the floor, a fog volume brush (the last brush) and one stored lightmap.
// The light grid follows the tree (it covers model 0).
void AddLitRoomContent(MapBuilder& b, int wallShader, int curveShader, int fogShader) {
    // A slab 64 units high on the floor, from -256 to -192. Its index depends on how many brushes
    // the map already has, so it is kept for the fog record.
    int fogBrush = b.AddBoxBrush({-128, -128, -256}, {128, 128, -192}, fogShader);
    // The inner walls, facing into the room.
    const float in = ROOM_INSIDE, s = 2 * in;
    // In each call the cross product of the two edges gives the normal, as AddQuadFace needs for
    // its winding; the order of the edges therefore differs from wall to wall.
    b.AddQuadFace(wallShader, {-in, -in, -in}, {s, 0, 0}, {0, s, 0}, {0, 0, 1}, 0);
    b.AddQuadFace(wallShader, {-in, -in, in}, {0, s, 0}, {s, 0, 0}, {0, 0, -1}, 0);
    b.AddQuadFace(wallShader, {-in, -in, -in}, {0, s, 0}, {0, 0, s}, {1, 0, 0}, 0);
    b.AddQuadFace(wallShader, {in, -in, -in}, {0, 0, s}, {0, s, 0}, {-1, 0, 0}, 0);
    b.AddQuadFace(wallShader, {-in, -in, -in}, {0, 0, s}, {s, 0, 0}, {0, 1, 0}, 0);
    b.AddQuadFace(wallShader, {-in, in, -in}, {s, 0, 0}, {0, 0, s}, {0, -1, 0}, 0);
    std::vector<Vec3> bump;
    for (int j = 0; j < 3; j++) {
        // Control points 64 apart from -64 to 64; the middle column is raised from -256 to -224,
        // which gives a ridge along y.
        for (int i = 0; i < 3; i++) bump.push_back({-64 + 64.0f * i, -64 + 64.0f * j, -in + (i == 1 ? 32.0f : 0.0f)});
    }
    b.AddPatchWithLod(curveShader, 3, 3, bump, {-64, -64, -in}, {64, 64, -in + 32}, 0);
    // Side 5 is the +z face in AddBoxBrush's order, the top of the slab.
    b.AddFog(b.file.shaders[fogShader].name, fogBrush, 5);
    // The quads and the patch above name lightmap 0, so this must be the first one stored. Red
    // grows with x and green with y, which makes each position recognisable.
    b.AddLightmap(
        [](int x, int y) { return std::array<uint8_t, 3>{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 32}; });
}

MapBuilder LitRoomMap() {
    return LitRoomMapWith([](MapBuilder&) {});
}

// The shaders' order fixes the numbers 1, 2 and 3 passed on below. The light grid comes last
// because it is measured from model 0, which BuildRoomTree adds.
MapBuilder LitRoomMapWith(const std::function<void(MapBuilder&)>& content) {
    MapBuilder b;
    b.AddShader("textures/solid", 0, BSP_CONTENTS_SOLID);
    b.AddShader("textures/wall", 0, BSP_CONTENTS_SOLID);
    b.AddShader("textures/curve", 0, BSP_CONTENTS_SOLID);
    b.AddShader("textures/fog", 0, 0);
    AddRoomWalls(b);
    AddLitRoomContent(b, 1, 2, 3);
    content(b);
    b.file.entities = WorldspawnEntity();
    BuildRoomTree(b, [](const Vec3&) { return 0; });
    b.AddUniformLightGrid({64, 64, 128}, LightGridPoint({64, 48, 32}, {128, 128, 128}, 0, 0));
    return b;
}

MapBuilder LayeredWallsMap(int walls, const std::string& material) {
    return BoxRoomMapWith([&](MapBuilder& b) {
        int shader = b.AddShader(material, 0, 0);
        const float in = ROOM_INSIDE, s = 2 * in;
        for (int k = 0; k < walls; k++) {
            // Spreads the walls evenly from -200 to 0: five stand at -200, -150, -100, -50 and 0.
            // A single wall goes to 0, which avoids dividing by zero.
            float x = walls > 1 ? -200.0f + 200.0f * k / (walls - 1) : 0.0f;
            b.AddQuadFace(shader, {x, -in, -in}, {0, 0, s}, {0, s, 0}, {-1, 0, 0});
        }
    });
}

// Cuts the room in two at x = 0 with a wall 16 thick. Four brushes leave a doorway of 128 by 128,
// and the portal brush, number 10, fills it exactly.
MapBuilder TwoAreaMap(bool lit) {
    MapBuilder b;
    b.AddShader("textures/solid", 0, BSP_CONTENTS_SOLID);
    b.AddShader("textures/areaportal", 0, BSP_CONTENTS_AREAPORTAL);
    AddRoomWalls(b);
    const float in = ROOM_INSIDE;
    // The dividing wall around the doorway, and the portal in it.
    b.AddBoxBrush({-8, -in, -in}, {8, -64, in}, 0);
    b.AddBoxBrush({-8, 64, -in}, {8, in, in}, 0);
    b.AddBoxBrush({-8, -64, -in}, {8, 64, -64}, 0);
    b.AddBoxBrush({-8, -64, 64}, {8, 64, in}, 0);
    b.AddBoxBrush({-8, -64, -64}, {8, 64, 64}, 1);
    // These shaders follow the two above, so the lit content gets 2, 3 and 4 here where the single
    // room passes 1, 2 and 3.
    if (lit) {
        b.AddShader("textures/wall", 0, BSP_CONTENTS_SOLID);
        b.AddShader("textures/curve", 0, BSP_CONTENTS_SOLID);
        b.AddShader("textures/fog", 0, 0);
        AddLitRoomContent(b, 2, 3, 4);
    }
    b.file.entities = WorldspawnEntity();
    // The area follows from the centre of the leaf's cell. A cell that spans the dividing wall
    // from -8 to 8 has its centre at 0 and so belongs to area 1.
    BuildRoomTree(b, [](const Vec3& c) { return c[0] < 0 ? 0 : 1; });
    if (lit) b.AddUniformLightGrid({64, 64, 128}, LightGridPoint({64, 48, 32}, {128, 128, 128}, 0, 0));
    return b;
}

} // namespace Bsp
