// Fuzzes the world loader with the world lit as the started renderer lights
// it (see WorldFixture.h): its materials found in the material registry,
// whose images (those of the map writer's materials) are in the home, so
// that the map's static lights mark the triangles of the surfaces they
// reach; and the map's folder holding two 8-bit lightmap files beside the
// HDR one, the lightmaps of a map that has none of its own (or the deluxe
// maps of an HDR one). No GL: the world's buffers are not uploaded.
#include <cstdint>
#include <string>

#include "WorldFixture.h"
#include "engine/renderer/materials/tr_shader.h"
#include "support/ImageWriter.h"

namespace {

// A 2 x 2 true-colour TGA of one colour.
std::string Tga(uint8_t r, uint8_t g, uint8_t b) {
    TestSupport::TgaOptions options;
    options.pixelSize = 24;
    return TestSupport::TgaFile(TestSupport::Solid(2, 2, r, g, b, 255), options);
}

struct Setup : FuzzWorld::Setup {
    Setup() {
        home.WriteFile("maps/fuzz/lm_0000.tga", Tga(200, 180, 160));
        home.WriteFile("maps/fuzz/lm_0001.tga", Tga(128, 128, 255));
        for (const char* name : {"textures/wall", "textures/curve", "textures/solid"})
            home.WriteFile(std::string(name) + ".tga", Tga(90, 120, 150));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    FuzzWorld::LoadAndQuery(data, size, [] {
        R_InitShaders();
        R_InitWorld();
        R_SetWorldBufferUploader(nullptr);
        R_SetWorldIndexUploader(nullptr);
        R_SetModelBuffersEnabled(false);
    });
    return 0;
}
