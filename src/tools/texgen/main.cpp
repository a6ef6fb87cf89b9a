// Writes the pictures the base package's material scripts name (walls,
// floors, the sky box, the animated panels, the flare, sun and lights) as TGA files into the package
// directory given on the command line. Run at build time; every picture is
// computed from its place, so the same build writes the same bytes.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

using Texel = Rgba (*)(int x, int y, int size);

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A small repeatable hash of a place, 0 to 255.
int Noise(int x, int y, int seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<int>((h ^ (h >> 16)) & 0xFF);
}

Rgba Grey(int v, uint8_t a = 255) { return {Clamp(v), Clamp(v), Clamp(v), a}; }

// Normal of a height field given by the brightness of a texel function.
Rgba NormalOf(Texel height, int x, int y, int size) {
    auto h = [&](int u, int v) { return height((u + size) % size, (v + size) % size, size).r / 255.0; };
    double dx = (h(x + 1, y) - h(x - 1, y)) * 2, dy = (h(x, y + 1) - h(x, y - 1)) * 2;
    double length = std::sqrt(dx * dx + dy * dy + 1);
    return {Clamp((-dx / length) * 127 + 128), Clamp((-dy / length) * 127 + 128), Clamp(127 / length + 128), 255};
}

// Stone blocks: rows of bricks with dark mortar.
Rgba StoneHeight(int x, int y, int size) {
    int row = y / (size / 4), offset = (row % 2) * (size / 4);
    bool mortar = y % (size / 4) < 2 || (x + offset) % (size / 2) < 2;
    return Grey(mortar ? 60 : 150 + Noise(x / 2, y / 2, 1) / 8);
}
Rgba WallStoneDiffuse(int x, int y, int size) {
    Rgba h = StoneHeight(x, y, size);
    return {Clamp(h.r + 10), h.g, Clamp(h.b - 15), 255};
}
Rgba WallStoneNormal(int x, int y, int size) { return NormalOf(StoneHeight, x, y, size); }

// Brushed metal with rivets along the edges.
Rgba WallMetal(int x, int y, int size) {
    int v = 120 + Noise(0, y, 2) / 10 + Noise(x, y, 3) / 32;
    int ex = std::min(x, size - 1 - x), ey = std::min(y, size - 1 - y);
    if (ex < 6 && ey < 6 && (ex - 3) * (ex - 3) + (ey - 3) * (ey - 3) < 4) v = 200;
    return {Clamp(v - 5), Clamp(v), Clamp(v + 10), 255};
}

// Square floor tiles with grout.
Rgba TileHeight(int x, int y, int size) {
    int cell = size / 4;
    bool grout = x % cell < 2 || y % cell < 2;
    return Grey(grout ? 40 : 180);
}
Rgba FloorTilesDiffuse(int x, int y, int size) {
    Rgba h = TileHeight(x, y, size);
    bool dark = ((x / (size / 4)) + (y / (size / 4))) % 2;
    return h.r < 100 ? Grey(70) : (dark ? Rgba{150, 140, 120, 255} : Rgba{200, 190, 170, 255});
}
Rgba FloorTilesNormal(int x, int y, int size) { return NormalOf(TileHeight, x, y, size); }
Rgba FloorTilesSpecular(int x, int y, int size) { return Grey(TileHeight(x, y, size).r > 100 ? 160 : 20); }

// A grate: bars with square holes that the alpha test cuts out.
Rgba FloorGrate(int x, int y, int size) {
    int cell = size / 8;
    bool bar = x % cell < 3 || y % cell < 3;
    return bar ? Rgba{90, 95, 100, 255} : Rgba{0, 0, 0, 0};
}

// A light panel: a bright centre in a dark frame, and its glow.
Rgba LightPanel(int x, int y, int size) {
    int e = std::min(std::min(x, size - 1 - x), std::min(y, size - 1 - y));
    return e < size / 8 ? Grey(50) : Rgba{220, 230, 255, 255};
}
Rgba LightPanelGlow(int x, int y, int size) {
    int e = std::min(std::min(x, size - 1 - x), std::min(y, size - 1 - y));
    return e < size / 8 ? Grey(0) : Rgba{120, 160, 255, 255};
}

// Three frames of a screen: a bar that moves down, and the scan lines over them.
Rgba ScreenFrame(int y, int size, int frame) {
    bool bar = y / (size / 8) == frame * 2 + 1;
    return bar ? Rgba{80, 255, 120, 255} : Rgba{10, 40, 20, 255};
}
Rgba Screen1(int, int y, int size) { return ScreenFrame(y, size, 0); }
Rgba Screen2(int, int y, int size) { return ScreenFrame(y, size, 1); }
Rgba Screen3(int, int y, int size) { return ScreenFrame(y, size, 2); }
Rgba Scanlines(int, int y, int) { return Grey(y % 2 ? 160 : 255); }

// Soft clouds: sums of hashed blobs in the alpha.
Rgba Clouds(int x, int y, int size) {
    double v = 0;
    for (int octave = 1; octave <= 4; octave++) {
        int cell = size >> octave;
        v += Noise(x / cell, y / cell, 10 + octave) / static_cast<double>(1 << octave);
    }
    return {255, 255, 255, Clamp((v - 96) * 1.5)};
}

// The dusk sky: a gradient from the horizon's warm glow to the dark zenith.
Rgba SkySide(int, int y, int size) {
    double t = static_cast<double>(y) / (size - 1); // 0 at the top row
    return {Clamp(40 + 200 * t), Clamp(40 + 110 * t), Clamp(90 + 20 * t), 255};
}
Rgba SkyUp(int, int, int) { return {40, 40, 90, 255}; }
Rgba SkyDown(int, int, int) { return {60, 45, 40, 255}; }

// Distance from the centre, 0 there and 1 at the middle of each edge.
double Radius(int x, int y, int size) {
    double dx = (x + 0.5) / size * 2 - 1, dy = (y + 0.5) / size * 2 - 1;
    return std::sqrt(dx * dx + dy * dy);
}

// The lights' fall-off along their axis: bright at the centre column,
// nothing at the two ends; and their round projection, dark at the rim.
Rgba LightFalloff(int x, int, int size) {
    double t = std::fabs((x + 0.5) / size * 2 - 1);
    return Grey(static_cast<int>((1 - t * t) * 255));
}
Rgba LightRound(int x, int y, int size) {
    double r = Radius(x, y, size);
    return Grey(r >= 1 ? 0 : static_cast<int>((1 - r) * (1 - r) * 255));
}

// A soft glow for flares and the sun's disc with a thin corona.
Rgba Flare(int x, int y, int size) {
    double r = Radius(x, y, size);
    int v = r >= 1 ? 0 : static_cast<int>(std::pow(1 - r, 3) * 255);
    return {Clamp(v), Clamp(v * 0.9), Clamp(v * 0.7), 255};
}
Rgba Sun(int x, int y, int size) {
    double r = Radius(x, y, size);
    int v = r < 0.5 ? 255 : r < 1 ? static_cast<int>((1 - r) * 2 * 160) : 0;
    return {Clamp(v), Clamp(v * 0.85), Clamp(v * 0.6), 255};
}

struct Picture {
    const char* path;
    Texel texel;
};

const Picture pictures[] = {
    {"textures/korvessa/wall_stone_d.tga", WallStoneDiffuse},
    {"textures/korvessa/wall_stone_n.tga", WallStoneNormal},
    {"textures/korvessa/wall_metal.tga", WallMetal},
    {"textures/korvessa/floor_tiles_d.tga", FloorTilesDiffuse},
    {"textures/korvessa/floor_tiles_n.tga", FloorTilesNormal},
    {"textures/korvessa/floor_tiles_s.tga", FloorTilesSpecular},
    {"textures/korvessa/floor_grate.tga", FloorGrate},
    {"textures/korvessa/light_panel.tga", LightPanel},
    {"textures/korvessa/light_panel_glow.tga", LightPanelGlow},
    {"textures/korvessa/screen_1.tga", Screen1},
    {"textures/korvessa/screen_2.tga", Screen2},
    {"textures/korvessa/screen_3.tga", Screen3},
    {"textures/korvessa/scanlines.tga", Scanlines},
    {"textures/korvessa/clouds.tga", Clouds},
    {"gfx/korvessa/flare.tga", Flare},
    {"gfx/korvessa/sun.tga", Sun},
    {"lights/squarelight1a.tga", LightFalloff},
    {"lights/korvessa/round.tga", LightRound},
    {"env/korvessa/dusk_rt.tga", SkySide},
    {"env/korvessa/dusk_lf.tga", SkySide},
    {"env/korvessa/dusk_bk.tga", SkySide},
    {"env/korvessa/dusk_ft.tga", SkySide},
    {"env/korvessa/dusk_up.tga", SkyUp},
    {"env/korvessa/dusk_dn.tga", SkyDown},
};

constexpr int SIZE = 64;

// An uncompressed 32-bit TGA, rows from the bottom as the format's default.
std::string Tga(Texel texel) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = SIZE & 0xFF;
    out[13] = SIZE >> 8;
    out[14] = SIZE & 0xFF;
    out[15] = SIZE >> 8;
    out[16] = 32;
    out[17] = 8;
    for (int y = SIZE - 1; y >= 0; y--) {
        for (int x = 0; x < SIZE; x++) {
            Rgba c = texel(x, y, SIZE);
            out += static_cast<char>(c.b);
            out += static_cast<char>(c.g);
            out += static_cast<char>(c.r);
            out += static_cast<char>(c.a);
        }
    }
    return out;
}

bool MakeDirs(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return false;
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <package directory>\n", argv[0]);
        return 2;
    }
    std::string pak = argv[1];
    for (const Picture& picture : pictures) {
        std::string path = pak + "/" + picture.path;
        if (!MakeDirs(path) || !WriteFile(path, Tga(picture.texel))) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
