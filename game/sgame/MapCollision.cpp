/*
 * Turns a map file's bytes into brushes grouped by model and answers box traces, point contents
 * and leaf queries. Load fills the brushes and models, then has LoadTree read the node tree, which
 * may be missing while traces still work. Trace runs through the models, TraceModelInto shifts the
 * move into a model's own frame and drops what is out of reach, and TraceBrush narrows the one
 * result they share. Models other than the world join in only after PlaceModel.
 */
#include "MapCollision.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/BspFormat.h"

namespace TestGame {

namespace {

// Traces stop this far in front of a plane, so that the next move starts
// outside the brush even after rounding.
constexpr float SURFACE_EPSILON = 0.03125f;

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool Finite(float f) { return std::isfinite(f); }

} // namespace

// Brushes and models are built in locals and moved into the members at the end, so a load that
// fails stores none of them. The size is tested before the magic, so the header is read only when
// it is whole.
bool MapCollision::Load(const uint8_t* data, size_t size, std::string& error) {
    Clear();
    if (size < static_cast<size_t>(BSP_HEADER_SIZE) || std::memcmp(data, "IBSP", 4) != 0) {
        error = "not a map file";
        return false;
    }
    int version = BspReadInt(data + 4);
    if (version != BSP_VERSION_Q3 && version != BSP_VERSION_ET) {
        error = "map version " + std::to_string(version);
        return false;
    }
    bspLump_t lumps[HEADER_LUMPS];
    int badOffset = 0, badLength = 0;
    uint32_t mask = 1u << LUMP_SHADERS | 1u << LUMP_PLANES | 1u << LUMP_MODELS | 1u << LUMP_BRUSHES |
                    1u << LUMP_BRUSHSIDES;
    if (BspReadLumps(data, static_cast<int64_t>(size), mask, lumps, badOffset, badLength) >= 0) {
        error = "a lump lies outside the file";
        return false;
    }
    const bspLump_t& shaders = lumps[LUMP_SHADERS];
    const bspLump_t& planes = lumps[LUMP_PLANES];
    const bspLump_t& models = lumps[LUMP_MODELS];
    const bspLump_t& brushes = lumps[LUMP_BRUSHES];
    const bspLump_t& sides = lumps[LUMP_BRUSHSIDES];
    // Each lump must hold whole records, so that the divisions below give exact counts for the
    // range checks.
    if (shaders.length % BSP_SHADER_SIZE || planes.length % BSP_PLANE_SIZE || models.length % BSP_MODEL_SIZE ||
        brushes.length % BSP_BRUSH_SIZE || sides.length % BSP_BRUSHSIDE_SIZE) {
        error = "a lump of the wrong size";
        return false;
    }
    int64_t numShaders = shaders.length / BSP_SHADER_SIZE, numPlanes = planes.length / BSP_PLANE_SIZE;
    int64_t numBrushes = brushes.length / BSP_BRUSH_SIZE, numSides = sides.length / BSP_BRUSHSIDE_SIZE;

    // The world is model 0; every model's brushes are a range of the brush
    // records. Without a model lump every brush is the world's.
    struct Range {
        int64_t first, count;
    };
    // At least one range is always left: this default, or one per record when the lump holds a
    // model. The call to outModels.front() further down relies on it.
    std::vector<Range> ranges = {{0, numBrushes}};
    float bounds[2][3] = {{0, 0, 0}, {0, 0, 0}};
    bool haveBounds = false;
    if (models.length >= BSP_MODEL_SIZE) {
        BspReadVec3(models.data, bounds[0]);
        BspReadVec3(models.data + 12, bounds[1]);
        haveBounds = true;
        // Bounds that are not finite or are turned inside out do not fail the load; they only make
        // WorldBounds answer false.
        for (int k = 0; k < 3; k++)
            haveBounds = haveBounds && Finite(bounds[0][k]) && Finite(bounds[1][k]) && bounds[0][k] <= bounds[1][k];
        ranges.clear();
        for (int64_t m = 0; m < models.length / BSP_MODEL_SIZE; m++) {
            const uint8_t* in = models.data + m * BSP_MODEL_SIZE;
            Range range = {BspReadInt(in + 32), BspReadInt(in + 36)};
            if (!BspRangeInside(range.first, range.count, numBrushes)) {
                if (m == 0) {
                    error = "the world's brushes lie outside the brush records";
                    return false;
                }
                // A brush model that holds together is not needed for the
                // world: one that does not blocks nothing.
                range = {0, 0};
            }
            ranges.push_back(range);
        }
    }

    std::vector<Brush> out;
    std::vector<Model> outModels;
    // Brushes are copied model by model, so each model owns one unbroken run in out. Its first and
    // count index that run and not the file's records: the two differ once a brush is skipped or
    // two models share one.
    for (const Range& range : ranges) {
        Model model;
        model.first = out.size();
        const float inf = std::numeric_limits<float>::infinity();
        // The box starts inside out, so the first brush sets it whatever its place. A model
        // without brushes keeps it that way, and TraceModelInto turns such a model away by its
        // count.
        for (int k = 0; k < 3; k++) {
            model.mins[k] = inf;
            model.maxs[k] = -inf;
        }
        for (int64_t i = range.first; i < range.first + range.count; i++) {
            const uint8_t* in = brushes.data + i * BSP_BRUSH_SIZE;
            int firstSide = BspReadInt(in), sideCount = BspReadInt(in + 4), shader = BspReadInt(in + 8);
            // The indexes are checked before anything is read through them. Unlike a bad brush
            // range, a bad brush fails the whole load, even when it belongs to a brush model.
            if (!BspRangeInside(firstSide, sideCount, numSides) || !BspRangeInside(shader, 1, numShaders)) {
                error = "brush " + std::to_string(i) + " has bad sides or a bad material";
                return false;
            }
            Brush brush;
            brush.contents = BspReadInt(shaders.data + shader * BSP_SHADER_SIZE + 68);
            // A brush starts unbounded and only its axis-aligned sides narrow the box. An axis
            // without such a side stays infinite, so the quick box tests cannot reject a brush the
            // move might touch.
            for (int k = 0; k < 3; k++) {
                brush.mins[k] = -inf;
                brush.maxs[k] = inf;
            }
            for (int s = 0; s < sideCount; s++) {
                int planeNum = BspReadInt(sides.data + (firstSide + s) * int64_t(BSP_BRUSHSIDE_SIZE));
                if (!BspRangeInside(planeNum, 1, numPlanes)) {
                    error = "brush " + std::to_string(i) + " names a bad plane";
                    return false;
                }
                Plane p;
                BspReadVec3(planes.data + planeNum * int64_t(BSP_PLANE_SIZE), p.normal);
                p.dist = BspReadFloat(planes.data + planeNum * int64_t(BSP_PLANE_SIZE) + 12);
                if (!Finite(p.normal[0]) || !Finite(p.normal[1]) || !Finite(p.normal[2]) || !Finite(p.dist)) {
                    error = "brush " + std::to_string(i) + " has a plane that is not a number";
                    return false;
                }
                // A side keeps the points where the dot product with its normal is at most dist.
                // Normal (0, 0, -1) with dist -64 means z is at least 64, so mins[2] becomes 64.
                for (int k = 0; k < 3; k++) {
                    if (p.normal[k] == 1 && p.normal[(k + 1) % 3] == 0 && p.normal[(k + 2) % 3] == 0)
                        brush.maxs[k] = std::min(brush.maxs[k], p.dist);
                    if (p.normal[k] == -1 && p.normal[(k + 1) % 3] == 0 && p.normal[(k + 2) % 3] == 0)
                        brush.mins[k] = std::max(brush.mins[k], -p.dist);
                }
                brush.sides.push_back(p);
            }
            // With no sides to be in front of, such a brush would count as solid everywhere in
            // TraceBrush, so it is left out.
            if (brush.sides.empty()) continue;
            for (int k = 0; k < 3; k++) {
                model.mins[k] = std::min(model.mins[k], brush.mins[k]);
                model.maxs[k] = std::max(model.maxs[k], brush.maxs[k]);
            }
            out.push_back(std::move(brush));
        }
        model.count = out.size() - model.first;
        outModels.push_back(model);
    }
    // Until the game places them, brush models block nothing.
    outModels.front().placed = true;
    brushes_ = std::move(out);
    models_ = std::move(outModels);
    haveBounds_ = haveBounds;
    std::memcpy(mins_, bounds[0], sizeof(mins_));
    std::memcpy(maxs_, bounds[1], sizeof(maxs_));
    // A tree that does not hold together is no reason to refuse the map: tree_ is left empty and
    // the brushes still work.
    if (!LoadTree(data, static_cast<int64_t>(size))) tree_ = Tree{};
    return true;
}

// The tree is checked and filled in a local and moved in last, so each early return leaves tree_
// empty. At least one leaf is required because the leaf queries fall back to leaf 0 when there are
// no nodes.
bool MapCollision::LoadTree(const uint8_t* data, int64_t size) {
    tree_ = Tree{};
    bspLump_t lumps[HEADER_LUMPS];
    int badOffset = 0, badLength = 0;
    uint32_t mask = 1u << LUMP_PLANES | 1u << LUMP_NODES | 1u << LUMP_LEAFS | 1u << LUMP_MODELS;
    if (BspReadLumps(data, size, mask, lumps, badOffset, badLength) >= 0) return false;
    const bspLump_t& planes = lumps[LUMP_PLANES];
    const bspLump_t& nodes = lumps[LUMP_NODES];
    const bspLump_t& leaves = lumps[LUMP_LEAFS];
    const bspLump_t& models = lumps[LUMP_MODELS];
    if (planes.length % BSP_PLANE_SIZE || nodes.length % BSP_NODE_SIZE || leaves.length % BSP_LEAF_SIZE ||
        models.length % BSP_MODEL_SIZE || leaves.length == 0)
        return false;
    Tree tree;
    for (int64_t i = 0; i < planes.length / BSP_PLANE_SIZE; i++) {
        Plane p;
        BspReadVec3(planes.data + i * BSP_PLANE_SIZE, p.normal);
        p.dist = BspReadFloat(planes.data + i * BSP_PLANE_SIZE + 12);
        tree.planes.push_back(p);
    }
    const int64_t numNodes = nodes.length / BSP_NODE_SIZE, numLeaves = leaves.length / BSP_LEAF_SIZE;
    for (int64_t i = 0; i < numNodes; i++) {
        const uint8_t* in = nodes.data + i * BSP_NODE_SIZE;
        Node n{BspReadInt(in), {BspReadInt(in + 4), BspReadInt(in + 8)}};
        if (!BspRangeInside(n.plane, 1, static_cast<int64_t>(tree.planes.size()))) return false;
        // Children come after their node, so every walk down ends at a leaf.
        for (int child : n.children) {
            // A negative child is a leaf, stored as -1 minus its index: -1 is leaf 0 and -5 is
            // leaf 4. Zero and above is a node, which must have a higher index than its parent.
            if (child >= 0 ? child <= i || child >= numNodes : -1 - int64_t(child) >= numLeaves) return false;
        }
        tree.nodes.push_back(n);
    }
    for (int64_t i = 0; i < numLeaves; i++) {
        const uint8_t* in = leaves.data + i * BSP_LEAF_SIZE;
        tree.leaves.push_back({BspReadInt(in), BspReadInt(in + 4)});
    }
    for (int64_t i = 0; i < models.length / BSP_MODEL_SIZE; i++) {
        std::array<float, 6> box;
        BspReadVec3(models.data + i * BSP_MODEL_SIZE, box.data());
        BspReadVec3(models.data + i * BSP_MODEL_SIZE + 12, box.data() + 3);
        tree.models.push_back(box);
    }
    tree_ = std::move(tree);
    return true;
}

// Walks down the tree with its own stack and follows both children where the box straddles a
// plane. Without a tree the list is empty; with leaves but no nodes the whole map is leaf 0.
std::vector<int> MapCollision::BoxLeaves(const float mins[3], const float maxs[3]) const {
    std::vector<int> out;
    if (!HasTree()) return out;
    if (tree_.nodes.empty()) {
        out.push_back(0);
        return out;
    }
    // A file may share children between nodes: each node and leaf is taken
    // once, so the walk stays within the records.
    std::vector<bool> seenNodes(tree_.nodes.size()), seenLeaves(tree_.leaves.size());
    std::vector<int> stack = {0};
    while (!stack.empty()) {
        int num = stack.back();
        stack.pop_back();
        if (num < 0) {
            size_t leaf = static_cast<size_t>(-1 - num);
            if (!seenLeaves[leaf]) out.push_back(static_cast<int>(leaf));
            seenLeaves[leaf] = true;
            continue;
        }
        if (seenNodes[static_cast<size_t>(num)]) continue;
        seenNodes[static_cast<size_t>(num)] = true;
        const Node& node = tree_.nodes[static_cast<size_t>(num)];
        const Plane& p = tree_.planes[static_cast<size_t>(node.plane)];
        // The box's corners nearest and furthest along the normal.
        float nearest = 0, furthest = 0;
        // For normal (0, 0, 1) with dist 64, a box from z 40 to 96 has nearest 40 and furthest 96,
        // so both children are walked. A box from 0 to 56 takes only the back one.
        for (int k = 0; k < 3; k++) {
            nearest += p.normal[k] * (p.normal[k] < 0 ? maxs[k] : mins[k]);
            furthest += p.normal[k] * (p.normal[k] < 0 ? mins[k] : maxs[k]);
        }
        // Back first on the stack, so the front side is walked first.
        if (nearest < p.dist) stack.push_back(node.children[1]);
        // Reaching the plane exactly counts as front, in step with PointLeaf, which sends a point
        // on the plane to the front child.
        if (furthest >= p.dist) stack.push_back(node.children[0]);
    }
    return out;
}

// Follows one child at each node until the number turns negative, then decodes the leaf from it.
// With no nodes it starts at -1, which decodes to leaf 0; the result -1 means there is no tree.
int MapCollision::PointLeaf(const float point[3]) const {
    if (!HasTree()) return -1;
    int num = tree_.nodes.empty() ? -1 : 0;
    while (num >= 0) {
        const Node& node = tree_.nodes[static_cast<size_t>(num)];
        const Plane& p = tree_.planes[static_cast<size_t>(node.plane)];
        num = node.children[Dot(point, p.normal) - p.dist < 0 ? 1 : 0];
    }
    return -1 - num;
}

// Gives the box stored in the file, not the one Load gathers from the brushes, which can be
// infinite. The boxes are kept with the tree, so without it this answers false and leaves mins and
// maxs untouched.
bool MapCollision::ModelBounds(int model, float mins[3], float maxs[3]) const {
    if (model < 0 || model >= static_cast<int>(tree_.models.size())) return false;
    const std::array<float, 6>& box = tree_.models[static_cast<size_t>(model)];
    for (int k = 0; k < 3; k++) {
        mins[k] = box[static_cast<size_t>(k)];
        maxs[k] = box[static_cast<size_t>(k) + 3];
    }
    return true;
}

// Clips the move against each side in turn. enterFrac is the latest point at which the box gets
// behind a side and leaveFrac the earliest at which it comes out in front of one; between them it
// is inside the brush. The result changes only for a start inside the brush or a hit nearer than
// the one already in trace.
void MapCollision::TraceBrush(const Brush& brush, const float start[3], const float end[3], const float mins[3],
                              const float maxs[3], TraceResult& trace) const {
    float enterFrac = -1, leaveFrac = 1;
    const Plane* hit = nullptr;
    bool startOut = false, getOut = false;
    for (const Plane& p : brush.sides) {
        // The plane pushed out by the box: the box touches the brush's side
        // when its corner furthest behind the plane does.
        float offset = 0;
        // With mins[2] = -24, a floor of normal (0, 0, 1) and dist 0 gives offset -24 and dist 24,
        // so the box is traced as a point that stops 24 above the floor.
        for (int k = 0; k < 3; k++) offset += p.normal[k] * (p.normal[k] < 0 ? maxs[k] : mins[k]);
        float dist = p.dist - offset;
        float d1 = Dot(start, p.normal) - dist;
        float d2 = Dot(end, p.normal) - dist;
        if (d2 > 0) getOut = true;
        if (d1 > 0) startOut = true;
        // Wholly in front of one side: the move misses the brush.
        if (d1 > 0 && (d2 >= SURFACE_EPSILON || d2 >= d1)) return;
        // Behind this side for the whole move: it neither delays the entry nor brings on the exit.
        if (d1 <= 0 && d2 <= 0) continue;
        if (d1 > d2) {
            // From d1 = 8 to d2 = -8 this is 7.96875 / 16, about 0.498, just short of the plane. A
            // start already closer than the epsilon would give a negative fraction, so it is held
            // at 0 and the move does not go backwards.
            float f = std::max((d1 - SURFACE_EPSILON) / (d1 - d2), 0.0f);
            if (f > enterFrac) {
                enterFrac = f;
                hit = &p;
            }
        } else {
            // Here d1 is at most 0 and d2 above 0, as the other cases have gone by now, so the
            // divisor is negative and never zero. Adding the epsilon puts the exit slightly early.
            float f = std::min((d1 + SURFACE_EPSILON) / (d1 - d2), 1.0f);
            leaveFrac = std::min(leaveFrac, f);
        }
    }
    // The start is behind all sides. If the end is outside, only startSolid is set and the
    // fraction stays, so a box stuck in a brush can still move out of it.
    if (!startOut) {
        trace.startSolid = true;
        if (!getOut) {
            trace.allSolid = true;
            trace.fraction = 0;
        }
        return;
    }
    // If the box leaves one side before it has got behind the last, it passes the brush by. The
    // strict comparison with trace.fraction lets the brush met first keep a tie.
    if (hit && enterFrac < leaveFrac && enterFrac < trace.fraction) {
        trace.fraction = enterFrac;
        std::memcpy(trace.normal, hit->normal, sizeof(trace.normal));
    }
}

// When it answers false the arrays are left unset, so callers must test the result first, as
// TakeHazards does before its fall test.
bool MapCollision::WorldBounds(float mins[3], float maxs[3]) const {
    if (!haveBounds_) return false;
    std::memcpy(mins, mins_, sizeof(mins_));
    std::memcpy(maxs, maxs_, sizeof(maxs_));
    return true;
}

// The world, model 0, cannot be moved, and an unknown index is ignored. A later call simply
// replaces the origin, which is how a model is moved between traces; there is no rotation.
void MapCollision::PlaceModel(int model, const float origin[3]) {
    if (model <= 0 || model >= static_cast<int>(models_.size())) return;
    Model& m = models_[static_cast<size_t>(model)];
    m.placed = true;
    std::memcpy(m.origin, origin, sizeof(m.origin));
}

// Gathers the contents bits of the world's brushes around a point; placed brush models are not
// looked at. A point exactly on a side counts as inside.
int32_t MapCollision::PointContents(const float point[3]) const {
    int32_t contents = 0;
    if (models_.empty()) return contents;
    const Model& world = models_.front();
    for (size_t b = world.first; b < world.first + world.count; b++) {
        const Brush& brush = brushes_[b];
        // A brush that can add no new bits is skipped before the costlier side tests.
        if ((contents & brush.contents) == brush.contents) continue;
        bool inside = true;
        for (int k = 0; k < 3 && inside; k++) inside = point[k] >= brush.mins[k] && point[k] <= brush.maxs[k];
        for (size_t s = 0; s < brush.sides.size() && inside; s++)
            inside = Dot(point, brush.sides[s].normal) - brush.sides[s].dist <= 0;
        if (inside) contents |= brush.contents;
    }
    return contents;
}

void MapCollision::TraceModelInto(size_t index, const float start[3], const float end[3], const float mins[3],
                                  const float maxs[3], int32_t mask, TraceResult& trace) const {
    const Model& model = models_[index];
    if (!model.placed || model.count == 0) return;
    // A brush model's brushes where the game put it: the move is traced in
    // the model's own frame.
    float from[3], to[3], lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
        from[k] = start[k] - model.origin[k];
        to[k] = end[k] - model.origin[k];
        // The box around the whole move, one unit larger all round so that the epsilon and
        // rounding cannot lose a touching brush. Going from z 100 to 40 with mins -24 and maxs 32,
        // it spans 15 to 133.
        lo[k] = std::min(from[k], to[k]) + mins[k] - 1;
        hi[k] = std::max(from[k], to[k]) + maxs[k] + 1;
        if (hi[k] < model.mins[k] || lo[k] > model.maxs[k]) return;
    }
    for (size_t b = model.first; b < model.first + model.count; b++) {
        const Brush& brush = brushes_[b];
        if (!(brush.contents & mask)) continue;
        bool apart = false;
        for (int k = 0; k < 3; k++) apart = apart || hi[k] < brush.mins[k] || lo[k] > brush.maxs[k];
        if (apart) continue;
        // TraceBrush does not report whether it changed the result, so the values from before are
        // compared with those after to credit the hit to this model.
        const float fraction = trace.fraction;
        const bool startSolid = trace.startSolid;
        TraceBrush(brush, from, to, mins, maxs, trace);
        if (trace.fraction < fraction || trace.startSolid != startSolid) trace.model = static_cast<int>(index);
        if (trace.allSolid) return;
    }
}

// One result passes through all models, the world first, so a later model counts only where it
// stops the move sooner or the start lies in it. Once allSolid is set nothing can shorten the move
// further.
TraceResult MapCollision::Trace(const float start[3], const float end[3], const float mins[3], const float maxs[3],
                                int32_t mask) const {
    TraceResult trace;
    for (size_t m = 0; m < models_.size() && !trace.allSolid; m++) TraceModelInto(m, start, end, mins, maxs, mask, trace);
    // The fraction is the same in every model's frame, so the end is worked out from the unshifted
    // start and end.
    for (int k = 0; k < 3; k++) trace.end[k] = start[k] + trace.fraction * (end[k] - start[k]);
    return trace;
}

// Traces against a single model, whatever else is in the way. A model that is out of range or not
// yet placed leaves the result at its defaults.
TraceResult MapCollision::TraceModel(int model, const float start[3], const float end[3], const float mins[3],
                                     const float maxs[3], int32_t mask) const {
    TraceResult trace;
    if (model >= 0 && model < static_cast<int>(models_.size()))
        TraceModelInto(static_cast<size_t>(model), start, end, mins, maxs, mask, trace);
    for (int k = 0; k < 3; k++) trace.end[k] = start[k] + trace.fraction * (end[k] - start[k]);
    return trace;
}

// Looks at the brushes alone, so it also answers for a model that has not been placed. One shared
// bit with the mask is enough.
bool MapCollision::ModelHasContents(int model, int32_t mask) const {
    if (model < 0 || model >= static_cast<int>(models_.size())) return false;
    const Model& m = models_[static_cast<size_t>(model)];
    for (size_t b = m.first; b < m.first + m.count; b++)
        if (brushes_[b].contents & mask) return true;
    return false;
}

} // namespace TestGame
