// Cube-map faces from six picture files: the four naming conventions of
// older content, with the flips and rotations that bring each into GL's
// face orientation, and faces of unequal size brought to one square size.
#include "engine/renderer/images/tr_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image_local.h"

namespace {

// Builds a cube map either from six separate pictures or from one file that already holds six
// layers. R_LoadCubeFaces tries the conventions in table order, loads the faces through
// R_LoadImage, resamples them to the largest side, flips them, then rotates them, and hands the
// blocks to a CubeFaces that owns them from then on. R_LoadCubeFile walks cubeImageLoaders instead
// and takes the first file that gives six layers. Both add image bits only on success and leave
// the caller's bits as they were when they return false.
struct CubeConvention {
    const char* name;
    const char* separator;
    const char* suffixes[6];
    bool flipX[6];
    bool flipY[6];
    int rotation[6];
};

// The position in each array is the face index, in the order +X, -X, +Y, -Y, +Z, -Z, so suffixes,
// flips and rotation must stay aligned. Earlier rows win when files of several conventions exist.
// For "rt", the X flip followed by the 90 rotation moves the texel at column x, row y to column y,
// row x, a transposition.
const CubeConvention cubeConventions[] = {
    {"OpenGL", "_", {"px", "nx", "py", "ny", "pz", "nz"}, {}, {}, {}},
    {"Quake",
     "_",
     {"rt", "lf", "bk", "ft", "up", "dn"},
     {true, true, false, true, true, false},
     {false, false, true, false, false, true},
     {90, -90, 0, 0, 90, -90}},
    {"DarkPlaces", "", {"px", "nx", "py", "ny", "pz", "nz"}, {}, {}, {}},
    {"Doom 3",
     "_",
     {"forward", "back", "left", "right", "up", "down"},
     {true, true, false, true, true, false},
     {false, false, true, false, false, true},
     {90, -90, 0, 0, 90, -90}},
};

// Texels are moved as whole 32-bit units, so the channel order inside each one is kept.
void FlipX(byte* texels, int size) {
    for (int y = 0; y < size; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(texels) + size_t(y) * size;
        std::reverse(row, row + size);
    }
}

// Swaps rows from the outside in; stopping at size / 2 keeps pairs from being swapped back, and
// the middle row of an odd size stays.
void FlipY(byte* texels, int size) {
    size_t rowBytes = size_t(size) * 4;
    for (int y = 0; y < size / 2; y++)
        std::swap_ranges(texels + y * rowBytes, texels + (y + 1) * rowBytes, texels + (size - 1 - y) * rowBytes);
}

// With row 0 at the top, 90 turns the face counterclockwise and any other value turns it
// clockwise, so the caller must skip 0. For size 4 and 90, the texel at column 3, row 0 goes to
// column 0, row 0. The copy is needed because targets overwrite texels not yet read.
void Rotate(byte* texels, int size, int degrees) {
    std::vector<uint32_t> copy(size_t(size) * size);
    auto* face = reinterpret_cast<uint32_t*>(texels);
    std::memcpy(copy.data(), face, copy.size() * 4);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            uint32_t texel = copy[size_t(y) * size + x];
            if (degrees == 90)
                face[size_t(size - 1 - x) * size + y] = texel;
            else
                face[size_t(x) * size + (size - 1 - y)] = texel;
        }
    }
}

} // namespace

// Faces are freed with Image::Free, so whatever is stored here must be a block of its own, as the
// ones released by R_LoadCubeFaces are.
CubeFaces::~CubeFaces() {
    for (byte*& face : faces) {
        Image::Free(face);
        face = nullptr;
    }
}

// On false, out is untouched; on true, its six blocks are replaced and belong to it.
bool R_LoadCubeFaces(const char* name, int* bits, CubeFaces& out) {
    // A convention that fails leaves no compression bit behind for the next.
    const int callerBits = *bits;
    for (const CubeConvention& convention : cubeConventions) {
        *bits = callerBits;
        // Owned here, so that a drop while loading a later face frees them.
        Image::Block faces[6];
        int widths[6] = {}, heights[6] = {};
        int largest = 0;
        bool usable = true;
        for (int i = 0; i < 6 && usable; i++) {
            std::string faceName = Str::Format("%s%s%s", name, convention.separator, convention.suffixes[i]);
            Log::Debug("looking for %s cube map face '%s'", convention.name, faceName);
            byte* pic[MAX_IMAGE_PICS];
            int layers = 0, levels = 0;
            const char* text = faceName.c_str();
            // R_LoadImage takes the address of the text pointer, so faceName has to outlive the
            // call. The bits gather over the faces of one convention.
            R_LoadImage(&text, pic, &widths[i], &heights[i], &layers, &levels, bits);
            faces[i].reset(pic[0]);
            if (!faces[i]) {
                usable = false;
            } else if (*bits & IMG_COMPRESSED) {
                Log::Warn("cube map face '%s' has DXTn compression, cube map unusable", faceName);
                usable = false;
            } else if (layers > 0) {
                Log::Warn("cubemap face '%s' is a multilayer image with %d layer(s), cube map unusable", faceName,
                          layers);
                usable = false;
            } else {
                // The target side is the maximum over both sides of all six faces: one 256×128
                // face among 512×512 ones gives 512.
                largest = std::max({largest, widths[i], heights[i]});
            }
        }
        if (!usable) continue;

        for (int i = 0; i < 6; i++) {
            if (widths[i] != heights[i])
                Log::Warn("cubemap face '%s%s%s' is not a square with %d×%d dimension, resizing to %d×%d", name,
                          convention.separator, convention.suffixes[i], widths[i], heights[i], largest, largest);
            if (widths[i] < largest || heights[i] < largest)
                Log::Warn("cubemap face '%s%s%s' is too small with %d×%d dimension, resizing to %d×%d", name,
                          convention.separator, convention.suffixes[i], widths[i], heights[i], largest, largest);
            if (widths[i] != largest || heights[i] != largest) {
                // A failed allocation leaves resized null, and the move below then empties this
                // face; the check after the loop turns that into a refused convention.
                Image::Block resized = Image::AllocBlock(uint64_t(largest) * largest * 4);
                if (resized)
                    R_ResampleTexture(faces[i].get(), widths[i], heights[i], resized.get(), largest, largest, false);
                faces[i] = std::move(resized);
            }
        }
        if (std::any_of(std::begin(faces), std::end(faces), [](const Image::Block& face) { return !face; })) {
            Log::Warn("cube map '%s' faces cannot be brought to %d×%d", name, largest, largest);
            continue;
        }
        // Flips come before the rotation; the table's values hold for this order only, since
        // swapping the two gives another orientation.
        for (int i = 0; i < 6; i++) {
            if (convention.flipX[i]) FlipX(faces[i].get(), largest);
            if (convention.flipY[i]) FlipY(faces[i].get(), largest);
            if (convention.rotation[i]) Rotate(faces[i].get(), largest, convention.rotation[i]);
        }
        Log::Debug("found %s multifile cube map '%s'", convention.name, name);
        // Reached only when all six faces are ready, so out never holds a mix of old and new
        // faces.
        for (int i = 0; i < 6; i++) {
            Image::Free(out.faces[i]);
            out.faces[i] = faces[i].release();
        }
        out.size = largest;
        return true;
    }
    *bits = callerBits;
    return false;
}

// On true, pic[0] belongs to the caller. On false it is null, and width and height carry no
// meaning, as a refused loader may have written them.
bool R_LoadCubeFile(const char* name, int* bits, byte** pic, int* width, int* height) {
    pic[0] = nullptr;
    char stripped[MAX_IMAGE_NAME];
    COM_StripExtension(name, stripped);
    const Image::FileAccess& files = Image::Files();
    for (int i = 0; i < numCubeImageLoaders; i++) {
        std::string path = Str::Format("%s.%s", stripped, cubeImageLoaders[i].ext);
        // Without a packagePosition callback no file is tried; a negative position counts as not
        // found.
        if (!files.packagePosition || files.packagePosition(path) < 0) continue;
        Log::Debug("found %s cube map '%s'", cubeImageLoaders[i].ext, stripped);
        int layers = 0, levels = 0;
        const int callerBits = *bits;
        cubeImageLoaders[i].ImageLoader(path.c_str(), pic, width, height, &layers, &levels, bits, 0);
        if (pic[0] && layers == 6) return true;
        // A failed file, or one of another shape, is no cube map: its bit
        // goes with it.
        *bits = callerBits;
        Image::Free(pic[0]);
        pic[0] = nullptr;
    }
    return false;
}
