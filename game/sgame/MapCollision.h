// The solid brushes of a map's world and of its brush models, read from the
// map file, and box traces through them: how our test game keeps players out
// of walls and on floors, and doors and platforms in their way wherever the
// game has moved them; the contents of a point (lava, slime); and the map's
// tree, which tells the areas and clusters a box touches.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace TestGame {

// Content flags of the brushes that stop a player, and of the liquids.
constexpr int32_t CONTENTS_SOLID = 1;
constexpr int32_t CONTENTS_LAVA = 8;
constexpr int32_t CONTENTS_SLIME = 0x10;
constexpr int32_t CONTENTS_WATER = 0x20;
constexpr int32_t CONTENTS_PLAYERCLIP = 0x10000;
constexpr int32_t MASK_PLAYERSOLID = CONTENTS_SOLID | CONTENTS_PLAYERCLIP;

struct TraceResult {
    float fraction = 1;      // of the way from start to end before the first hit
    float end[3] = {0, 0, 0}; // where the box stops
    float normal[3] = {0, 0, 0}; // of the plane hit, when fraction < 1
    bool startSolid = false; // the box starts inside a brush
    bool allSolid = false;   // and never leaves it
    int model = -1;          // what stopped it or holds it: 0 the world, N brush model N
};

class MapCollision {
public:
    // Takes the world's brushes of a map file; false with the reason when the
    // file is not a map or its brush records do not hold together. A failed
    // load leaves no brushes.
    bool Load(const uint8_t* data, size_t size, std::string& error);
    void Clear() {
        brushes_.clear();
        models_.clear();
        tree_ = Tree{};
        haveBounds_ = false;
    }
    // The brushes of the world and of every brush model.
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

    // Puts brush model N (1 and up) with its origin here: from now on it
    // blocks traces there. A model the map does not have is ignored.
    void PlaceModel(int model, const float origin[3]);

    // Sweeps the box [mins, maxs] around start to end through every brush
    // of the world and of the placed models whose contents meet mask.
    TraceResult Trace(const float start[3], const float end[3], const float mins[3], const float maxs[3],
                      int32_t mask) const;
    // The same through one model only (0 the world), where it is placed;
    // a model that is not placed blocks nothing.
    TraceResult TraceModel(int model, const float start[3], const float end[3], const float mins[3],
                           const float maxs[3], int32_t mask) const;
    // Whether a model has a brush whose contents meet mask.
    bool ModelHasContents(int model, int32_t mask) const;
    // The contents of the world's brushes at a point, or-ed together.
    int32_t PointContents(const float point[3]) const;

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
    // Traces through model index where it is placed (nothing when it is not).
    void TraceModelInto(size_t index, const float start[3], const float end[3], const float mins[3],
                        const float maxs[3], int32_t mask, TraceResult& trace) const;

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

    // A model's brushes are brushes_[first, first + count), inside the box
    // of their axial sides; it blocks only once placed, at origin.
    struct Model {
        size_t first = 0, count = 0;
        float mins[3], maxs[3];
        bool placed = false;
        float origin[3] = {0, 0, 0};
    };
    std::vector<Brush> brushes_;
    std::vector<Model> models_;
    Tree tree_;
    bool haveBounds_ = false;
    float mins_[3] = {0, 0, 0}, maxs_[3] = {0, 0, 0};
};

} // namespace TestGame
