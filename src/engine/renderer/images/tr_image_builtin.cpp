// The texels of the images the renderer generates at start: plain colours,
// the default frame, falloff and attenuation ramps, random normals, the fog
// ramp, the plain cube maps and the identity colour grade.
#include "engine/renderer/images/tr_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Builds a picture of one colour, the faces back to back. The generators below, except ColorGrade,
// start from it and overwrite texels with Set, so its colour is also what remains wherever they
// write nothing.
BuiltinPixels Solid(int width, int height, byte r, byte g, byte b, byte a, int faces = 1) {
    BuiltinPixels p;
    p.width = width;
    p.height = height;
    p.faces = faces;
    p.texels.resize(size_t(width) * height * 4 * faces);
    for (size_t i = 0; i < p.texels.size(); i += 4) {
        p.texels[i] = r;
        p.texels[i + 1] = g;
        p.texels[i + 2] = b;
        p.texels[i + 3] = a;
    }
    return p;
}

// Writes one texel of the first face. Nothing checks the range: x and y must lie inside the
// picture, or the write lands on another texel or outside the vector.
void Set(BuiltinPixels& p, int x, int y, byte r, byte g, byte b, byte a) {
    byte* t = &p.texels[(size_t(y) * p.width + x) * 4];
    t[0] = r;
    t[1] = g;
    t[2] = b;
    t[3] = a;
}

BuiltinPixels DefaultImage() {
    constexpr int size = 128;
    BuiltinPixels p = Solid(size, size, 32, 32, 32, 32);
    // Draws a white frame one texel wide; each corner is written twice with the same value.
    for (int i = 0; i < size; i++) {
        Set(p, i, 0, 255, 255, 255, 255);
        Set(p, i, size - 1, 255, 255, 255, 255);
        Set(p, 0, i, 255, 255, 255, 255);
        Set(p, size - 1, i, 255, 255, 255, 255);
    }
    return p;
}

BuiltinPixels Quadratic() {
    constexpr int size = 128;
    BuiltinPixels p = Solid(size, size, 0, 0, 0, 0);
    for (int x = 0; x < size; x++) {
        float g = std::fabs((x + 0.5f) / 64.0f - 1.0f);
        // With u = g - 1/128 this is (1 - u) squared, scaled to 255. Columns 63 and 64 give u = 0
        // and 255, column 31 gives u = 0.5 and 63, column 0 gives 0.
        int v = static_cast<int>(((g - 0.0078125f) * (g - 2.0078125f) + 1.0f) * 255.0f);
        byte b = static_cast<byte>(std::min(255, std::max(0, v)));
        for (int y = 0; y < size; y++) Set(p, x, y, b, b, b, b);
    }
    return p;
}

BuiltinPixels RandomNormals() {
    constexpr int size = 128;
    BuiltinPixels p = Solid(size, size, 0, 0, 0, 255);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // One random number in 0..1 sets both the angle and the height, so the vectors follow
            // a single spiral. Their length before scaling is at least 1, so the division never
            // meets zero.
            float r = (std::rand() & 0x7FFF) * 3.051851e-05f;
            float a = r * 2.0f * static_cast<float>(M_PI);
            float n[3] = {std::cos(a), std::sin(a), r};
            float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (float& c : n) c /= length;
            // Maps -1..1 to 1..255 with 0 at 128: r = 0 gives the vector (1, 0, 0) and the texel
            // 255, 128, 128.
            Set(p, x, y, static_cast<byte>(static_cast<int>(n[0] * 127 + 128)),
                static_cast<byte>(static_cast<int>(n[1] * 127 + 128)),
                static_cast<byte>(static_cast<int>(n[2] * 127 + 128)), 255);
        }
    }
    return p;
}

BuiltinPixels Fog(const float* fogTable) {
    constexpr int width = 256, height = 32;
    BuiltinPixels p = Solid(width, height, 255, 255, 255, 0);
    // Without a table the picture stays white with alpha 0.
    if (!fogTable) return p;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // The half-texel terms cancel, so t is x / 256.
            float t = (x + 0.5f) / width - 1.0f / 512.0f;
            float d = (y + 0.5f) / height;
            if (t < 0 || d < 1.0f / 32.0f) continue;
            // Row 0 was skipped above and keeps alpha 0. Rows 1 to 30 scale t by (y - 0.5) / 30,
            // and row 31 leaves it whole.
            if (d < 0.96875f) t = t * (d - 1.0f / 32.0f) * 1.0666667f;
            // The clamp keeps the table index within 255. In row 31, column 8 gives t = 0.25,
            // index 63 and alpha 126; from column 32 on the fog is full.
            t = std::min(1.0f, t * 8.0f);
            byte alpha = static_cast<byte>(static_cast<int>(fogTable[static_cast<int>(t * 255)] * 255));
            Set(p, x, y, 255, 255, 255, alpha);
        }
    }
    return p;
}

BuiltinPixels AttenuationXY() {
    constexpr int size = 128;
    BuiltinPixels p = Solid(size, size, 0, 0, 0, 255);
    for (int k = 0; k < size; k++) {
        for (int l = 0; l < size; l++) {
            // The centre lies between texels, so the squared distance is at least 0.5 and never
            // zero.
            float dx = 63.5f - l, dy = 63.5f - k;
            int v = static_cast<int>(1000.0f / (dx * dx + dy * dy));
            // Cuts the falloff to a small spot: a squared distance of 12.5 gives 80 and is kept,
            // 14.5 gives 68 and becomes 0.
            byte b = v > 255 ? 255 : v < 75 ? 0 : static_cast<byte>(v);
            Set(p, l, k, b, b, b, 255);
        }
    }
    return p;
}

BuiltinPixels ColorGrade() {
    BuiltinPixels p;
    p.width = 16;
    p.height = 16;
    p.depth = 64;
    p.texels.resize(size_t(16) * 16 * 64 * 4);
    byte* t = p.texels.data();
    for (int s = 0; s < 64; s++) {
        for (int j = 0; j < 16; j++) {
            for (int i = 0; i < 16; i++, t += 4) {
                t[0] = static_cast<byte>(17 * i);
                t[1] = static_cast<byte>(17 * j);
                // Blue restarts every 16 slices, so the volume holds four identical identity
                // cubes: slices 1 and 17 both have blue 17. The factor 17 takes step 15 to exactly
                // 255.
                t[2] = static_cast<byte>(17 * (s % 16));
                t[3] = 255;
            }
        }
    }
    return p;
}

} // namespace

const float* R_FogTable() {
    // Filled on the first call and kept until the program ends, so callers may hold the pointer.
    static const struct fogTable_t {
        float values[256];
        fogTable_t() {
            for (int i = 0; i < 256; ++i) values[i] = std::sqrt(i / 255.0f);
        }
    } table;
    return table.values;
}

BuiltinPixels R_BuiltinImagePixels(const std::string& name, const float* fogTable) {
    if (name == "_default") return DefaultImage();
    if (name == "_white" || name == "_noFalloff") return Solid(8, 8, 255, 255, 255, 255);
    if (name == "_black") return Solid(8, 8, 0, 0, 0, 0);
    if (name == "_red") return Solid(8, 8, 255, 0, 0, 255);
    if (name == "_green") return Solid(8, 8, 0, 255, 0, 255);
    if (name == "_blue") return Solid(8, 8, 0, 0, 255, 255);
    // The vector (0, 0, 1) in the encoding RandomNormals uses: 0 becomes 128 and 1 becomes 255.
    if (name == "_flat") return Solid(8, 8, 128, 128, 255, 255);
    if (name == "_quadratic") return Quadratic();
    if (name == "_randomNormals") return RandomNormals();
    if (name == "_fog") return Fog(fogTable);
    if (name == "_attenuationXY") return AttenuationXY();
    if (name == "_blackCube" || name == "_autoCube") return Solid(32, 32, 0, 0, 0, 0, 6);
    if (name == "_whiteCube") return Solid(32, 32, 255, 255, 255, 255, 6);
    if (name == "_colorGrade") return ColorGrade();
    return BuiltinPixels();
}
