// Writes the pictures the base package's material scripts name (walls,
// floors, the sky box, the animated panels, the flare, sun and lights) and
// the client's 2D pictures (the character sheet rasterised from the TrueType
// font given, "white", the console background, the crosshair) and the
// models' pictures as TGA files into the package directory given on the
// command line. Run at build time; every picture is computed from its place,
// so the same build writes the same bytes.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "tools/common/GeneratorFiles.h"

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
    int row = y / (size / 4), offset = (row % 2) * (size / 4), joint = std::max(2, size / 64);
    bool mortar = y % (size / 4) < joint || (x + offset) % (size / 2) < joint;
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
    int cell = size / 4, joint = std::max(2, size / 64);
    bool grout = x % cell < joint || y % cell < joint;
    return Grey(grout ? 40 : 180);
}
Rgba FloorTilesDiffuse(int x, int y, int size) {
    Rgba h = TileHeight(x, y, size);
    bool dark = ((x / (size / 4)) + (y / (size / 4))) % 2;
    return h.r < 100 ? Grey(70) : (dark ? Rgba{150, 140, 120, 255} : Rgba{200, 190, 170, 255});
}
Rgba FloorTilesNormal(int x, int y, int size) { return NormalOf(TileHeight, x, y, size); }
Rgba FloorTilesSpecular(int x, int y, int size) { return Grey(TileHeight(x, y, size).r > 100 ? 160 : 20); }

// Plaster: one even warm grey, so what a surface of it draws is its light
// times a known colour.
Rgba Plaster(int, int, int) { return {160, 150, 140, 255}; }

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

// The 2D pictures of the client and the game module.
Rgba White(int, int, int) { return {255, 255, 255, 255}; }

// A dark blue panel with faint diagonal lines, for the console's back.
Rgba ConsoleBack(int x, int y, int size) {
    int v = (x + y) % (size / 8) == 0 ? 60 : 30 + Noise(x, y, 20) / 32;
    return {Clamp(v * 0.4), Clamp(v * 0.8), Clamp(v * 1.3), 255};
}

// A cross with a gap in the middle, white with a dark rim so it shows on
// bright and dark walls alike.
Rgba Crosshair(int x, int y, int size) {
    auto arm = [size](int u, int v, int widen) {
        int c = size / 2, half = 1 + widen, gap = size / 8 - widen, reach = size / 2 - 2 + widen;
        int du = u - c, dv = v - c;
        bool along = (du >= -half && du < half) && ((dv >= gap && dv < reach) || (dv < -gap && dv >= -reach));
        bool across = (dv >= -half && dv < half) && ((du >= gap && du < reach) || (du < -gap && du >= -reach));
        return along || across;
    };
    if (arm(x, y, 0)) return {255, 255, 255, 255};
    if (arm(x, y, 1)) return {0, 0, 0, 160};
    return {255, 255, 255, 0};
}

// The player figure's picture: the suit in the left half (dark teal with
// seams), the visor in the top right quarter, the helmet below it.
Rgba PlayerBody(int x, int y, int size) {
    int half = size / 2;
    if (x < half) {
        bool seam = x % (half / 2) == 0 || y % (size / 4) == 0;
        int v = seam ? 30 : 70 + Noise(x, y, 30) / 16;
        return {Clamp(v * 0.5), Clamp(v * 1.1), Clamp(v * 1.2), 255};
    }
    if (y < half) return {Clamp(230 - y * 3), Clamp(150 - y), 40, 255};
    int v = 170 + Noise(x, y, 31) / 16;
    return {Clamp(v), Clamp(v), Clamp(v + 10), 255};
}

// A crate: planks with a dark frame.
Rgba Crate(int x, int y, int size) {
    int e = std::min(std::min(x, size - 1 - x), std::min(y, size - 1 - y));
    if (e < size / 10) return {70, 50, 30, 255};
    int plank = y / (size / 5);
    int v = 140 + (plank % 2) * 20 + Noise(x / 4, y, 40 + plank) / 12 - (y % (size / 5) == 0 ? 50 : 0);
    return {Clamp(v), Clamp(v * 0.75), Clamp(v * 0.45), 255};
}

struct Picture {
    const char* path;
    Texel texel;
    int size;
};

// The surfaces a player walks along get 256 texels (a 128-unit repeat on
// the map, two texels a unit); effects and sky stay small.
constexpr int SURFACE = 256, SMALL = 64;

const Picture pictures[] = {
    {"textures/korvessa/wall_stone_d.tga", WallStoneDiffuse, SURFACE},
    {"textures/korvessa/wall_stone_n.tga", WallStoneNormal, SURFACE},
    {"textures/korvessa/wall_metal.tga", WallMetal, SURFACE},
    {"textures/korvessa/floor_tiles_d.tga", FloorTilesDiffuse, SURFACE},
    {"textures/korvessa/floor_tiles_n.tga", FloorTilesNormal, SURFACE},
    {"textures/korvessa/floor_tiles_s.tga", FloorTilesSpecular, SURFACE},
    {"textures/korvessa/floor_grate.tga", FloorGrate, SMALL},
    {"textures/korvessa/plaster.tga", Plaster, SMALL},
    {"textures/korvessa/light_panel.tga", LightPanel, SMALL},
    {"textures/korvessa/light_panel_glow.tga", LightPanelGlow, SMALL},
    {"textures/korvessa/screen_1.tga", Screen1, SMALL},
    {"textures/korvessa/screen_2.tga", Screen2, SMALL},
    {"textures/korvessa/screen_3.tga", Screen3, SMALL},
    {"textures/korvessa/scanlines.tga", Scanlines, SMALL},
    {"textures/korvessa/clouds.tga", Clouds, SMALL},
    {"gfx/korvessa/flare.tga", Flare, SMALL},
    {"gfx/korvessa/sun.tga", Sun, SMALL},
    {"lights/squarelight1a.tga", LightFalloff, SMALL},
    {"lights/korvessa/round.tga", LightRound, SMALL},
    {"env/korvessa/dusk_rt.tga", SkySide, SMALL},
    {"env/korvessa/dusk_lf.tga", SkySide, SMALL},
    {"env/korvessa/dusk_bk.tga", SkySide, SMALL},
    {"env/korvessa/dusk_ft.tga", SkySide, SMALL},
    {"env/korvessa/dusk_up.tga", SkyUp, SMALL},
    {"env/korvessa/dusk_dn.tga", SkyDown, SMALL},
    {"white.tga", White, 8},
    {"console.tga", ConsoleBack, SMALL},
    {"gfx/crosshair.tga", Crosshair, 32},
    {"models/player/body.tga", PlayerBody, SMALL},
    {"models/testbox.tga", Crate, SMALL},
};

// An uncompressed 32-bit TGA, rows from the bottom as the format's default.
std::string Tga(int size, const std::function<Rgba(int x, int y)>& texel) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = static_cast<char>(size & 0xFF);
    out[13] = static_cast<char>(size >> 8);
    out[14] = static_cast<char>(size & 0xFF);
    out[15] = static_cast<char>(size >> 8);
    out[16] = 32;
    out[17] = 8;
    for (int y = size - 1; y >= 0; y--) {
        for (int x = 0; x < size; x++) {
            Rgba c = texel(x, y);
            out += static_cast<char>(c.b);
            out += static_cast<char>(c.g);
            out += static_cast<char>(c.r);
            out += static_cast<char>(c.a);
        }
    }
    return out;
}

// The character sheet "gfx/2d/bigchars": 16 x 16 cells of code points 0 to
// 255 (Latin-1), white with the glyph's coverage as alpha; cell 0 holds the
// replacement character U+FFFD. The console draws
// a cell 8 wide and 16 high with the baseline 12 rows down, so each glyph is
// rasterised twice as wide as it is high and set on the baseline at three
// quarters of its cell.
constexpr int SHEET = 512, CELL = SHEET / 16;

bool CharacterSheet(const char* fontPath, std::vector<uint8_t>& coverage, std::string& error) {
    FT_Library library;
    if (FT_Init_FreeType(&library)) {
        error = "cannot start FreeType";
        return false;
    }
    FT_Face face;
    if (FT_New_Face(library, fontPath, 0, &face)) {
        FT_Done_FreeType(library);
        error = std::string("cannot read the font ") + fontPath;
        return false;
    }
    const int height = CELL * 13 / 16, baseline = CELL * 3 / 4;
    FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(height * 2), static_cast<FT_UInt>(height));
    coverage.assign(SHEET * SHEET, 0);
    for (int c = 0; c < 256; c++) {
        if (c > 0 && (c < 33 || (c >= 127 && c < 161))) continue;
        // Cell 0 is the replacement glyph, which every character without a
        // cell of its own draws as.
        FT_ULong codePoint = c == 0 ? 0xFFFD : static_cast<FT_ULong>(c);
        if (FT_Load_Char(face, codePoint, FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot g = face->glyph;
        // Centred in its cell by its advance.
        int left = (c % 16) * CELL + (CELL - static_cast<int>(g->advance.x >> 6)) / 2 + g->bitmap_left;
        int top = (c / 16) * CELL + baseline - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; row++) {
            for (unsigned col = 0; col < g->bitmap.width; col++) {
                int x = left + static_cast<int>(col), y = top + static_cast<int>(row);
                // Clipped to the glyph's own cell: a neighbour's edge must not bleed in.
                if (x < (c % 16) * CELL || x >= (c % 16 + 1) * CELL || y < (c / 16) * CELL || y >= (c / 16 + 1) * CELL)
                    continue;
                coverage[static_cast<size_t>(y) * SHEET + static_cast<size_t>(x)] =
                    g->bitmap.buffer[static_cast<ptrdiff_t>(row) * g->bitmap.pitch + col];
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <package directory> <TrueType font>\n", argv[0]);
        return 2;
    }
    std::string pak = argv[1];
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::string path = pak + "/" + name;
        if (Generator::WriteFile(path, bytes)) return true;
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
        return false;
    };
    for (const Picture& picture : pictures) {
        Texel texel = picture.texel;
        int size = picture.size;
        if (!write(picture.path, Tga(size, [texel, size](int x, int y) { return texel(x, y, size); }))) return 1;
    }
    std::vector<uint8_t> coverage;
    std::string error;
    if (!CharacterSheet(argv[2], coverage, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    auto sheet = [&](int x, int y) {
        return Rgba{255, 255, 255, coverage[static_cast<size_t>(y) * SHEET + static_cast<size_t>(x)]};
    };
    return write("gfx/2d/bigchars.tga", Tga(SHEET, sheet)) ? 0 : 1;
}
