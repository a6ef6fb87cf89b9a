// The solid brushes of a map's world, read from the map file, and box traces
// through them: how our test game keeps players out of walls and on floors;
// and the map's tree, which tells the areas and clusters a box touches.
#pragma once

#include <array>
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
        tree_ = Tree{};
        haveBounds_ = false;
    }
    size_t BrushCount() const { return brushes_.size(); }
    // The world model's box; false when the map gave none that holds together.
    bool WorldBounds(float mins[3], float maxs[3]) const;

    // Whether the map came with a tree whose records hold together; a map
    // without one (or with a broken one) keeps its brushes but names no
    // leaves.
    bool HasTree() const { return !tree_.leaves.empty(); }
    // The leaves the box [mins, maxs] touches, in tree order, and the leaf
    // a point lies in (-1 without a tree).
    std::vector<int> BoxLeaves(const float mins[3], const float maxs[3]) const;
    int PointLeaf(const float point[3]) const;
    int LeafCluster(int leaf) const { return leaf >= 0 && leaf < int(tree_.leaves.size()) ? tree_.leaves[size_t(leaf)].cluster : -1; }
    int LeafArea(int leaf) const { return leaf >= 0 && leaf < int(tree_.leaves.size()) ? tree_.leaves[size_t(leaf)].area : -1; }
    // The box of a brush model ("*1" is model 1); false for a model the map
    // does not have.
    bool ModelBounds(int model, float mins[3], float maxs[3]) const;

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

    struct Node {
        int plane;
        int children[2]; // a node's number, or -1 - a leaf's
    };
    struct Leaf {
        int cluster, area;
    };
    struct Tree {
        std::vector<Plane> planes;
        std::vector<Node> nodes;
        std::vector<Leaf> leaves;
        std::vector<std::array<float, 6>> models; // mins, then maxs
    };
    // Reads the tree; false (and no tree) when its records do not hold
    // together, which leaves the brushes usable.
    bool LoadTree(const uint8_t* data, int64_t size);

    std::vector<Brush> brushes_;
    Tree tree_;
    bool haveBounds_ = false;
    float mins_[3] = {0, 0, 0}, maxs_[3] = {0, 0, 0};
};

} // namespace TestGame
