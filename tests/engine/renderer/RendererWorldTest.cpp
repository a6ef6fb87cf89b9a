// The world in the started renderer: loaded through the export table from a
// package, its buffers, lightmaps and light grid uploaded to GL, its
// materials those of the material registry, and the world query slots.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/Hunk.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/world/tr_light.h"
#include "support/BspWriter.h"
#include "support/Drops.h"
#include "support/ImageWriter.h"
#include "support/Md3Writer.h"
#include "support/PakWriter.h"

namespace {

using TestSupport::MapBuilder;

// A map whose lightmaps are files beside it: the lump stays empty.
std::string ExternalLightmapMap(const std::vector<std::pair<std::string, std::string>>& worldspawn) {
    MapBuilder map = TestSupport::LitRoomMap();
    map.file.lightmaps.clear();
    map.file.entities = TestSupport::WorldspawnEntity(worldspawn);
    return map.Bytes();
}

// The lit room with a light outside the precomputed lighting.
std::string LitMap() {
    MapBuilder map = TestSupport::LitRoomMap();
    map.file.entities += "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n\"light\" \"600\"\n"
                         "\"noradiosity\" \"1\"\n}\n";
    return map.Bytes();
}

// An HDR file of 2 x 1 texels.
std::string HdrFile(const float (&texels)[2][3]) {
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
    for (const auto& t : texels) {
        for (float f : t) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int k = 0; k < 4; k++)
                text += static_cast<char>((bits >> (8 * k)) & 0xFF);
        }
    }
    return text;
}

// A one-triangle model whose surface name has the given length.
std::string NamedTriangle(size_t length) {
    TestSupport::Md3File f = TestSupport::Md3Triangle();
    f.surfaces[0].name = std::string(length, 'n');
    return f.Bytes();
}

class RendererWorldTest : public PakFilesRenderer {
protected:
    void SetUp() override {
        auto png = [](uint8_t r, uint8_t g) { return TestSupport::PngFile(TestSupport::Solid(4, 4, r, g, 0, 255)); };
        const float hdr[2][3] = {{300, 150, 0}, {10, 20, 30}};
        StartWith("worldgl",
                  {{"maps/room.bsp", TestSupport::LitRoomMap().Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"},
                   {"maps/lit.bsp", LitMap()},
                   {"maps/ext.bsp", ExternalLightmapMap({{"deluxeMapping", "1"}})},
                   {"maps/ext/LM_0001.png", png(10, 1)},
                   {"maps/ext/lm_0000.png", png(20, 0)},
                   {"maps/ext/lm_0002.png", png(30, 2)},
                   {"maps/ext/lm_0003.png", png(40, 3)},
                   {"maps/ext/lm_0000.tga", TestSupport::TgaFile(TestSupport::Solid(4, 4, 1, 1, 1, 255))},
                   {"maps/hdr.bsp", ExternalLightmapMap({{"hdrRGBE", "1"}})},
                   {"maps/hdr/lm_0000.hdr", HdrFile(hdr)},
                   {"models/tri.md3", TestSupport::Md3Triangle(2).Bytes()},
                   {"models/long43.md3", NamedTriangle(43)},
                   {"models/long44.md3", NamedTriangle(44)},
                   {"models/long63.md3", NamedTriangle(63)}},
                  96 << 20);
    }
    std::string LoadDrop(const char* name) {
        return TestSupport::DropMessage([&] { re->LoadWorld(name); });
    }
    static std::vector<uint8_t> ReadTexture(const image_t* image, int depth = 1) {
        std::vector<uint8_t> out(static_cast<size_t>(image->width) * image->height * depth * 4);
        glBindTexture(image->type, image->texnum);
        glGetTexImage(image->type, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glBindTexture(image->type, 0);
        return out;
    }
    template <typename T> static std::vector<T> ReadBuffer(GLenum target, uint32_t buffer, size_t count) {
        std::vector<T> out(count);
        glBindBuffer(target, buffer);
        glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(count * sizeof(T)), out.data());
        glBindBuffer(target, 0);
        return out;
    }
};

TEST_F(RendererWorldTest, BuffersHoldThePackedWorld) {
    ASSERT_EQ("<no drop>", LoadDrop("maps/room.bsp"));
    ASSERT_NE(nullptr, tr.world);
    const world_t& w = *tr.world;
    ASSERT_NE(nullptr, w.vbo);
    ASSERT_NE(nullptr, w.ibo);
    EXPECT_STREQ("staticWorld_VBO 0", w.vbo->name);
    EXPECT_STREQ("staticWorld_IBO 0", w.ibo->name);
    ASSERT_EQ(static_cast<uint32_t>(w.numVerts), w.vbo->numVertexes);
    ASSERT_EQ(static_cast<uint32_t>(w.numTriangles * 3), w.ibo->numIndexes);
    // Every vertex as the tessellator writes it: position, colour, q-tangent, halves.
    auto verts = ReadBuffer<shaderVertex_t>(GL_ARRAY_BUFFER, w.vbo->buffer, w.numVerts);
    for (int v = 0; v < w.numVerts; v++) {
        SCOPED_TRACE(v);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(w.verts[v].xyz[k], verts[v].xyz[k]);
        EXPECT_EQ(0, std::memcmp(w.verts[v].color, verts[v].color, 4));
        EXPECT_EQ(0, std::memcmp(w.verts[v].qtangent, verts[v].qtangents, 8));
        EXPECT_EQ(FloatToHalf(w.verts[v].st[0]), verts[v].texCoords[0]);
        EXPECT_EQ(FloatToHalf(w.verts[v].lightmap[1]), verts[v].texCoords[3]);
    }
    auto indexes = ReadBuffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, w.ibo->buffer, w.numTriangles * 3);
    for (int t = 0; t < w.numTriangles; t++) {
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(static_cast<uint32_t>(w.triangles[t].indexes[k]), indexes[t * 3 + k]);
    }
    // The walls' material is the registry's record of the script.
    const worldMaterial_t* wall = w.surfaces[0].shader;
    ASSERT_NE(nullptr, wall->shader);
    EXPECT_STREQ("textures/wall", wall->shader->name);
    EXPECT_FALSE(wall->shader->defaultShader);
    EXPECT_EQ(wall->shader, R_FindShader("textures/wall", SHADER_3D_STATIC, 0));
}

TEST_F(RendererWorldTest, StoredLightmapsAndTheLightGridBecomeTextures) {
    ASSERT_EQ("<no drop>", LoadDrop("maps/room.bsp"));
    const world_t& w = *tr.world;
    ASSERT_NE(nullptr, tr.fatLightmap);
    ASSERT_EQ(1u, trLightmaps.lightmaps.size());
    EXPECT_EQ(tr.fatLightmap, trLightmaps.lightmaps[0]);
    EXPECT_NE(0u, tr.fatLightmap->texnum);
    ASSERT_EQ(1024, tr.fatLightmap->width);
    // The stored texel (x, y, 32) of (10, 20), shifted by the two overbright bits.
    std::vector<uint8_t> atlas = ReadTexture(tr.fatLightmap);
    const uint8_t* t = &atlas[(20 * 1024 + 10) * 4];
    EXPECT_EQ(40, t[0]);
    EXPECT_EQ(80, t[1]);
    EXPECT_EQ(128, t[2]);
    EXPECT_EQ(255, t[3]);
    // Outside the one tile the atlas is grey.
    EXPECT_EQ(0x80, atlas[(500 * 1024 + 500) * 4]);

    ASSERT_NE(nullptr, tr.lightGrid1Image);
    ASSERT_NE(nullptr, tr.lightGrid2Image);
    EXPECT_STREQ("<lightGrid1>", tr.lightGrid1Image->name);
    EXPECT_EQ(static_cast<uint32_t>(IMAGE_TARGET_3D), tr.lightGrid1Image->type);
    EXPECT_EQ(w.lightGridBounds[0], tr.lightGrid1Image->width);
    EXPECT_EQ(w.lightGridBounds[1], tr.lightGrid1Image->height);
    std::vector<uint8_t> grid1 = ReadTexture(tr.lightGrid1Image, w.lightGridBounds[2]);
    std::vector<uint8_t> grid2 = ReadTexture(tr.lightGrid2Image, w.lightGridBounds[2]);
    ASSERT_EQ(static_cast<size_t>(w.numLightGridPoints) * 4, grid1.size());
    EXPECT_EQ(0, std::memcmp(w.lightGridData1, grid1.data(), grid1.size()));
    EXPECT_EQ(0, std::memcmp(w.lightGridData2, grid2.data(), grid2.size()));
}

TEST_F(RendererWorldTest, ExternalLightmapsAlternateWithDeluxeMaps) {
    ASSERT_EQ("<no drop>", LoadDrop("maps/ext.bsp"));
    EXPECT_TRUE(tr.worldDeluxeMapping);
    EXPECT_EQ(0, tr.fatLightmapSize);
    EXPECT_EQ(nullptr, tr.fatLightmap);
    // Sorted without case, the PNG files only: lm_0000, LM_0001, lm_0002, lm_0003.
    ASSERT_EQ(2u, trLightmaps.lightmaps.size());
    ASSERT_EQ(2u, trLightmaps.deluxemaps.size());
    EXPECT_STREQ("maps/ext/lm_0000.png", trLightmaps.lightmaps[0]->name);
    EXPECT_STREQ("maps/ext/LM_0001.png", trLightmaps.deluxemaps[0]->name);
    EXPECT_STREQ("maps/ext/lm_0002.png", trLightmaps.lightmaps[1]->name);
    EXPECT_STREQ("maps/ext/lm_0003.png", trLightmaps.deluxemaps[1]->name);
    EXPECT_TRUE(trLightmaps.lightmaps[0]->bits & IMG_LIGHTMAP);
    EXPECT_TRUE(trLightmaps.deluxemaps[0]->bits & IMG_NORMALMAP);
    EXPECT_EQ(static_cast<uint32_t>(WRAP_CLAMP), trLightmaps.lightmaps[0]->wrapType.s);
    // Lightmap files take the overbright shift: red 20 becomes 80.
    EXPECT_EQ(80, ReadTexture(trLightmaps.lightmaps[0])[0]);
}

TEST_F(RendererWorldTest, HdrLightmapsAreReducedToEightBits) {
    ASSERT_EQ("<no drop>", LoadDrop("maps/hdr.bsp"));
    ASSERT_EQ(1u, trLightmaps.lightmaps.size());
    const image_t* image = trLightmaps.lightmaps[0];
    EXPECT_STREQ("maps/hdr/lm_0000.hdr", image->name);
    ASSERT_EQ(2, image->width);
    ASSERT_EQ(1, image->height);
    std::vector<uint8_t> texels = ReadTexture(image);
    const uint8_t expected[8] = {255, 127, 0, 255, 10, 20, 30, 255};
    EXPECT_EQ(0, std::memcmp(expected, texels.data(), 8));
}

TEST_F(RendererWorldTest, WorldSlotsAnswerTheClient) {
    ASSERT_EQ("<no drop>", LoadDrop("maps/room.bsp"));
    const vec3_t inside = {0, 0, 0}, other = {100, 100, 100};
    EXPECT_TRUE(re->inPVS(inside, other));
    EXPECT_TRUE(re->inPVVS(inside, other));
    char token[64];
    ASSERT_TRUE(re->GetEntityToken(token, sizeof(token)));
    EXPECT_STREQ("{", token);
    // Inline model 0 is "*0"; its bounds are the world model's.
    qhandle_t world = re->RegisterModel("*0");
    ASSERT_GT(world, 0);
    vec3_t mins, maxs;
    re->ModelBounds(world, mins, maxs);
    EXPECT_FLOAT_EQ(tr.world->models[0].mins[0], mins[0]);
    EXPECT_FLOAT_EQ(tr.world->models[0].maxs[2], maxs[2]);
    vec3_t ambient, directed, direction;
    vec3_t point = {0, 0, 0};
    EXPECT_EQ(1, re->LightForPoint(point, ambient, directed, direction));
    EXPECT_NEAR(1.0f, std::sqrt(DotProduct(direction, direction)), 1e-5f);
    // A second load is refused; the shutdown forgets the world.
    EXPECT_EQ("ERROR: attempted to redundantly load world map", LoadDrop("maps/room.bsp"));
    re->Shutdown(false);
    EXPECT_EQ(nullptr, tr.world);
}

// The load draws the world once, whole, in a small view of its own, so that
// the driver builds its programs then and not in the game's first frames: that
// view holds more surfaces than the same view drawn later, which culls what
// lies behind its eye.
std::vector<int> queuedViewSurfaces;
// Each view is queued for its depth pass, then for its drawing.
void CountViewSurfaces(const viewParms_t& view, const trRefdef_t&, bool depthPass) {
    if (!depthPass) queuedViewSurfaces.push_back(view.numDrawSurfs);
}

TEST_F(RendererWorldTest, TheLoadDrawsTheWholeWorldOnce) {
    queuedViewSurfaces.clear();
    R_SetDrawViewSink(&CountViewSurfaces);
    struct SinkBack {
        ~SinkBack() { R_SetDrawViewSink(nullptr); }
    } sinkBack;
    ASSERT_EQ("<no drop>", LoadDrop("maps/room.bsp"));
    std::vector<int> atLoad = queuedViewSurfaces;
    queuedViewSurfaces.clear();

    // The load's view: 16 pixels square, from the middle of the world along +x.
    refSceneDef_t view{};
    view.width = view.height = 16;
    view.fovX = view.fovY = 90;
    for (int k = 0; k < 3; k++) view.viewOrigin[k] = (tr.world->models[0].mins[k] + tr.world->models[0].maxs[k]) / 2;
    VectorSet(view.viewAxis[0], 1, 0, 0);
    VectorSet(view.viewAxis[1], 0, 1, 0);
    VectorSet(view.viewAxis[2], 0, 0, 1);
    re->BeginFrame();
    re->ClearScene();
    re->RenderScene(&view);
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();

    ASSERT_EQ(1u, atLoad.size());
    ASSERT_EQ(1u, queuedViewSurfaces.size());
    EXPECT_GT(queuedViewSurfaces[0], 0);
    EXPECT_GT(atLoad[0], queuedViewSurfaces[0]);
}

TEST_F(RendererWorldTest, MD3SurfacesGetStaticBuffersOfAllFrames) {
    qhandle_t handle = re->RegisterModel("models/tri.md3");
    ASSERT_GT(handle, 0);
    const auto* lod = static_cast<const mdvLod_t*>(R_GetModelByHandle(handle)->data[0]);
    ASSERT_EQ(1, lod->numVBOSurfaces);
    const vboMdvMesh_t* mesh = lod->vboSurfaces[0];
    EXPECT_EQ(14, mesh->surfaceType);
    EXPECT_EQ(&lod->surfaces[0], mesh->surface);
    ASSERT_NE(nullptr, mesh->vbo);
    ASSERT_NE(nullptr, mesh->ibo);
    EXPECT_STREQ("staticMD3Mesh_VBO 'body'", mesh->vbo->name);
    EXPECT_STREQ("staticMD3Mesh_IBO body", mesh->ibo->name);
    EXPECT_EQ(2u, mesh->vbo->numFrames);
    EXPECT_EQ(3u, mesh->vbo->numVertexes);
    EXPECT_EQ(3, mesh->numIndexes);
    auto indexes = ReadBuffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, mesh->ibo->buffer, 3);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), indexes);
    // The surface's material comes from the registry (the default for an unknown name).
    ASSERT_NE(nullptr, lod->surfaces[0].shader);
    EXPECT_TRUE(lod->surfaces[0].shader->defaultShader);
}

TEST_F(RendererWorldTest, LongSurfaceNamesKeepTheirBuffersListable) {
    struct Case {
        const char* model;
        size_t nameLength;
    };
    for (const Case& c : {Case{"models/long43.md3", 43}, Case{"models/long44.md3", 44}, Case{"models/long63.md3", 63}}) {
        SCOPED_TRACE(c.model);
        qhandle_t handle = 0;
        EXPECT_EQ("<no drop>", TestSupport::DropMessage([&] { handle = re->RegisterModel(c.model); }));
        ASSERT_GT(handle, 0);
        const auto* lod = static_cast<const mdvLod_t*>(R_GetModelByHandle(handle)->data[0]);
        ASSERT_EQ(1, lod->numVBOSurfaces);
        const vboMdvMesh_t* mesh = lod->vboSurfaces[0];
        ASSERT_NE(nullptr, mesh->vbo);
        ASSERT_NE(nullptr, mesh->ibo);
        // The name is cut to fit, the surface keeps its own.
        EXPECT_EQ(c.nameLength, strlen(lod->surfaces[0].name));
        std::string vbo = mesh->vbo->name, ibo = mesh->ibo->name;
        EXPECT_LE(vbo.size(), 63u);
        EXPECT_LE(ibo.size(), 63u);
        EXPECT_EQ(0u, vbo.find("staticMD3Mesh_VBO 'nnn"));
        EXPECT_EQ('\'', vbo.back());
        EXPECT_EQ(std::min<size_t>(c.nameLength, 63 - 18), ibo.size() - 18);
    }
}

TEST_F(RendererWorldTest, StaticLightBatchesGetIndexBuffersOverTheWorldBuffer) {
    ASSERT_EQ("<no drop>", LoadDrop("maps/lit.bsp"));
    const world_t& w = *tr.world;
    ASSERT_EQ(1, w.numLights);
    // One batch per material (the walls', and the default material of the
    // patch, which has no script), in no fixed order.
    const staticLightBatch_t* batch = w.lights[0].firstBatch;
    while (batch && strcmp(batch->shader->name, "textures/wall"))
        batch = batch->next;
    ASSERT_NE(nullptr, batch);
    ASSERT_NE(nullptr, batch->lightMesh);
    EXPECT_EQ(w.vbo, batch->lightMesh->vbo);
    ASSERT_NE(nullptr, batch->lightMesh->ibo);
    EXPECT_EQ(0, strncmp("staticLightMesh_IBO ", batch->lightMesh->ibo->name, 20));
    // All six walls face the light in the middle of the room.
    ASSERT_EQ(36, batch->lightMesh->numIndexes);
    auto indexes = ReadBuffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, batch->lightMesh->ibo->buffer, 36);
    for (uint32_t index : indexes)
        EXPECT_LT(index, static_cast<uint32_t>(w.numVerts));
}

} // namespace
