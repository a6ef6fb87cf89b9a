// The large test map "halls": a grid of rooms joined by corridors, every
// surface a 64-unit face piece, so the face count follows the grid. Rooms
// cycle through dozens of materials (with normal, specular and glow maps),
// each has a curved patch on its floor and a light; lightmaps fill several
// atlas pages; the last row of rooms is vertex-lit (no lightmap, the light
// in the vertex colours); one room has a low fog and the corridor east of
// it a second fog; some rooms have a sky for a ceiling; the lit sizes have
// a long gallery beside the rooms; a low dais in the middle of every room
// is a step to climb. The entities a game sends: a closed door at every
// corridor that slides up into the lintel and a platform in every room that
// rises when stood on (brush models of flat colours), and looping speakers
// as a map maker places them: a hum in one room of every block of 2 x 2 and
// a draught in one corridor of every block of 4 x 4, so that the largest
// map's speakers stay far below the sources a player hears at once.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/bsp/BspWriter.h"

namespace Halls {

using Bsp::Vec3;

// Room insides are ROOM x ROOM x HEIGHT, one per CELL; corridors between
// neighbours are CORRIDOR_LOW .. CORRIDOR_HIGH across a cell and
// CORRIDOR_HEIGHT high; every face is cut into PIECE x PIECE pieces.
constexpr float ROOM = 512, CELL = 768, HEIGHT = 256, CORRIDOR_LOW = 192, CORRIDOR_HIGH = 320,
                CORRIDOR_HEIGHT = 128, SLAB = 16, PIECE = 64;
// World units per lightmap texel and the texture repeat.
constexpr float LUXEL = 32, TEXTURE_UNITS = 128;
// A light's contribution at distance d in final texel units (0 to 255):
//   intensity x LIGHT_SCALE x max(0, N.L) / max(d, MIN_DISTANCE)^2
// when nothing solid is between, for lights closer than LIGHT_REACH; AMBIENT
// is added everywhere. Stored bytes (lightmaps, vertex colours, the light
// grid) are a quarter of the texel.
constexpr float LIGHT_SCALE = 18000, MIN_DISTANCE = 16, AMBIENT = 20, LIGHT_REACH = 1100;
// A closed door fills its corridor's opening DOOR_INSET into the corridor,
// DOOR_THICKNESS thick; it opens upwards by the corridor's height less
// DOOR_LIP, at DOOR_SPEED units a second, and closes DOOR_WAIT seconds after
// the last player near it left. A room's platform stands PLATFORM_HEIGHT
// above the floor in the south-east corner and rises by PLATFORM_RISE when
// stood on. Both draw their flat colour as it is.
constexpr float DOOR_INSET = 8, DOOR_THICKNESS = 8, DOOR_LIP = 8, DOOR_SPEED = 200, DOOR_WAIT = 2;
constexpr float PLATFORM_HEIGHT = 16, PLATFORM_RISE = 64;
constexpr float DOOR_COLOR[3] = {0.75f, 0.25f, 0.125f}, PLATFORM_COLOR[3] = {0.25f, 0.5f, 0.75f};
// The dais in the middle of every room: DAIS x DAIS, DAIS_HEIGHT high.
constexpr float DAIS = 128, DAIS_HEIGHT = 16;
// The sounds the speakers loop, from the base package.
constexpr const char* ROOM_NOISE = "sound/ambient/hum.wav";
constexpr const char* CORRIDOR_NOISE = "sound/ambient/draught.wav";

struct Options {
    int roomsX = 5, roomsY = 6;
    // Off: no surface has a lightmap and the map has no lightmaps nor a
    // light grid; every surface is vertex-lit.
    bool lightmaps = true;
    // The long gallery south of the rooms (below).
    bool gallery = false;
};

// The map sizes the package holds, by map name: "halls_2k", "halls" (about
// 10,000 faces) and "halls_40k"; "halls_vertex" is the small one without
// any lightmap.
struct Size {
    const char* name;
    Options options;
};
const std::vector<Size>& Sizes();

struct Fog {
    std::string material;
    Vec3 mins, maxs;
    std::array<float, 3> color;
    float distance; // the fogparms distance to full opacity
};
// The two fog volumes: the low fog over room (0, 0)'s floor and the fog
// filling the corridor east of it.
const std::array<Fog, 2>& Fogs();

struct Map {
    Bsp::MapBuilder builder;
    int faces = 0, patches = 0, lights = 0, lightmapPages = 0;
    // Brush models after the world (doors and platforms) and speakers.
    int brushModels = 0, speakers = 0;
    // The brush model of the door at the west end of the corridor east of
    // room (i, j): doorEast[j * roomsX + i], 0 where there is none.
    std::vector<int> doorEast;
};
Map Build(const Options& options);

// The long gallery south of the rooms, where a map has one: a lit hall
// GALLERY_LENGTH units long, GALLERY_WIDTH wide and HEIGHT high, whose north
// side is one long straight wall, as real maps have and the rooms do not:
// the plane y = GALLERY_WALL_Y facing -y from x = -SLAB to GALLERY_LENGTH,
// of the image-only material GALLERY_WALL_MATERIAL (no script: the picture
// of the same name, GALLERY_PICTURE texels square, repeating every
// GALLERY_REPEAT units, under the lightmap). West of the wall's near end a
// recess opens northwards, GALLERY_ENTRY units long, so an eye can stand a
// few units off the wall's plane beyond the wall. Not joined to the rooms.
constexpr float GALLERY_LENGTH = 4096, GALLERY_WIDTH = 256, GALLERY_ENTRY = 512, GALLERY_REPEAT = 256,
                GALLERY_WALL_Y = -2 * SLAB;
constexpr int GALLERY_PICTURE = 512;
extern const char* const GALLERY_WALL_MATERIAL;
// The wall's picture: a TGA file of opaque texels.
std::string GalleryWallPicture();

// A walk past the gallery wall's near end, as a traced walk on real maps
// met it: the eye EYE_HEIGHT up, from 8 to 2 units in front of the wall's
// plane and from 448 to 48 units west of its near end, its yaw turning
// evenly from -0.6 to +0.6 degrees about the wall's direction (+x), so it
// sweeps through the alignments where the wall is a sliver on its
// vanishing line. One frame is the first pose.
struct GalleryPose {
    Vec3 eye;
    float yawDegrees;
};
constexpr float EYE_HEIGHT = 48;
std::vector<GalleryPose> GalleryWalk(int frames);

// The corner of room (i, j)'s inside at floor height.
Vec3 RoomCorner(int i, int j);
// Whether room (i, j) has a humming speaker, and the corridor east of it a
// draught.
bool RoomHums(int i, int j);
bool CorridorDraughts(int i, int j, const Options& options);
// Whether room row j of a map is vertex-lit.
bool VertexLitRow(int j, const Options& options);
// The material script of the map's materials.
std::string MaterialScript();

} // namespace Halls
