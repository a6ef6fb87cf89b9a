// The large test map: rooms and corridors out of axial solids, their open
// sides cut into face pieces, lit by the room and corridor lights.
#include "tools/mapgen/HallsMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "tools/mapgen/MapLighting.h"

namespace Halls {

namespace {

using MapLighting::Box;
using MapLighting::Dot;
using MapLighting::Stored;

// A placed light and the indexes into Builder::solids_ of what may shadow it. The list is gathered
// once, when the light is added, so a solid added afterwards would cast no shadow from this light.
struct Light {
    Vec3 origin;
    float intensity;
    Vec3 color;
    std::vector<int> solids; // the solids near enough to shadow it
};

// The picture sets a material draws with. Each theme of rooms takes one for
// its walls, floors, ceilings and corridors.
enum Template { STONE, TILES, METAL, PANEL, STONE_SPECULAR, TILES_GLOW, PLASTER, TEMPLATES };
// Also the modulus in ThemeOf, so room indexes from zero up give a valid row of THEME_TEMPLATES.
constexpr int THEMES = 8;
enum Part { WALL, FLOOR, CEILING, CORRIDOR, PARTS };
// One row for a theme, one column for a Part in enum order. Rows may repeat pictures, since
// MaterialScript still writes a separate material for each theme and part.
constexpr Template THEME_TEMPLATES[THEMES][PARTS] = {
    {STONE, TILES, METAL, STONE},          {STONE_SPECULAR, TILES, PANEL, METAL},
    {METAL, TILES_GLOW, METAL, STONE},     {STONE, TILES, PANEL, STONE_SPECULAR},
    {STONE_SPECULAR, TILES_GLOW, METAL, TILES}, {PANEL, TILES, METAL, STONE},
    {STONE, STONE_SPECULAR, PANEL, METAL}, {METAL, TILES, STONE, TILES_GLOW},
};
// Indexed by Part, so the order has to follow the enum; the words end up in the material names.
const char* const PART_NAMES[PARTS] = {"wall", "floor", "ceiling", "corridor"};

// Gives the inside of a stage only; MaterialScript puts the braces and surface parameters around
// it. PLASTER leaves the switch and takes the plain picture of the last return.
const char* TemplateStages(Template t) {
    switch (t) {
    case STONE:
        return "\t\tdiffuseMap textures/korvessa/wall_stone_d\n\t\tnormalMap textures/korvessa/wall_stone_n\n";
    case TILES:
        return "\t\tdiffuseMap textures/korvessa/floor_tiles_d\n\t\tnormalMap textures/korvessa/floor_tiles_n\n"
               "\t\tspecularMap textures/korvessa/floor_tiles_s\n";
    case METAL:
        return "\t\tdiffuseMap textures/korvessa/wall_metal\n";
    case PANEL:
        return "\t\tdiffuseMap textures/korvessa/light_panel\n\t\tglowMap textures/korvessa/light_panel_glow\n";
    case STONE_SPECULAR:
        return "\t\tdiffuseMap textures/korvessa/wall_stone_d\n\t\tnormalMap textures/korvessa/wall_stone_n\n"
               "\t\tspecularMap textures/korvessa/floor_tiles_s\n";
    case TILES_GLOW:
        return "\t\tdiffuseMap textures/korvessa/floor_tiles_d\n\t\tnormalMap textures/korvessa/floor_tiles_n\n"
               "\t\tglowMap textures/korvessa/light_panel_glow\n";
    case PLASTER:
    case TEMPLATES:
        break;
    }
    return "\t\tdiffuseMap textures/korvessa/plaster\n";
}

// Faces and MaterialScript both take their names from here, which keeps the map and its script in
// step. Theme 3 with CORRIDOR gives textures/halls/corridor_3.
std::string MaterialName(int theme, Part part) {
    return std::string("textures/halls/") + PART_NAMES[part] + "_" + std::to_string(theme);
}
const char* const SOLID_MATERIAL = "textures/halls/solid";
const char* const PLASTER_MATERIAL = "textures/halls/plaster";
const char* const CURVE_MATERIAL = "textures/halls/curve";
const char* const SKY_MATERIAL = "textures/korvessa/sky_dusk";
const char* const FLARE_MATERIAL = "flareShader";
// The brush models' materials: one flat colour each, unlit, so that what
// a door or a platform draws is known.
const char* const DOOR_MATERIAL = "textures/halls/door";
const char* const PLATFORM_MATERIAL = "textures/halls/platform";
// The gallery's other sides, from the rooms' themes.
const char* const GALLERY_SIDE_MATERIAL = "textures/halls/wall_0";
// These names spell out what MaterialName gives for theme 0, so the script's entries for that
// theme serve the gallery too. A change to that naming has to be repeated here.
const char* const GALLERY_FLOOR_MATERIAL = "textures/halls/floor_0";
const char* const GALLERY_CEILING_MATERIAL = "textures/halls/ceiling_0";
// The gallery's solids and lights are given lightmaps like the rooms', on
// pieces of a repeat of the wall's picture.
constexpr float GALLERY_PIECE = GALLERY_REPEAT;

using Face = MapLighting::AxialFace;

// True only when the boxes share some depth on all three axes; touching is not enough, so 0 to 16
// and 16 to 32 do not overlap. A box with no thickness on an axis still counts when it lies
// strictly within the other there.
bool Overlaps(const Box& a, const Box& b) {
    for (int k = 0; k < 3; k++)
        if (a.maxs[k] <= b.mins[k] || b.maxs[k] <= a.mins[k]) return false;
    return true;
}

// A grid with one cell for a room and the corridors beyond it, listing item indexes by x and y and
// ignoring height. A lookup gives every item whose box holds the point, and usually others as
// well, so callers still test exactly. Boxes and points beyond the grid are clamped to its border
// cells alike, which is what lets the gallery use it.
class CellBuckets {
public:
    // Empties all buckets. Both counts must be at least 1, because Cell clamps to 0..cells-1 and
    // std::clamp is undefined when its upper bound is below the lower.
    void Reset(int cellsX, int cellsY) {
        cellsX_ = cellsX;
        cellsY_ = cellsY;
        buckets_.assign(static_cast<size_t>(cellsX * cellsY), {});
    }
    // Files the item in all the cells its box reaches, both ends included. One call puts it at
    // most once in a cell, so a lookup yields no duplicates as long as an item is added once.
    void Add(int item, const Vec3& mins, const Vec3& maxs) {
        for (int j = Cell(mins[1], cellsY_); j <= Cell(maxs[1], cellsY_); j++)
            for (int i = Cell(mins[0], cellsX_); i <= Cell(maxs[0], cellsX_); i++)
                buckets_[static_cast<size_t>(j * cellsX_ + i)].push_back(item);
    }
    const std::vector<int>& At(const Vec3& p) const {
        return buckets_[static_cast<size_t>(Cell(p[1], cellsY_) * cellsX_ + Cell(p[0], cellsX_))];
    }

private:
    // With 4 cells, a v of 5.5 * CELL gives 5 and is clamped to 3; a negative v gives 0.
    static int Cell(float v, int cells) { return std::clamp(static_cast<int>(std::floor(v / CELL)), 0, cells - 1); }
    int cellsX_ = 0, cellsY_ = 0;
    std::vector<std::vector<int>> buckets_;
};

// Fills one Map through a single call of Build. Solids come first, then lights, because a light
// picks its shadowing solids as it is added; faces follow, because they are dropped where solids
// bury them and take their light from both lists. The tree and the world model close the world
// before doors and platforms are added behind it. The Map is held by reference and must outlive
// the Builder.
class Builder {
public:
    Builder(const Options& options, Map& out) : options_(options), out_(out), map_(out.builder) {
        // The inner size of the rooms' world: the last room in a row has no corridor after it, so
        // 3 rooms span 2 * CELL + ROOM.
        extent_ = {(options.roomsX - 1) * CELL + ROOM, (options.roomsY - 1) * CELL + ROOM, HEIGHT};
        solidCells_.Reset(options.roomsX, options.roomsY);
        lightCells_.Reset(options.roomsX, options.roomsY);
    }

    void Build() {
        // AddSolid refers to this material by the number 0, so it has to be added before any
        // other.
        map_.AddShader(SOLID_MATERIAL, 0, Bsp::BSP_CONTENTS_SOLID);
        AddSolids();
        // Before AddLights, so that the lights near the gallery find its solids too.
        if (options_.gallery) AddGallerySolids();
        AddLights();
        if (options_.gallery) AddGalleryLights();
        // The fog brushes after the solids, so the solid brush numbers stay those of solids_.
        for (const Fog& fog : Fogs()) {
            // Added directly, since Shader would give the fog solid contents.
            int shader = map_.AddShader(fog.material, 0, 0);
            int brush = map_.AddBoxBrush(fog.mins, fog.maxs, shader);
            map_.AddFog(fog.material, brush, fog.material == Fogs()[0].material ? 5 : 0);
        }
        // The gallery's solids are in this list as well; AddFacesOf bounds the pieces to the
        // rooms' box, and AddGalleryFaces walks the same list with the gallery's boxes.
        for (const Box& solid : solids_) AddFacesOf(solid);
        if (options_.gallery) AddGalleryFaces();
        for (int j = 0; j < options_.roomsY; j++)
            for (int i = 0; i < options_.roomsX; i++) AddBump(i, j);
        for (const Light& light : lights_) {
            map_.AddFlare(Shader(FLARE_MATERIAL), light.origin, light.color, {0, 0, -1});
        }
        // The corridor's fog first: the floor pieces where it meets the room
        // are in both boxes and belong to the corridor.
        for (size_t f = Fogs().size(); f-- > 0;)
            MapLighting::AssignFog(map_.file, {Fogs()[f].mins, Fogs()[f].maxs}, static_cast<int32_t>(f));
        // Taken after the faces and bumps, the last to place and fill blocks in the atlas.
        map_.file.lightmaps = atlas_.Bytes();
        out_.lightmapPages = atlas_.Pages();
        out_.lights = static_cast<int>(lights_.size());
        map_.file.entities = Entities();
        // The world has to be closed before BrushModelsAndSpeakers adds brushes and surfaces, or
        // doors and platforms would be built into it. It also has to be model 0, which
        // AddLightGrid reads.
        BuildTree();
        map_.file.entities += BrushModelsAndSpeakers();
        if (options_.lightmaps) AddLightGrid();
    }

private:
    // Looks a material up by name and adds it on first use, so faces that share it share one
    // number. Everything but the sky gets solid contents here; a material that needs others has to
    // be added directly, as Build does for the fogs.
    int Shader(const std::string& name) {
        auto found = shaders_.find(name);
        if (found != shaders_.end()) return found->second;
        int contents = name == SKY_MATERIAL ? 0 : Bsp::BSP_CONTENTS_SOLID;
        int n = map_.AddShader(name, 0, contents);
        shaders_[name] = n;
        return n;
    }

    // Keeps three things in step: the brush, its entry in solids_ and its index in the buckets.
    // The index is the size of solids_ before the push, so the push has to come last.
    void AddSolid(const Vec3& mins, const Vec3& maxs) {
        map_.AddBoxBrush(mins, maxs, 0);
        solidCells_.Add(static_cast<int>(solids_.size()), mins, maxs);
        solids_.push_back({mins, maxs});
    }

    // The wall between two neighbouring rooms along one axis, with the
    // corridor's opening through it: two side blocks and a lintel.
    void AddWallBetween(int axis, float from, float to, float start) {
        // axis is 0 or 1, so this is the other horizontal axis. For axis 0 after room (0, 0) the
        // wall fills x from ROOM to CELL and its three blocks lie side by side in y from 0 to
        // ROOM.
        const int across = 1 - axis;
        Vec3 mins = {0, 0, 0}, maxs = {0, 0, HEIGHT};
        mins[axis] = from;
        maxs[axis] = to;
        mins[across] = start;
        maxs[across] = start + CORRIDOR_LOW;
        AddSolid(mins, maxs);
        mins[across] = start + CORRIDOR_HIGH;
        maxs[across] = start + ROOM;
        AddSolid(mins, maxs);
        // The lintel raises only its underside; its top is still the HEIGHT set at the start.
        mins[across] = start + CORRIDOR_LOW;
        maxs[across] = start + CORRIDOR_HIGH;
        mins[2] = CORRIDOR_HEIGHT;
        AddSolid(mins, maxs);
    }

    // The first six solids shut the rooms in: floor, ceiling, then four walls. The west and east
    // walls take the corners and the other two fit between them, so the walls touch without
    // overlapping.
    void AddSolids() {
        const float x = extent_[0], y = extent_[1];
        AddSolid({-SLAB, -SLAB, -SLAB}, {x + SLAB, y + SLAB, 0});
        AddSolid({-SLAB, -SLAB, HEIGHT}, {x + SLAB, y + SLAB, HEIGHT + SLAB});
        AddSolid({-SLAB, -SLAB, 0}, {0, y + SLAB, HEIGHT});
        AddSolid({x, -SLAB, 0}, {x + SLAB, y + SLAB, HEIGHT});
        AddSolid({0, -SLAB, 0}, {x, 0, HEIGHT});
        AddSolid({0, y, 0}, {x, y + SLAB, HEIGHT});
        // The last room of a row has no neighbour, hence i + 1 < roomsX; a map one room wide gets
        // no wall in this direction.
        for (int j = 0; j < options_.roomsY; j++)
            for (int i = 0; i + 1 < options_.roomsX; i++) AddWallBetween(0, i * CELL + ROOM, (i + 1) * CELL, j * CELL);
        for (int i = 0; i < options_.roomsX; i++)
            for (int j = 0; j + 1 < options_.roomsY; j++) AddWallBetween(1, j * CELL + ROOM, (j + 1) * CELL, i * CELL);
        // The block where four rooms' corners meet. The walls between rooms are just as long as a
        // room's side, so without it this square would stay open.
        for (int j = 0; j + 1 < options_.roomsY; j++)
            for (int i = 0; i + 1 < options_.roomsX; i++)
                AddSolid({i * CELL + ROOM, j * CELL + ROOM, 0}, {(i + 1) * CELL, (j + 1) * CELL, HEIGHT});
        // The dais in the middle of each room, a step up from the floor.
        const float from = (ROOM - DAIS) / 2, to = (ROOM + DAIS) / 2;
        for (int j = 0; j < options_.roomsY; j++)
            for (int i = 0; i < options_.roomsX; i++)
                AddSolid({i * CELL + from, j * CELL + from, 0}, {i * CELL + to, j * CELL + to, DAIS_HEIGHT});
    }

    // A light, its colour the next of a cycle of four, with the solids near
    // enough to shadow it.
    void AddLight(const Vec3& origin, float intensity) {
        static const Vec3 COLORS[] = {{1.0f, 0.92f, 0.8f}, {0.8f, 0.9f, 1.0f}, {1.0f, 0.8f, 0.7f}, {0.9f, 1.0f, 0.85f}};
        // The number of lights so far picks the colour, so the order of the calls matters: the
        // light with index 5 takes entry 1.
        Light light{origin, intensity, COLORS[lights_.size() % 4], {}};
        for (size_t s = 0; s < solids_.size(); s++) {
            const Box& b = solids_[s];
            // Solids beyond the reach cannot stand between the light and a point it lights.
            bool near = true;
            // Tests against a cube of half side LIGHT_REACH around the light, which holds the
            // whole sphere it lights. A few solids too many may pass at the cube's corners, but
            // none is missed.
            for (int k = 0; k < 3; k++)
                if (b.mins[k] > origin[k] + LIGHT_REACH || b.maxs[k] < origin[k] - LIGHT_REACH) near = false;
            if (near) light.solids.push_back(static_cast<int>(s));
        }
        // Files the square the light can reach, under the index it is about to get. The height is
        // left at zero because the buckets ignore it.
        lightCells_.Add(static_cast<int>(lights_.size()), {origin[0] - LIGHT_REACH, origin[1] - LIGHT_REACH, 0},
                        {origin[0] + LIGHT_REACH, origin[1] + LIGHT_REACH, 0});
        lights_.push_back(light);
    }

    // One light under each room's ceiling and one in each corridor.
    void AddLights() {
        const float mid = (CORRIDOR_LOW + CORRIDOR_HIGH) / 2;
        for (int j = 0; j < options_.roomsY; j++) {
            for (int i = 0; i < options_.roomsX; i++) {
                AddLight({i * CELL + ROOM / 2, j * CELL + ROOM / 2, 200}, 300);
                // (ROOM + CELL) / 2 is halfway along the corridor, between the room's far side and
                // the next cell. A 3 x 3 map gets 9 room lights and 6 + 6 corridor lights, 21 in
                // all.
                if (i + 1 < options_.roomsX) AddLight({i * CELL + (ROOM + CELL) / 2, j * CELL + mid, 100}, 80);
                if (j + 1 < options_.roomsY) AddLight({i * CELL + mid, j * CELL + (ROOM + CELL) / 2, 100}, 80);
            }
        }
    }

    // One cell's list is enough, since a solid is filed in all the cells it reaches. Callers that
    // ask about a face step off its plane first, as Front does.
    bool InSolid(const Vec3& p) const {
        for (int s : solidCells_.At(p))
            if (MapLighting::Inside(p, solids_[static_cast<size_t>(s)])) return true;
        return false;
    }

    // The light at a point with a normal (zero: open space, lit from every
    // side) in texel units without the ambient part, and where it comes from.
    std::array<float, 3> LightAt(const Vec3& p, const Vec3& normal, Vec3* direction = nullptr) const {
        std::array<float, 3> direct = {0, 0, 0};
        // A zero normal cannot give a cosine, so open space takes 1 for every light in reach.
        bool open = normal[0] == 0 && normal[1] == 0 && normal[2] == 0;
        for (int l : lightCells_.At(p)) {
            const Light& light = lights_[static_cast<size_t>(l)];
            Vec3 to = {light.origin[0] - p[0], light.origin[1] - p[1], light.origin[2] - p[2]};
            float d = std::sqrt(Dot(to, to));
            // The lower bound keeps the divisions by d sound when the point is at the light
            // itself; such a light adds nothing. The upper one is needed because the buckets
            // return lights by square, not by distance.
            if (d < 1e-3f || d > LIGHT_REACH) continue;
            float cosine = open ? 1 : Dot(normal, to) / d;
            if (cosine <= 0) continue;
            // The box around the segment gives a cheap first test, so that SegmentCrosses runs
            // only for solids that overlap it.
            Box segment;
            for (int k = 0; k < 3; k++) {
                segment.mins[k] = std::min(p[k], light.origin[k]);
                segment.maxs[k] = std::max(p[k], light.origin[k]);
            }
            bool shadowed = false;
            for (int s : light.solids) {
                const Box& solid = solids_[static_cast<size_t>(s)];
                if (!Overlaps(segment, solid)) continue;
                if (MapLighting::SegmentCrosses(p, light.origin, solid)) {
                    shadowed = true;
                    break;
                }
            }
            if (shadowed) continue;
            // Holds the falloff level inside MIN_DISTANCE, so that points close to a light do not
            // grow without limit. Beyond it, twice the distance gives a quarter of the amount. The
            // cosine still uses the true distance.
            float dd = std::max(d, MIN_DISTANCE);
            float amount = light.intensity * LIGHT_SCALE * cosine / (dd * dd);
            for (int c = 0; c < 3; c++) direct[c] += amount * light.color[c];
            // Adds unit vectors towards the lights, weighted by their amounts, to what the caller
            // passed in. The sum is neither cleared first nor brought to unit length here.
            if (direction)
                for (int k = 0; k < 3; k++) (*direction)[k] += to[k] / d * amount;
        }
        return direct;
    }

    // The ambient part goes on after the lights, so a point in full shadow gets AMBIENT and not
    // black.
    std::array<float, 3> TexelAt(const Vec3& p, const Vec3& normal) const {
        std::array<float, 3> texel = LightAt(p, normal);
        for (float& c : texel) c += AMBIENT;
        return texel;
    }

    // The row of rooms with the highest y is lit by vertices even when the map has lightmaps; with
    // 3 rows that is y from 2 * CELL up. VertexLitRow states the same rule by row number, so the
    // two must change together.
    bool VertexLit(const Vec3& p) const {
        return !options_.lightmaps || p[1] >= (options_.roomsY - 1) * CELL;
    }

    // Room (i, j) of a point inside the world, or false in a corridor.
    static bool RoomOf(const Vec3& p, int& i, int& j) {
        // i and j are set even when the result is false. MaterialOf relies on that: a corridor
        // takes the theme of the room at the low corner of its cell.
        i = static_cast<int>(std::floor(p[0] / CELL));
        j = static_cast<int>(std::floor(p[1] / CELL));
        return p[0] - i * CELL < ROOM && p[1] - j * CELL < ROOM;
    }
    // Room (2, 1) gives (6 + 5) % 8 = 3. A step along x adds 3 and a step along y adds 5, neither
    // a multiple of 8, so rooms side by side differ in theme.
    static int ThemeOf(int i, int j) { return (i * 3 + j * 5) % THEMES; }
    // Picks one room in five along a row: in row 0, i = 2 gives 14 % 5 = 4, and the next is i = 7.
    static bool SkyRoom(int i, int j) { return (i * 7 + j * 3) % 5 == 4; }

    // Cuts the solid's sides into pieces and keeps those that face open space. The single point
    // from Front decides for the whole piece, so a piece is kept or dropped entire.
    void AddFacesOf(const Box& box) {
        MapLighting::ForEachSidePiece(box, {0, 0, 0}, extent_, PIECE, [this](const Face& piece) {
            Vec3 front = Front(piece);
            if (!InSolid(front)) AddFace(piece, front);
        });
    }

    // The middle of the piece, one unit out from its plane. lo and hi hold the two axes after
    // f.axis in cyclic order: for axis 1, sign -1, plane 100, lo {0, 10} and hi {64, 30} the point
    // is (20, 99, 32).
    static Vec3 Front(const Face& f) {
        Vec3 front;
        front[f.axis] = f.plane + f.sign;
        front[(f.axis + 1) % 3] = (f.lo[0] + f.hi[0]) / 2;
        front[(f.axis + 2) % 3] = (f.lo[1] + f.hi[1]) / 2;
        return front;
    }

    static void TextureAt(const Vec3& p, int axis, float st[2]) { MapLighting::TextureAt(p, axis, TEXTURE_UNITS, st); }

    // The order of the tests matters. Vertex lighting comes first, so those rooms are plaster
    // throughout, even under what would be a sky; the corridor test precedes the direction, so a
    // corridor's floor, walls and ceiling share one material. Upward faces in a room, the dais top
    // included, count as floor.
    std::string MaterialOf(const Face& f, const Vec3& front, bool vertexLit, bool& sky) const {
        sky = false;
        if (vertexLit) return PLASTER_MATERIAL;
        int i, j;
        if (!RoomOf(front, i, j)) return MaterialName(ThemeOf(i, j), CORRIDOR);
        if (f.axis != 2) return MaterialName(ThemeOf(i, j), WALL);
        if (f.sign > 0) return MaterialName(ThemeOf(i, j), FLOOR);
        if (SkyRoom(i, j)) {
            sky = true;
            return SKY_MATERIAL;
        }
        return MaterialName(ThemeOf(i, j), CEILING);
    }

    void AddFace(const Face& f, const Vec3& front) {
        const bool vertexLit = VertexLit(front);
        bool sky;
        // MaterialOf also sets sky, which the next line reads. A sky face gets no lightmap and,
        // not being vertex-lit, plain white vertices.
        const int shader = Shader(MaterialOf(f, front, vertexLit, sky));
        AddFaceWith(f, shader, vertexLit, !vertexLit && !sky, TEXTURE_UNITS);
    }

    // Bakes and adds one face, for the rooms and the gallery alike. Without a lightmap the page
    // stays -1 and the block's corner 0, 0.
    void AddFaceWith(const Face& f, int shader, bool vertexLit, bool lightmapped, float textureUnits) {
        const int ua = (f.axis + 1) % 3, va = (f.axis + 2) % 3;
        Vec3 normal = {0, 0, 0};
        normal[f.axis] = static_cast<float>(f.sign);
        int lightmap = -1, lx = 0, ly = 0;
        if (lightmapped) {
            // One sample at both ends of the side, hence the + 1: a side of 4 luxels takes 5
            // samples, one of 4.5 takes 6.
            const int w = static_cast<int>(std::ceil((f.hi[0] - f.lo[0]) / LUXEL)) + 1;
            const int h = static_cast<int>(std::ceil((f.hi[1] - f.lo[1]) / LUXEL)) + 1;
            atlas_.Place(w, h, lightmap, lx, ly);
            for (int j = 0; j < h; j++) {
                for (int i = 0; i < w; i++) {
                    Vec3 p;
                    // Half a unit out from the surface, so that the ray to the light does not
                    // start on the solid the face belongs to. SetColor is given the same offset
                    // for vertices.
                    p[f.axis] = f.plane + f.sign * 0.5f;
                    // When the side is not a whole number of luxels the last sample would fall
                    // past the edge, perhaps inside a neighbouring solid, so it is held at the
                    // edge.
                    p[ua] = std::min(f.lo[0] + i * LUXEL, f.hi[0]);
                    p[va] = std::min(f.lo[1] + j * LUXEL, f.hi[1]);
                    atlas_.Set(lightmap, lx + i, ly + j, TexelAt(p, normal));
                }
            }
        }
        std::vector<Bsp::BspVertex> verts = MapLighting::FaceCorners(f, lx, ly, LUXEL, textureUnits);
        for (Bsp::BspVertex& v : verts) SetColor(v, vertexLit, f.sign * 0.5f, f.axis);
        std::vector<int32_t> indexes = MapLighting::FaceIndexes(f);
        map_.AddDrawSurface(Bsp::BSP_MST_PLANAR, shader, verts, indexes, normal, lightmap);
        // Counts the faces of the rooms and the gallery; BoxModel adds its surfaces directly and
        // leaves this count alone.
        out_.faces++;
    }

    // Vertex-lit vertices carry their light (stored as a quarter), the
    // others full white.
    void SetColor(Bsp::BspVertex& v, bool vertexLit, float offset, int axis) const {
        // The vertex needs its position and normal before this call, since the light is worked out
        // from both. The position itself is not moved: the offset goes on a copy.
        v.color[3] = 255;
        if (!vertexLit) {
            v.color[0] = v.color[1] = v.color[2] = 255;
            return;
        }
        Vec3 p = v.xyz;
        p[axis] += offset;
        std::array<float, 3> texel = TexelAt(p, v.normal);
        for (int c = 0; c < 3; c++) v.color[c] = Stored(texel[c]);
    }

    // A 3 x 3 patch on each room's floor: a ridge along y, lit by a lightmap
    // of the floor beneath it or by its vertex colours.
    void AddBump(int i, int j) {
        const Vec3 corner = RoomCorner(i, j);
        const float cx = corner[0] + 128, cy = corner[1] + 384, radius = 48, height = 24;
        std::vector<Vec3> points;
        // Points run along x first, then y, and the middle column is raised. The curve goes
        // halfway to its middle control points, so with a height of 24 the ridge peaks at 12.
        for (int b = 0; b < 3; b++)
            for (int a = 0; a < 3; a++)
                points.push_back({cx - radius + radius * a, cy - radius + radius * b, (a == 1 ? height : 0.0f)});
        // This one point chooses between lightmap and vertex colours for the whole patch.
        const Vec3 probe = {cx, cy, 1};
        const bool vertexLit = VertexLit(probe);
        int lightmap = -1, lx = 0, ly = 0;
        const int n = static_cast<int>(std::ceil(2 * radius / LUXEL)) + 1;
        if (!vertexLit) {
            atlas_.Place(n, n, lightmap, lx, ly);
            for (int b = 0; b < n; b++)
                for (int a = 0; a < n; a++)
                    atlas_.Set(lightmap, lx + a, ly + b,
                               TexelAt({cx - radius + a * LUXEL, cy - radius + b * LUXEL, 0.5f}, {0, 0, 1}));
        }
        // Read before the patch is added, so that the loop below can find its nine new vertices
        // and complete them in place.
        const int first = static_cast<int>(map_.file.vertexes.size());
        map_.AddPatchWithLod(Shader(vertexLit ? PLASTER_MATERIAL : CURVE_MATERIAL), 3, 3, points,
                                                 {cx - radius, cy - radius, 0}, {cx + radius, cy + radius, height},
                                                 lightmap);
        for (int k = 0; k < 9; k++) {
            Bsp::BspVertex& v = map_.file.vertexes[static_cast<size_t>(first + k)];
            TextureAt(v.xyz, 2, v.st);
            // Half a texel in, so that the patch's low edge falls on the centre of the block's
            // first texel, where the first sample was taken; the division turns texels into a
            // fraction of the page.
            v.lightmap[0] = (lx + 0.5f + (v.xyz[0] - (cx - radius)) / LUXEL) / Bsp::BSP_LIGHTMAP_SIZE;
            v.lightmap[1] = (ly + 0.5f + (v.xyz[1] - (cy - radius)) / LUXEL) / Bsp::BSP_LIGHTMAP_SIZE;
            // Has to be set before SetColor, which lights the vertex by its normal.
            v.normal = {0, 0, 1};
            SetColor(v, vertexLit, 0.5f, 2);
        }
        out_.patches++;
    }

    std::string Entities() const {
        std::string text = Bsp::WorldspawnEntity({{"message", "Halls"}, {"gravity", "800"}});
        // Reused for each entity. snprintf cuts off what does not fit, so a longer format needs a
        // larger buffer.
        char line[200];
        for (const Light& light : lights_) {
            std::snprintf(line, sizeof(line),
                          "{\n\"classname\" \"light\"\n\"origin\" \"%g %g %g\"\n\"light\" \"%g\"\n\"_color\" \"%g %g "
                          "%g\"\n}\n",
                          light.origin[0], light.origin[1], light.origin[2], light.intensity, light.color[0],
                          light.color[1], light.color[2]);
            text += line;
        }
        // Spawn points in the first and last room, facing along +x.
        const Vec3 first = RoomCorner(0, 0), last = RoomCorner(options_.roomsX - 1, options_.roomsY - 1);
        const char* teams[] = {"team_human_spawn", "team_alien_spawn"};
        const Vec3 spots[] = {first, last};
        // In a map of a single room, first and last are the same and both teams' points fall on
        // one spot.
        for (int t = 0; t < 2; t++) {
            std::snprintf(line, sizeof(line), "{\n\"classname\" \"%s\"\n\"origin\" \"%g %g 24\"\n\"angle\" \"0\"\n}\n",
                          teams[t], spots[t][0] + 96, spots[t][1] + 256);
            text += line;
        }
        return text;
    }

    // ---- The entities a game sends: doors and platforms (brush models after
    // the world's, drawn by the client where the server puts them) and
    // looping speakers.

    // A brush model of boxes, drawn in one material, every side a face (a
    // side against the world where the model was built may come into view
    // when it moves); returns the entity text of the entity that names it,
    // with the given keys.
    std::string BoxModel(const char* classname, const std::vector<Box>& boxes, const char* material,
                         const std::string& keys = "") {
        const int shader = Shader(material);
        // The first surface and brush are noted before any are added, because the model is stored
        // as two unbroken ranges. Nothing else may add surfaces or brushes until AddModel is
        // called.
        const int firstSurface = static_cast<int>(map_.file.surfaces.size());
        const int firstBrush = static_cast<int>(map_.file.brushes.size());
        // Bounds far beyond any map here, so that no side is clipped away as it would be at the
        // edge of the rooms.
        const float reach = 1e6f;
        // The bounds grow from the first box, so the list must not be empty.
        Box bounds = boxes.front();
        for (const Box& box : boxes) {
            map_.AddBoxBrush(box.mins, box.maxs, shader);
            for (int k = 0; k < 3; k++) {
                bounds.mins[k] = std::min(bounds.mins[k], box.mins[k]);
                bounds.maxs[k] = std::max(bounds.maxs[k], box.maxs[k]);
            }
            MapLighting::ForEachSidePiece(box, {-reach, -reach, -reach}, {reach, reach, reach}, HEIGHT, [&](const Face& side) {
                Vec3 normal = {0, 0, 0};
                normal[side.axis] = static_cast<float>(side.sign);
                map_.AddDrawSurface(Bsp::BSP_MST_PLANAR, shader, MapLighting::FaceCorners(side, 0, 0, LUXEL, TEXTURE_UNITS),
                                    MapLighting::FaceIndexes(side), normal, -1);
            });
        }
        const int model = map_.AddModel(bounds.mins, bounds.maxs, firstSurface,
                                        static_cast<int>(map_.file.surfaces.size()) - firstSurface, firstBrush,
                                        static_cast<int>(boxes.size()));
        out_.brushModels++;
        // Kept for BrushModelsAndSpeakers, which needs a door's model number while Door returns
        // only text.
        lastModel_ = model;
        return std::string("{\n\"classname\" \"") + classname + "\"\n\"model\" \"*" + std::to_string(model) + "\"\n" +
               keys + "}\n";
    }

    // A closed door at the first end of the corridor that starts at (x, y)
    // and runs along axis: one slab across the opening, which slides up
    // into the lintel.
    std::string Door(float x, float y, int axis) {
        // axis is 0 for a corridor towards +x and 1 for one towards +y.
        const int across = 1 - axis;
        Box slab;
        // Picks the corridor's start coordinate along its own direction. For Door(c[0] + ROOM,
        // c[1], 0) the slab begins at x = c[0] + ROOM + DOOR_INSET and covers y from c[1] +
        // CORRIDOR_LOW to c[1] + CORRIDOR_HIGH.
        slab.mins[axis] = (axis ? y : x) + DOOR_INSET;
        slab.maxs[axis] = slab.mins[axis] + DOOR_THICKNESS;
        slab.mins[across] = (across ? y : x) + CORRIDOR_LOW;
        slab.maxs[across] = (across ? y : x) + CORRIDOR_HIGH;
        slab.mins[2] = 0;
        slab.maxs[2] = CORRIDOR_HEIGHT;
        char keys[160];
        // An angle of -1 is the game's way of saying straight up.
        std::snprintf(keys, sizeof(keys), "\"angle\" \"-1\"\n\"lip\" \"%g\"\n\"speed\" \"%g\"\n\"wait\" \"%g\"\n",
                      DOOR_LIP, DOOR_SPEED, DOOR_WAIT);
        return BoxModel("func_door", {slab}, DOOR_MATERIAL, keys);
    }

    // A platform in the south-east corner of the room at c, built where it
    // rises to; the game lowers it by its height at the start.
    std::string Platform(const Vec3& c) {
        char keys[64];
        // The travel given to the game has to equal the part of the box above PLATFORM_HEIGHT, so
        // that the lowered top comes to rest at PLATFORM_HEIGHT.
        std::snprintf(keys, sizeof(keys), "\"height\" \"%g\"\n", PLATFORM_RISE);
        return BoxModel("func_plat",
                        {{{c[0] + 400, c[1] + 16, 0}, {c[0] + 496, c[1] + 112, PLATFORM_HEIGHT + PLATFORM_RISE}}},
                        PLATFORM_MATERIAL, keys);
    }

    static std::string Speaker(const Vec3& origin, const char* noise) {
        char text[200];
        std::snprintf(text, sizeof(text),
                      "{\n\"classname\" \"target_speaker\"\n\"origin\" \"%g %g %g\"\n\"noise\" \"%s\"\n"
                      "\"spawnflags\" \"1\"\n}\n",
                      origin[0], origin[1], origin[2], noise);
        return text;
    }

    // In every room a platform, at every corridor a door; the speakers
    // where RoomHums and CorridorDraughts put them.
    std::string BrushModelsAndSpeakers() {
        std::string text;
        // Indexed by j * roomsX + i. Rooms in the last column have no corridor to the east and
        // keep 0, which cannot be mistaken for a door because model 0 is the world.
        out_.doorEast.assign(static_cast<size_t>(options_.roomsX * options_.roomsY), 0);
        for (int j = 0; j < options_.roomsY; j++) {
            for (int i = 0; i < options_.roomsX; i++) {
                const Vec3 c = RoomCorner(i, j);
                text += Platform(c);
                if (RoomHums(i, j)) {
                    text += Speaker({c[0] + ROOM / 2, c[1] + ROOM / 2, 160}, ROOM_NOISE);
                    out_.speakers++;
                }
                const float mid = (CORRIDOR_LOW + CORRIDOR_HIGH) / 2;
                if (i + 1 < options_.roomsX) {
                    text += Door(c[0] + ROOM, c[1], 0);
                    // Has to follow Door at once, as the next platform or door overwrites
                    // lastModel_. Models are made room by room: platform, east door, north door.
                    out_.doorEast[static_cast<size_t>(j * options_.roomsX + i)] = lastModel_;
                }
                // CorridorDraughts itself checks that there is a room to the east, so the speaker
                // always has a corridor to stand in.
                if (CorridorDraughts(i, j, options_)) {
                    text += Speaker({c[0] + (ROOM + CELL) / 2, c[1] + mid, 64}, CORRIDOR_NOISE);
                    out_.speakers++;
                }
                if (j + 1 < options_.roomsY) text += Door(c[0], c[1] + ROOM, 1);
            }
        }
        return text;
    }

    void BuildTree() {
        Bsp::MapBuilder::TreeOptions options;
        options.maxBrushesPerLeaf = 1;
        // The world with its outer slabs. With the gallery this becomes one box around both, used
        // for the areas and for the world model.
        Vec3 lo = {-SLAB, -SLAB, -SLAB}, hi = {extent_[0] + SLAB, extent_[1] + SLAB, HEIGHT + SLAB};
        if (options_.gallery) {
            const Box outside = GalleryOutside();
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], outside.mins[k]);
                hi[k] = std::max(hi[k], outside.maxs[k]);
            }
        }
        // Puts points within the box, its border included, in area 0 and those outside in none.
        // The corners are captured by value, so the function does not depend on these locals.
        options.areaOf = [lo, hi](const Vec3& c) {
            for (int k = 0; k < 3; k++)
                if (c[k] < lo[k] || c[k] > hi[k]) return -1;
            return 0;
        };
        // The tree reaches 64 units past the world on all sides, so there is space around it for
        // areaOf to mark as outside.
        map_.BuildTree({lo[0] - 64, lo[1] - 64, lo[2] - 64}, {hi[0] + 64, hi[1] + 64, hi[2] + 64}, options);
        map_.AddWorldModel(lo, hi);
    }

    // A light grid of the default spacing over the world box, lit as open
    // space.
    void AddLightGrid() {
        // Needs the world model, so BuildTree must have run; at throws if it has not. Ambient
        // light is handed over separately because LightAt leaves it out.
        map_.file.lightGrid = MapLighting::LightGrid(
            map_.file.models.at(0), AMBIENT, [this](const Vec3& p, std::array<float, 3>& direct, Vec3& direction) {
                // For a point inside a solid, direct and direction stay as they were passed in.
                if (!InSolid(p)) direct = LightAt(p, {0, 0, 0}, &direction);
            });
    }

    // The gallery: the long hall (x from -GALLERY_ENTRY to GALLERY_LENGTH,
    // its north side the wall's plane) and the recess north of its west end,
    // west of the rooms' west wall, the solids around both, their lights
    // and faces. Kept apart from the rooms: nothing of the rooms changes.
    static Box GalleryHall() {
        return {{-GALLERY_ENTRY, GALLERY_WALL_Y - GALLERY_WIDTH, 0}, {GALLERY_LENGTH, GALLERY_WALL_Y, HEIGHT}};
    }
    // Shares the plane y = GALLERY_WALL_Y with the hall. The long wall starts at x = -SLAB, where
    // the recess ends, so the two spaces are open to each other.
    static Box GalleryRecess() { return {{-GALLERY_ENTRY, GALLERY_WALL_Y, 0}, {-SLAB, ROOM / 2 - SLAB, HEIGHT}}; }
    static Box GalleryOutside() {
        const Box hall = GalleryHall(), recess = GalleryRecess();
        return {{hall.mins[0] - SLAB, hall.mins[1] - SLAB, -SLAB}, {hall.maxs[0] + SLAB, recess.maxs[1] + SLAB, HEIGHT + SLAB}};
    }

    void AddGallerySolids() {
        const Box hall = GalleryHall(), recess = GalleryRecess();
        const float west = hall.mins[0] - SLAB, east = hall.maxs[0] + SLAB, south = hall.mins[1] - SLAB;
        // The long wall, from the rooms' west wall to the hall's east end.
        AddSolid({-SLAB, GALLERY_WALL_Y, 0}, {hall.maxs[0], GALLERY_WALL_Y + SLAB, HEIGHT});
        // Two turns, the floor below 0 and the ceiling above HEIGHT. Each takes two slabs, because
        // hall and recess together form an L.
        for (float z : {-SLAB, HEIGHT}) {
            AddSolid({west, south, z}, {east, hall.maxs[1], z + SLAB});
            AddSolid({west, recess.mins[1], z}, {recess.maxs[0], recess.maxs[1] + SLAB, z + SLAB});
        }
        AddSolid({west, south, 0}, {east, hall.mins[1], HEIGHT});
        AddSolid({hall.maxs[0], hall.mins[1], 0}, {east, GALLERY_WALL_Y + SLAB, HEIGHT});
        AddSolid({west, hall.mins[1], 0}, {hall.mins[0], recess.maxs[1] + SLAB, HEIGHT});
        // The recess gets no east wall of its own: the rooms' west wall has its outer face at x =
        // -SLAB, the recess's east edge.
        AddSolid({recess.mins[0], recess.maxs[1], 0}, {recess.maxs[0], recess.maxs[1] + SLAB, HEIGHT});
    }

    // One light every two repeats along the hall and one in the recess,
    // after the rooms' lights so theirs keep their colours.
    void AddGalleryLights() {
        const Box hall = GalleryHall(), recess = GalleryRecess();
        const float y = (hall.mins[1] + hall.maxs[1]) / 2;
        std::vector<Vec3> origins = {{(recess.mins[0] + recess.maxs[0]) / 2, (recess.mins[1] + recess.maxs[1]) / 2, 200}};
        // Lights stand at 1, 3, 5 and so on repeats from x = 0; a hall 6 repeats long gets three,
        // besides the one in the recess.
        for (float x = GALLERY_REPEAT; x < hall.maxs[0]; x += 2 * GALLERY_REPEAT) origins.push_back({x, y, 200});
        for (const Vec3& origin : origins) AddLight(origin, 300);
    }

    void AddGalleryFaces() {
        const int wall = Shader(GALLERY_WALL_MATERIAL);
        // Goes over all the solids for both spaces, the rooms' included, as the rooms' west wall
        // also borders the recess.
        for (const Box& inside : {GalleryHall(), GalleryRecess()}) {
            for (const Box& solid : solids_) {
                MapLighting::ForEachSidePiece(solid, inside.mins, inside.maxs, GALLERY_PIECE, [&](const Face& piece) {
                    if (InSolid(Front(piece))) return;
                    // The exact comparison holds because AddGallerySolids builds the wall from the
                    // same constant. Its pieces take their own material and a texture scale of
                    // GALLERY_REPEAT.
                    const bool longWall = piece.axis == 1 && piece.sign < 0 && piece.plane == GALLERY_WALL_Y;
                    const char* material = piece.axis != 2 ? GALLERY_SIDE_MATERIAL
                                           : piece.sign > 0 ? GALLERY_FLOOR_MATERIAL
                                                            : GALLERY_CEILING_MATERIAL;
                    // The gallery asks for lightmaps whatever options_.lightmaps says, and never
                    // for vertex light.
                    AddFaceWith(piece, longWall ? wall : Shader(material), false, true,
                                longWall ? GALLERY_REPEAT : TEXTURE_UNITS);
                });
            }
        }
    }

    const Options options_;
    Map& out_;
    Bsp::MapBuilder& map_;
    Vec3 extent_;
    std::vector<Box> solids_;
    std::vector<Light> lights_;
    // Both hold indexes into solids_ and lights_, so those lists may grow but must not be
    // reordered or shortened.
    CellBuckets solidCells_, lightCells_;
    // Holds what went through Shader; the solid and fog materials that Build adds itself are not
    // in it.
    std::map<std::string, int> shaders_;
    MapLighting::LightmapAtlas atlas_;
    int lastModel_ = 0;
};

} // namespace

// Built on the first call and kept until the program ends, so the reference stays good.
const std::vector<Size>& Sizes() {
    static const std::vector<Size> sizes = {
        {"halls_2k", {3, 3, true, true}},
        {"halls", {6, 6, true, true}},
        {"halls_40k", {12, 12, true, true}},
        {"halls_vertex", {3, 3, false, false}},
    };
    return sizes;
}

// The order is part of the data: Build adds the fogs in this order and uses the position as the
// fog's number when it assigns surfaces.
const std::array<Fog, 2>& Fogs() {
    static const std::array<Fog, 2> fogs = {{
        // A unit past the walls, so the walls' faces are inside.
        {"textures/halls/fog_low", {-1, -1, -8}, {ROOM + 1, ROOM + 1, 96}, {0.55f, 0.6f, 0.7f}, 384},
        // Between the rooms' walls, so those stay out of it.
        {"textures/halls/fog_corridor",
         {ROOM, CORRIDOR_LOW - 1, -8},
         {CELL, CORRIDOR_HIGH + 1, CORRIDOR_HEIGHT + 1},
         {0.7f, 0.5f, 0.3f},
         256},
    }};
    return fogs;
}

Map Build(const Options& options) {
    Map map;
    // The Builder lasts for this one statement; its results stay in map, which it fills by
    // reference.
    Builder(options, map).Build();
    return map;
}

Vec3 RoomCorner(int i, int j) { return {i * CELL, j * CELL, 0}; }

// Both indexes even: in a 3 x 3 map the four corner rooms hum.
bool RoomHums(int i, int j) { return i % 2 == 0 && j % 2 == 0; }

// The last test asks for a corridor to the east. A 3 x 3 map has one such corridor, at room (0,
// 0); 6 x 6 has four and 12 x 12 nine.
bool CorridorDraughts(int i, int j, const Options& options) { return i % 4 == 0 && j % 4 == 0 && i + 1 < options.roomsX; }

const char* const GALLERY_WALL_MATERIAL = "textures/halls/gallery_wall";

// Returns the bytes of an uncompressed 32-bit TGA picture: an 18-byte header, then the pixels row
// by row. The pattern depends on the pixel's position alone, so every call gives the same bytes.
std::string GalleryWallPicture() {
    // Courses of large blocks, each of its own shade, with darker joints.
    constexpr int size = GALLERY_PICTURE, course = size / 8, block = size / 4, joint = 4;
    std::string out(18, '\0');
    out[2] = 2;
    // Width and height are equal and stored low byte first; a size of 512 would be 0 and 2.
    out[12] = out[14] = static_cast<char>(size & 0xFF);
    out[13] = out[15] = static_cast<char>(size >> 8);
    out[16] = 32;
    out[17] = 8;
    for (int y = 0; y < size; y++) {
        // Odd courses are shifted by half a block, so that upright joints do not line up from one
        // course to the next.
        const int row = y / course, offset = (row % 2) * block / 2;
        for (int x = 0; x < size; x++) {
            const int column = (x + offset) / block;
            const bool mortar = y % course < joint || (x + offset) % block < joint;
            // Blocks have five shades 12 apart, with a grain of 0 to 8 on top, so they run from
            // 130 to 186. Row 0, column 1 gives 13 % 5 = 3 and so 166 plus the grain.
            const int shade = mortar ? 70 : 130 + ((row * 7 + column * 13) % 5) * 12 + ((x * 31 + y * 17) % 9);
            // The bytes go blue, green, red, alpha, with less blue and more red for a warm tint: a
            // joint's 70 becomes 63, 70, 77.
            out += static_cast<char>(shade * 9 / 10);
            out += static_cast<char>(shade);
            out += static_cast<char>(std::min(255, shade * 11 / 10));
            out += static_cast<char>(255);
        }
    }
    return out;
}

std::vector<GalleryPose> GalleryWalk(int frames) {
    std::vector<GalleryPose> walk;
    for (int i = 0; i < frames; i++) {
        // Runs from 0 to 1 with both ends reached. A single frame gets 0, which avoids dividing by
        // zero, and no frames give an empty walk.
        const float t = frames > 1 ? static_cast<float>(i) / static_cast<float>(frames - 1) : 0;
        // Closes in from 8 units to 2 off the wall's plane while x goes from -SLAB - 448 to -SLAB
        // - 48, so the walk ends short of the long wall's west end. With 3 frames the middle one
        // is 5 units off at x = -SLAB - 248, with an angle of 0.
        const float off = 8 - 6 * t, x = -SLAB - 448 + 400 * t;
        walk.push_back({{x, GALLERY_WALL_Y - off, EYE_HEIGHT}, -0.6f + 1.2f * t});
    }
    return walk;
}

// The rule of Builder::VertexLit for a row of rooms, for callers that have no point at hand.
bool VertexLitRow(int j, const Options& options) { return !options.lightmaps || j == options.roomsY - 1; }

// Writes the script text for the rooms' materials, the shared ones, the two flat ones and the
// fogs. The names come from the same constants and functions that the Builder uses, so a renamed
// material changes in both.
std::string MaterialScript() {
    std::string text = "// The materials of the halls maps, drawn with the base package's pictures.\n\n";
    for (int theme = 0; theme < THEMES; theme++) {
        for (int part = 0; part < PARTS; part++) {
            text += MaterialName(theme, static_cast<Part>(part)) + "\n{\n\tsurfaceparm stone\n\t{\n";
            text += TemplateStages(THEME_TEMPLATES[theme][part]);
            text += "\t}\n}\n\n";
        }
    }
    text += std::string(SOLID_MATERIAL) + "\n{\n\tsurfaceparm stone\n\t{\n" + TemplateStages(METAL) + "\t}\n}\n\n";
    text += std::string(PLASTER_MATERIAL) + "\n{\n\tsurfaceparm stone\n\t{\n" + TemplateStages(PLASTER) + "\t}\n}\n\n";
    text += std::string(CURVE_MATERIAL) + "\n{\n\t{\n" + TemplateStages(TILES) + "\t}\n}\n\n";
    // Drawn as one constant colour over a white picture. They are marked nolightmap to match
    // BoxModel, which gives its surfaces no lightmap.
    for (const auto& flat : {std::make_pair(DOOR_MATERIAL, DOOR_COLOR), std::make_pair(PLATFORM_MATERIAL, PLATFORM_COLOR)}) {
        char stage[160];
        std::snprintf(stage, sizeof(stage), "\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %g %g %g )\n\t}\n",
                      flat.second[0], flat.second[1], flat.second[2]);
        text += std::string(flat.first) + "\n{\n\tsurfaceparm metalsteps\n\tsurfaceparm nolightmap\n" + stage + "}\n\n";
    }
    // Takes colour and distance from Fogs, the same entries Build makes the brushes from, so the
    // script and the map agree on names and number.
    for (const Fog& fog : Fogs()) {
        char parms[120];
        std::snprintf(parms, sizeof(parms), "\tfogparms ( %g %g %g ) %g\n", fog.color[0], fog.color[1], fog.color[2],
                      fog.distance);
        text += fog.material +
                "\n{\n\tsurfaceparm trans\n\tsurfaceparm nonsolid\n\tsurfaceparm fog\n\tsurfaceparm nolightmap\n" +
                parms + "}\n\n";
    }
    return text;
}

} // namespace Halls
