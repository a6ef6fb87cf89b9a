// Writes the base package's models into the package directory given on the
// command line: "models/player.md3", a figure of boxes (legs, body, arms
// and head) standing on z = -24 and facing +x as the game's players do, and
// "models/testbox.md3", a 16-unit crate. Their pictures come from the
// texture generator. Run at build time.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/GeneratorFiles.h"
#include "tools/md3/Md3Writer.h"

namespace {

using Vec3 = std::array<float, 3>;

// A normal packed as the format keeps it: the high byte the angle around z
// from +x, the low byte the angle from +z, each in steps of 2 pi / 255.
uint16_t PackNormal(const Vec3& n) {
    const double step = 2 * 3.14159265358979 / 255;
    double around = std::atan2(n[1], n[0]), down = std::acos(n[2]);
    if (around < 0) around += 2 * 3.14159265358979;
    auto byte = [step](double angle) { return static_cast<uint16_t>(static_cast<long>(std::lround(angle / step)) & 0xFF); };
    return static_cast<uint16_t>(byte(around) << 8 | byte(down));
}

// A box added to a surface: four vertices per side (so each side has its
// own normal), texture coordinates from the region [s0, s1] x [t0, t1] of
// the surface's picture.
struct Region {
    float s0, t0, s1, t1;
};

void AddBox(Md3::Md3Surface& surface, const Vec3& mins, const Vec3& maxs, const Region& region) {
    for (int axis = 0; axis < 3; axis++) {
        for (int sign : {-1, 1}) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            Vec3 normal = {0, 0, 0};
            normal[axis] = static_cast<float>(sign);
            int first = static_cast<int>(surface.positions.size());
            for (int j = 0; j < 2; j++) {
                for (int i = 0; i < 2; i++) {
                    Vec3 p;
                    p[axis] = sign > 0 ? maxs[axis] : mins[axis];
                    p[u] = i ? maxs[u] : mins[u];
                    p[v] = j ? maxs[v] : mins[v];
                    surface.positions.push_back(p);
                    surface.normals.push_back(PackNormal(normal));
                    surface.st.push_back({i ? region.s1 : region.s0, j ? region.t0 : region.t1});
                }
            }
            // Clockwise seen from outside, as the renderer culls.
            const int quad[2][6] = {{0, 2, 1, 1, 2, 3}, {0, 1, 2, 1, 3, 2}};
            for (int k : quad[sign < 0]) surface.triangles.push_back(first + k);
        }
    }
    surface.numVerts = static_cast<int>(surface.positions.size());
}

Md3::Md3File Model(const std::vector<Md3::Md3Surface>& surfaces) {
    Md3::Md3File file;
    file.surfaces = surfaces;
    Vec3 mins = {1e9f, 1e9f, 1e9f}, maxs = {-1e9f, -1e9f, -1e9f};
    for (const Md3::Md3Surface& s : surfaces) {
        for (const Vec3& p : s.positions) {
            for (int k = 0; k < 3; k++) {
                mins[k] = std::min(mins[k], p[k]);
                maxs[k] = std::max(maxs[k], p[k]);
            }
        }
    }
    file.frameBounds.push_back({mins, maxs});
    // The sphere about the model's origin that holds every vertex, for culling.
    float radius = 0;
    for (int k = 0; k < 8; k++) {
        Vec3 c = {(k & 1) ? maxs[0] : mins[0], (k & 2) ? maxs[1] : mins[1], (k & 4) ? maxs[2] : mins[2]};
        radius = std::max(radius, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
    }
    file.frameSpheres.push_back({0, 0, 0, radius});
    return file;
}

// The figure: suit on legs, body and arms, a head with a visor on its
// front (+x). The picture "models/player/body" holds the suit in its left
// half and the head (visor on top) in its right half.
Md3::Md3File Player() {
    const Region suit = {0, 0, 0.5f, 1}, face = {0.5f, 0, 1, 0.5f}, head = {0.5f, 0.5f, 1, 1};
    Md3::Md3Surface body;
    body.name = "body";
    body.shader = "models/player/body";
    body.positions.clear();
    body.triangles.clear();
    AddBox(body, {-4, -9, -24}, {4, -2, 2}, suit);   // left leg
    AddBox(body, {-4, 2, -24}, {4, 9, 2}, suit);     // right leg
    AddBox(body, {-6, -11, 2}, {6, 11, 24}, suit);   // body
    AddBox(body, {-3, -15, -2}, {3, -11, 22}, suit); // arms
    AddBox(body, {-3, 11, -2}, {3, 15, 22}, suit);
    Md3::Md3Surface helmet;
    helmet.name = "head";
    helmet.shader = "models/player/body";
    helmet.positions.clear();
    helmet.triangles.clear();
    AddBox(helmet, {-6, -6, 24}, {6, 6, 36}, head);
    // The visor stands a little proud of the helmet's front.
    AddBox(helmet, {6, -5, 28}, {7, 5, 33}, face);
    return Model({body, helmet});
}

Md3::Md3File TestBox() {
    Md3::Md3Surface crate;
    crate.name = "box";
    crate.shader = "models/testbox";
    crate.positions.clear();
    crate.triangles.clear();
    AddBox(crate, {-8, -8, -8}, {8, 8, 8}, {0, 0, 1, 1});
    return Model({crate});
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <package directory>\n", argv[0]);
        return 2;
    }
    std::string models = std::string(argv[1]) + "/models";
    const std::pair<const char*, Md3::Md3File> files[] = {{"player.md3", Player()}, {"testbox.md3", TestBox()}};
    for (const auto& file : files) {
        std::string path = models + "/" + file.first;
        if (!Generator::WriteFile(path, file.second.Bytes())) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
