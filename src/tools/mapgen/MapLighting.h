// Pieces the map generators share: axial boxes, the segment test of their
// shadows, the stored form of a lighting value and the lightmap atlas that
// places face rectangles on 128 x 128 pages.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/bsp/BspWriter.h"

namespace MapLighting {

using Bsp::Vec3;

struct Box {
    Vec3 mins, maxs;
};

inline float Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Whether the open segment from a to b passes through the box.
inline bool SegmentCrosses(const Vec3& a, const Vec3& b, const Box& box) {
    float t0 = 0, t1 = 1;
    for (int k = 0; k < 3; k++) {
        float d = b[k] - a[k];
        if (std::fabs(d) < 1e-6f) {
            if (a[k] <= box.mins[k] || a[k] >= box.maxs[k]) return false;
            continue;
        }
        float ta = (box.mins[k] - a[k]) / d, tb = (box.maxs[k] - a[k]) / d;
        t0 = std::max(t0, std::min(ta, tb));
        t1 = std::min(t1, std::max(ta, tb));
    }
    return t0 < t1 - 1e-4f;
}

inline bool Inside(const Vec3& p, const Box& box) {
    for (int k = 0; k < 3; k++)
        if (p[k] <= box.mins[k] || p[k] >= box.maxs[k]) return false;
    return true;
}

// The renderer multiplies stored lighting by 4 (its overbright shift), so a
// stored byte is a quarter of the texel value.
inline uint8_t Stored(float texel) { return static_cast<uint8_t>(std::clamp(std::lround(texel / 4), 0L, 255L)); }

// 128 x 128 lightmaps filled row by row with the rectangles of the faces.
class LightmapAtlas {
public:
    // Reserves w x h texels; returns the lightmap and the rectangle's corner.
    void Place(int w, int h, int& lightmap, int& x, int& y) {
        if (pages_.empty() || penX_ + w > Bsp::BSP_LIGHTMAP_SIZE) {
            penX_ = 0;
            penY_ += rowHeight_;
            rowHeight_ = 0;
        }
        if (pages_.empty() || penY_ + h > Bsp::BSP_LIGHTMAP_SIZE) {
            pages_.emplace_back(Bsp::BSP_LIGHTMAP_BYTES, static_cast<char>(0));
            penX_ = penY_ = rowHeight_ = 0;
        }
        lightmap = static_cast<int>(pages_.size()) - 1;
        x = penX_;
        y = penY_;
        penX_ += w;
        rowHeight_ = std::max(rowHeight_, h);
    }
    void Set(int lightmap, int x, int y, const std::array<float, 3>& texel) {
        size_t at = (static_cast<size_t>(y) * Bsp::BSP_LIGHTMAP_SIZE + static_cast<size_t>(x)) * 3;
        for (int c = 0; c < 3; c++)
            pages_[static_cast<size_t>(lightmap)][at + static_cast<size_t>(c)] = static_cast<char>(Stored(texel[c]));
    }
    int Pages() const { return static_cast<int>(pages_.size()); }
    std::string Bytes() const {
        std::string out;
        for (const std::string& page : pages_) out += page;
        return out;
    }

private:
    std::vector<std::string> pages_;
    int penX_ = 0, penY_ = 0, rowHeight_ = 0;
};

// Gives the fog to every drawn surface whose vertices' box overlaps the fog's
// box (more than touching it), as a map compiler numbers the surfaces inside
// a fog volume; the first fog found keeps a surface.
inline void AssignFog(Bsp::BspFile& file, const Box& fog, int32_t fogNum) {
    for (Bsp::BspSurface& s : file.surfaces) {
        if (s.fogNum >= 0 || s.numVerts <= 0 || s.surfaceType == Bsp::BSP_MST_FLARE) continue;
        Box bounds = {file.vertexes[static_cast<size_t>(s.firstVert)].xyz, file.vertexes[static_cast<size_t>(s.firstVert)].xyz};
        for (int v = 1; v < s.numVerts; v++) {
            const Vec3& p = file.vertexes[static_cast<size_t>(s.firstVert + v)].xyz;
            for (int k = 0; k < 3; k++) {
                bounds.mins[k] = std::min(bounds.mins[k], p[k]);
                bounds.maxs[k] = std::max(bounds.maxs[k], p[k]);
            }
        }
        bool overlaps = true;
        for (int k = 0; k < 3; k++)
            if (!(bounds.mins[k] < fog.maxs[k] && fog.mins[k] < bounds.maxs[k])) overlaps = false;
        if (overlaps) s.fogNum = fogNum;
    }
}

// Texture coordinates at a world scale (one repeat per units): walls
// upright (t down along z), floors and ceilings along x and y.
inline void TextureAt(const Vec3& p, int axis, float units, float st[2]) {
    if (axis == 2) {
        st[0] = p[0] / units;
        st[1] = -p[1] / units;
        return;
    }
    st[0] = (axis == 0 ? p[1] : p[0]) / units;
    st[1] = -p[2] / units;
}

// A rectangle on an axial plane: the axis of its normal with the normal's
// sign, the plane's coordinate and its extent along the two other axes.
struct AxialFace {
    int axis, sign;
    float plane;
    float lo[2], hi[2]; // along the axes (axis + 1) % 3 and (axis + 2) % 3
};

// The sides of a box that face into the world box [lo, hi], clipped to it
// and cut into pieces of at most piece x piece, handed to each in turn.
inline void ForEachSidePiece(const Box& box, const Vec3& lo, const Vec3& hi, float piece,
                             const std::function<void(const AxialFace&)>& each) {
    for (int axis = 0; axis < 3; axis++) {
        for (int sign : {-1, 1}) {
            AxialFace f;
            f.axis = axis;
            f.sign = sign;
            f.plane = sign > 0 ? box.maxs[axis] : box.mins[axis];
            if (f.plane < lo[axis] || f.plane > hi[axis]) continue;
            if ((f.plane == lo[axis] && sign < 0) || (f.plane == hi[axis] && sign > 0)) continue;
            bool empty = false;
            for (int i = 0; i < 2; i++) {
                int k = (axis + 1 + i) % 3;
                f.lo[i] = std::max(box.mins[k], lo[k]);
                f.hi[i] = std::min(box.maxs[k], hi[k]);
                if (f.hi[i] <= f.lo[i]) empty = true;
            }
            if (empty) continue;
            for (float a = f.lo[0]; a < f.hi[0]; a += piece) {
                for (float b = f.lo[1]; b < f.hi[1]; b += piece) {
                    AxialFace cut = f;
                    cut.lo[0] = a;
                    cut.hi[0] = std::min(a + piece, f.hi[0]);
                    cut.lo[1] = b;
                    cut.hi[1] = std::min(b + piece, f.hi[1]);
                    each(cut);
                }
            }
        }
    }
}

// The face's four corners, row by row, white, with texture coordinates at a
// world scale and lightmap coordinates into its rectangle at (lx, ly) of
// luxel units a texel.
inline std::vector<Bsp::BspVertex> FaceCorners(const AxialFace& f, int lx, int ly, float luxel, float textureUnits) {
    const int ua = (f.axis + 1) % 3, va = (f.axis + 2) % 3;
    std::vector<Bsp::BspVertex> verts;
    for (int j = 0; j < 2; j++) {
        for (int i = 0; i < 2; i++) {
            Bsp::BspVertex v = {};
            v.xyz[f.axis] = f.plane;
            v.xyz[ua] = i ? f.hi[0] : f.lo[0];
            v.xyz[va] = j ? f.hi[1] : f.lo[1];
            TextureAt(v.xyz, f.axis, textureUnits, v.st);
            v.lightmap[0] = (lx + 0.5f + (v.xyz[ua] - f.lo[0]) / luxel) / Bsp::BSP_LIGHTMAP_SIZE;
            v.lightmap[1] = (ly + 0.5f + (v.xyz[va] - f.lo[1]) / luxel) / Bsp::BSP_LIGHTMAP_SIZE;
            v.normal[f.axis] = static_cast<float>(f.sign);
            for (uint8_t& c : v.color) c = 255;
            verts.push_back(v);
        }
    }
    return verts;
}

// Its two triangles: front faces wind clockwise seen from the normal's side.
inline std::vector<int32_t> FaceIndexes(const AxialFace& f) {
    return f.sign < 0 ? std::vector<int32_t>{0, 1, 2, 1, 3, 2} : std::vector<int32_t>{0, 2, 1, 1, 2, 3};
}

// A light grid point's direction bytes for a direction the light comes from.
inline void GridDirection(const Vec3& direction, uint8_t& latitude, uint8_t& longitude) {
    latitude = longitude = 0;
    float length = std::sqrt(Dot(direction, direction));
    if (length <= 0) return;
    const double degrees = 180 / 3.14159265358979;
    double lat = std::acos(std::clamp(direction[2] / length, -1.0f, 1.0f)) * degrees;
    double lon = std::atan2(direction[1], direction[0]) * degrees;
    if (lon < 0) lon += 360;
    latitude = static_cast<uint8_t>(std::lround(lat * 255 / 360) & 0xFF);
    longitude = static_cast<uint8_t>(std::lround(lon * 255 / 360) & 0xFF);
}

// A light grid of the default spacing over model 0's box: at every point the
// ambient part and the direct light with the direction it comes from, as
// light gives them in texel units.
inline std::string LightGrid(const Bsp::BspModel& world, float ambient,
                             const std::function<void(const Vec3& p, std::array<float, 3>& direct, Vec3& direction)>& light) {
    const Vec3 spacing = {64, 64, 128};
    std::array<int, 3> bounds = Bsp::LightGridBounds(world.mins, world.maxs, spacing);
    Vec3 origin;
    for (int k = 0; k < 3; k++) origin[k] = spacing[k] * std::ceil(world.mins[k] / spacing[k]);
    std::string grid;
    for (int z = 0; z < bounds[2]; z++) {
        for (int y = 0; y < bounds[1]; y++) {
            for (int x = 0; x < bounds[0]; x++) {
                Vec3 p = {origin[0] + x * spacing[0], origin[1] + y * spacing[1], origin[2] + z * spacing[2]};
                std::array<float, 3> direct = {0, 0, 0};
                Vec3 direction = {0, 0, 0};
                light(p, direct, direction);
                uint8_t latitude, longitude;
                GridDirection(direction, latitude, longitude);
                std::array<uint8_t, 3> ambientBytes, directed;
                for (int c = 0; c < 3; c++) {
                    ambientBytes[c] = Stored(ambient);
                    directed[c] = Stored(direct[c]);
                }
                grid += Bsp::LightGridPoint(ambientBytes, directed, latitude, longitude);
            }
        }
    }
    return grid;
}

} // namespace MapLighting
