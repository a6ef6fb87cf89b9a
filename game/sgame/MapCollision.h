// The solid brushes of a map's world, read from the map file, and box traces
// through them: how our test game keeps players out of walls and on floors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestGame {

// Content flags of the brushes that stop a player.
constexpr int32_t CONTENTS_SOLID = 1;
constexpr int32_t CONTENTS_PLAYERCLIP = 0x10000;
constexpr int32_t MASK_PLAYERSOLID = CONTENTS_SOLID | CONTENTS_PLAYERCLIP;

struct TraceResult {
    float fraction = 1;      // of the way from start to end before the first hit
    float end[3] = {0, 0, 0}; // where the box stops
    float normal[3] = {0, 0, 0}; // of the plane hit, when fraction < 1
    bool startSolid = false; // the box starts inside a brush
    bool allSolid = false;   // and never leaves it
};

class MapCollision {
public:
    // Takes the world's brushes of a map file; false with the reason when the
    // file is not a map or its brush records do not hold together. A failed
    // load leaves no brushes.
    bool Load(const uint8_t* data, size_t size, std::string& error);
    void Clear() {
        brushes_.clear();
        haveBounds_ = false;
    }
    size_t BrushCount() const { return brushes_.size(); }
    // The world model's box; false when the map gave none that holds together.
    bool WorldBounds(float mins[3], float maxs[3]) const;

    // Sweeps the box [mins, maxs] around start to end through every brush
    // whose contents meet mask.
    TraceResult Trace(const float start[3], const float end[3], const float mins[3], const float maxs[3],
                      int32_t mask) const;

private:
    struct Plane {
        float normal[3];
        float dist;
    };
    struct Brush {
        std::vector<Plane> sides;
        int32_t contents;
        float mins[3], maxs[3]; // bounds of the brush's axial sides, for a quick test
    };
    void TraceBrush(const Brush& brush, const float start[3], const float end[3], const float mins[3],
                    const float maxs[3], TraceResult& trace) const;

    std::vector<Brush> brushes_;
    bool haveBounds_ = false;
    float mins_[3] = {0, 0, 0}, maxs_[3] = {0, 0, 0};
};

} // namespace TestGame
