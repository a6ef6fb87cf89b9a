// The world's lighting images: the lightmap and deluxe-map lists that
// surfaces index by lightmap number, lightmaps in files beside the map
// (8-bit images, or HDR files reduced to 8 bits), and the light grid's two
// 3D textures. Main thread only; drop errors name the broken file.
#pragma once

#include <string>
#include <vector>

struct image_t;

// The lists the back end indexes with a surface's lightmap number; emptied
// at every renderer start.
struct trLightmapLists_t {
    std::vector<image_t*> lightmaps;
    std::vector<image_t*> deluxemaps;
};
extern trLightmapLists_t trLightmaps;
void R_ClearLightmapLists();

// Character order with 'a' ... 'z' folded to upper case and '\\' and ':'
// read as '/': -1, 0 or 1.
int R_CompareLightmapNames(const char* a, const char* b);
// The files of the folder with the first extension that lists any, sorted
// by R_CompareLightmapNames; empty when none does.
std::vector<std::string> R_ListLightmapFiles(const char* folder, const std::vector<const char*>& extensions);

// An HDR lightmap file ("FORMAT=32-bit_rle_rgbe", "-Y h +X w", then three
// little-endian floats per texel in 0 ... 255 units) as 8-bit RGBA, reduced
// so that the brightest channel of a texel stays at 255. Warns on
// unexpected header words; drop error for no format, a bad size or too few
// texels.
void R_DecodeHDRLightmap(const char* path, const std::string& bytes, std::vector<uint8_t>& rgba, int& width,
                         int& height);

// Makes "<lightGrid1>" and "<lightGrid2>" from the loaded grid.
struct world_t;
void R_CreateLightGridImages(const world_t& w, bool defaultGrid);
