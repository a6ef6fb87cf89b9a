// The material registry: lookups by name and kind, implicit materials from
// images, handles, sorted order, remapping, 2D materials of images in memory,
// run-time material texts and the registry's limit.
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/materials/MaterialTestSupport.h"

namespace {

using MaterialTest::FakeImages;
using MaterialTest::MaterialFixture;

// Adds nothing to the fixture and only gives these tests their suite name. The images here are the
// fixture's fakes: AddFile makes a name loadable, and no picture data is involved.
class MaterialRegistry : public MaterialFixture {};

TEST_F(MaterialRegistry, StartMakesTheDefaultAndTheRenderersMaterials) {
    // The image must exist before StartWith, because "sun" is looked up during the start itself.
    // Debug messages are switched on before it for the same reason, or the two trace lines would
    // be missed.
    images.AddFile("sun");
    DebugMessages();
    StartWith("flareShader\n{\n{\nmap $whiteimage\nblendfunc add\n}\n}\n");
    // The two halves of the start are traced.
    std::string text = log.Text();
    size_t internal = text.find("----- CreateInternalShaders -----");
    EXPECT_NE(std::string::npos, internal) << text;
    // The search begins at the first heading, so this also proves the order: internal materials
    // before external ones.
    EXPECT_NE(std::string::npos, text.find("----- CreateExternalShaders -----", internal)) << text;
    // Handle 0 belongs to the default material. That is why registration functions can return 0
    // for failure and the result can still be drawn.
    shader_t* def = R_GetShaderByHandle(0);
    EXPECT_STREQ("<default>", def->name);
    EXPECT_EQ(def, trShaders.defaultShader);
    EXPECT_EQ(SHADER_3D_DYNAMIC, def->type);
    ASSERT_EQ(1, def->numStages);
    EXPECT_EQ("_default", ImageOf(Stage(def, 0)));
    ASSERT_NE(nullptr, def->depthShader);
    EXPECT_STREQ("<default>$depth", def->depthShader->name);

    // R_FindLoadedShaderByName is used instead of Find so that the check itself does not register
    // the material it is looking for.
    EXPECT_FALSE(R_FindLoadedShaderByName("flareShader")->defaultShader);
    EXPECT_FALSE(R_FindLoadedShaderByName("sun")->defaultShader);
    for (const char* light : {"lights/defaultPointLight", "lights/defaultProjectedLight", "lights/defaultDynamicLight"}) {
        SCOPED_TRACE(light);
        // The test supplies neither a script nor an image for these lights, so only their name and
        // kind are checked, not whether they loaded.
        shader_t* sh = R_FindLoadedShaderByName(light);
        EXPECT_STREQ(light, sh->name);
        EXPECT_EQ(SHADER_LIGHT, sh->type);
    }
}

TEST_F(MaterialRegistry, NamesKindsAndExtensions) {
    images.AddFile("textures/a");
    StartWith("");
    // Extension and letter case are not part of a material's identity, so all three spellings give
    // one record. The kind is part of it: the same name asked for as SHADER_3D_DYNAMIC makes a
    // second material with its own rgbGen.
    shader_t* a = Find("textures/a.tga", SHADER_3D_STATIC);
    EXPECT_EQ(a, Find("textures/a", SHADER_3D_STATIC));
    EXPECT_EQ(a, Find("TEXTURES/A.jpg", SHADER_3D_STATIC));
    shader_t* dynamic = Find("textures/a", SHADER_3D_DYNAMIC);
    EXPECT_NE(a, dynamic);
    EXPECT_STREQ("textures/a", dynamic->name);
    EXPECT_EQ(CGEN_IDENTITY, Stage(a, 0).rgbGen);
    EXPECT_EQ(CGEN_IDENTITY_LIGHTING, Stage(dynamic, 0).rgbGen);
    EXPECT_EQ(trShaders.defaultShader, Find(""));

    // A name that fails stays registered: asked again, in any kind, silently.
    shader_t* missing = Find("textures/missing.tga", SHADER_3D_STATIC);
    EXPECT_TRUE(missing->defaultShader);
    EXPECT_TRUE(log.Has("Couldn't find image file 'textures/missing.tga'"));
    // Counting log lines before and after shows that the repeated lookups add no message at all,
    // not merely that they avoid the same warning.
    size_t lines = log.Lines().size();
    EXPECT_EQ(missing, Find("textures/missing", SHADER_2D));
    EXPECT_EQ(missing, Find("textures/missing", SHADER_LIGHT));
    EXPECT_EQ(lines, log.Lines().size());
}

TEST_F(MaterialRegistry, ImplicitMaterialsByKindAndFlags) {
    images.AddFile("img");
    StartWith("");
    const struct {
        int type;
        int flags;
        int imageBits;
        int filter;
        uint32_t wrap;
        bool noPicMip;
    } cases[] = {
        {SHADER_2D, 0, 0, FILTER_DEFAULT, WRAP_REPEAT, true},
        {SHADER_3D_DYNAMIC, RSF_NOMIP, IMG_NOPICMIP, FILTER_LINEAR, WRAP_CLAMP, false},
        {SHADER_3D_STATIC, RSF_IMPLICIT_EXTRA, IMG_IMPLICIT_EXTRA, FILTER_DEFAULT, WRAP_REPEAT, true},
        {SHADER_LIGHT, RSF_NOMIP | RSF_IMPLICIT_EXTRA, IMG_NOPICMIP | IMG_IMPLICIT_EXTRA, FILTER_LINEAR, WRAP_CLAMP, false},
    };
    // One image name serves all four rows because each row asks for a different kind and so gets a
    // new material. RSF_NOMIP sets IMG_NOPICMIP on the image along with linear filtering and
    // clamping, while RSF_IMPLICIT_EXTRA adds only its own bit. The material's noPicMip field is
    // separate from the image bit: in these rows it is true exactly where RSF_NOMIP is absent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        shader_t* sh = Find("img", c.type, c.flags);
        ASSERT_FALSE(sh->defaultShader);
        EXPECT_EQ(c.type, sh->type);
        EXPECT_EQ(c.flags, sh->registerFlags);
        EXPECT_EQ(c.noPicMip, sh->noPicMip);
        // A light made from an image puts its picture in stage 1, because stage 0 holds the
        // falloff image.
        const shaderStage_t& image = Stage(sh, c.type == SHADER_LIGHT ? 1 : 0);
        const MaterialTest::FakeImage* fake = FakeImages::Get(image.bundle[0].image[0]);
        ASSERT_NE(nullptr, fake);
        EXPECT_EQ(c.imageBits, fake->params.bits);
        EXPECT_EQ(c.filter, fake->params.filterType);
        EXPECT_EQ(wrapType_t(c.wrap), fake->params.wrapType);
    }
    shader_t* twoD = Find("img", SHADER_2D);
    EXPECT_EQ(CT_TWO_SIDED, twoD->cullType);
    EXPECT_EQ(0x4010u, Stage(twoD, 0).stateBits);
    EXPECT_EQ(CGEN_VERTEX, Stage(twoD, 0).rgbGen);
    EXPECT_EQ(AGEN_VERTEX, Stage(twoD, 0).alphaGen);
    shader_t* light = Find("img", SHADER_LIGHT);
    // The light has one stage for attenuation along Z and one for XY. With only a single picture
    // to go on, Z gets the built-in "_noFalloff".
    ASSERT_EQ(2, light->numStages);
    EXPECT_EQ(ST_ATTENUATIONMAP_Z, Stage(light, 0).type);
    EXPECT_EQ("_noFalloff", ImageOf(Stage(light, 0)));
    EXPECT_EQ(ST_ATTENUATIONMAP_XY, Stage(light, 1).type);

    // Uses a fresh name because the loop above has already registered "img" as SHADER_3D_DYNAMIC.
    images.AddFile("sprite");
    EXPECT_EQ(1, Find("sprite", SHADER_3D_DYNAMIC, RSF_SPRITE)->autoSpriteMode);
}

TEST_F(MaterialRegistry, Handles) {
    images.AddFile("ui/a");
    StartWith("");
    // With no flags the material registered is a 2D one, and asking again with an extension
    // returns the same handle. A missing image gives 0.
    int a = RE_RegisterShader("ui/a", 0);
    EXPECT_GT(a, 0);
    EXPECT_EQ(a, RE_RegisterShader("ui/a.png", 0));
    EXPECT_STREQ("ui/a", RE_GetShaderByHandle(a)->name);
    EXPECT_EQ(SHADER_2D, R_GetShaderByHandle(a)->type);
    EXPECT_EQ(0, RE_RegisterShader("ui/missing", 0));

    // The limit includes the terminating zero: 64 characters are refused before any lookup can
    // succeed, while 63 still fit.
    std::string longName(64, 'x');
    EXPECT_EQ(0, RE_RegisterShader(longName.c_str(), 0));
    EXPECT_TRUE(log.Has("Shader name exceeds MAX_QPATH"));
    images.AddFile(std::string(63, 'x'));
    EXPECT_NE(0, RE_RegisterShader(std::string(63, 'x').c_str(), 0));

    // The flag selects SHADER_LIGHT, so the same name leads to a separate material with a handle
    // of its own.
    int light = RE_RegisterShader("ui/a", RSF_LIGHT_ATTENUATION);
    EXPECT_NE(a, light);
    EXPECT_EQ(SHADER_LIGHT, R_GetShaderByHandle(light)->type);

    // Valid handles run from 0 to numShaders - 1. The cases are just below that range, just above
    // it and far outside it, and each gives the default material with a warning rather than a bad
    // read.
    for (int bad : {-1, trShaders.numShaders, 1 << 30}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(trShaders.defaultShader, R_GetShaderByHandle(bad));
        EXPECT_TRUE(log.Has("R_GetShaderByHandle: out of range hShader '" + std::to_string(bad) + "'"));
    }
}

TEST_F(MaterialRegistry, SortedOrderKeepsRegistrationOrderForEqualSorts) {
    images.AddFile("c");
    // "s15" is additive and sorts after the two opaque materials, yet it is registered between
    // them below. The sorted order must therefore become s4a, s4b, s15: the later s4b moves ahead
    // of s15 but stays behind s4a, whose sort is equal.
    StartWith("s4a\n{\n{\nmap c\n}\n}\ns15\n{\n{\nmap c\nblendfunc add\n}\n}\ns4b\n{\n{\nmap c\n}\n}\n");
    shader_t* a = Find("s4a", SHADER_2D);
    shader_t* b15 = Find("s15", SHADER_2D);
    shader_t* b = Find("s4b", SHADER_2D);
    EXPECT_LT(a->sortedIndex, b->sortedIndex);
    EXPECT_LT(b->sortedIndex, b15->sortedIndex);
    // Both tables must agree with the numbers stored in the materials after every insertion:
    // sortedIndex is the position in sortedShaders, index the position in shaders, and sort never
    // decreases along the sorted table.
    for (int i = 0; i < trShaders.numShaders; i++) {
        EXPECT_EQ(i, trShaders.sortedShaders[i]->sortedIndex);
        EXPECT_EQ(i, trShaders.shaders[i]->index);
        if (i > 0) EXPECT_LE(trShaders.sortedShaders[i - 1]->sort, trShaders.sortedShaders[i]->sort);
    }
}

TEST_F(MaterialRegistry, Remapping) {
    images.AddFile("a");
    images.AddFile("b");
    StartWith("sprite\n{\ndeformVertexes autosprite\n{\nmap a\n}\n}\n");
    // Two kinds of the same name, to show that a remap reaches both and not only the first one
    // found.
    shader_t* a2d = Find("a", SHADER_2D);
    shader_t* a3d = Find("a", SHADER_3D_STATIC);
    shader_t* b = Find("b", SHADER_2D);

    R_RemapShader("a.tga", "b", "0");
    EXPECT_EQ(b, a2d->remappedShader);
    EXPECT_EQ(b, a3d->remappedShader) << "every kind of the old name";
    EXPECT_EQ(nullptr, b->remappedShader);

    // Old and new the same: the one found stops being remapped, and the
    // other kinds of that name are drawn as it.
    R_RemapShader("a", "a", nullptr);
    // Which of the two kinds a lookup by name alone returns is not fixed here, so the test works
    // out the other one from the result.
    shader_t* found = R_FindLoadedShaderByName("a");
    shader_t* other = found == a2d ? a3d : a2d;
    EXPECT_EQ(nullptr, found->remappedShader);
    EXPECT_EQ(found, other->remappedShader);

    const struct {
        const char* from;
        const char* to;
        const char* warning;
    } refused[] = {
        {"nothere", "b", "R_RemapShader: shader nothere not found"},
        {"", "b", "R_RemapShader: shader  not found"},
        // By now "nothere" is registered, as a material that failed to load.
        {"a", "nothere", "R_RemapShader: new shader nothere not found"},
        {"a", "sprite", "R_RemapShader: shaders a and sprite have different autoSprite modes"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.warning);
        R_RemapShader(c.from, c.to, nullptr);
        EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        // A refused remap must leave the earlier state alone: the found material is still drawn as
        // itself and the other kind still as the found one. The "sprite" row is refused because
        // its deform gives it an autosprite mode that "a" lacks.
        EXPECT_EQ(nullptr, found->remappedShader);
        EXPECT_EQ(found, other->remappedShader);
    }
    // A null name is handled like an empty one and logs the same message.
    R_RemapShader(nullptr, "b", nullptr);
    EXPECT_TRUE(log.Has("R_RemapShader: shader  not found"));
}

TEST_F(MaterialRegistry, ShadersForImagesInMemory) {
    StartWith("");
    // The address of a local int serves as the image pointer. It is only stored and compared, so
    // nothing on this path may read through it.
    int images0 = 0;
    auto* glyphs = reinterpret_cast<image_t*>(&images0);
    int h = R_CreateShaderForImage("fonts/glyphs", glyphs);
    EXPECT_GT(h, 0);
    shader_t* sh = R_GetShaderByHandle(h);
    EXPECT_EQ(SHADER_2D, sh->type);
    EXPECT_EQ(CT_TWO_SIDED, sh->cullType);
    EXPECT_EQ(glyphs, Stage(sh, 0).bundle[0].image[0]);
    EXPECT_EQ(0x4010u, Stage(sh, 0).stateBits);
    // A name already in use wins over the image passed in: the existing handle comes back, even
    // for a null image. RE_RegisterShader also finds it, although no image file has that name.
    EXPECT_EQ(h, R_CreateShaderForImage("fonts/glyphs", nullptr));
    EXPECT_EQ(h, RE_RegisterShader("fonts/glyphs", 0));
}

TEST_F(MaterialRegistry, RenderThreadIsWaitedForOnlyWhenSomethingIsMade) {
    images.AddFile("a");
    SetCvar("r_smp", "1");
    StartWith("");
    // The start may wait for the render thread too, so only the difference counts. Making "a" adds
    // one wait; finding it again, by either function, adds none.
    int before = images.syncs;
    Find("a");
    EXPECT_EQ(before + 1, images.syncs);
    Find("a");
    R_FindLoadedShaderByName("a");
    EXPECT_EQ(before + 1, images.syncs);
}

TEST_F(MaterialRegistry, RunTimeMaterialTexts) {
    StartWith("");
    EXPECT_TRUE(RE_LoadDynamicShader("one", "one { }"));
    EXPECT_TRUE(RE_LoadDynamicShader("two", "two { }"));
    EXPECT_TRUE(RE_LoadDynamicShader("three", "three { }"));
    EXPECT_EQ(3, R_NumDynamicShaders());
    EXPECT_TRUE(log.Has("RE_LoadDynamicShader( name = 'one', text = 'one { }' )"));

    // Names are compared without regard to case, so "TWO" clashes with "two". This and the next
    // three refusals must leave the list unchanged, which the count of 2 after one removal
    // confirms.
    EXPECT_FALSE(RE_LoadDynamicShader("TWO", "two { }"));
    EXPECT_TRUE(log.Has("RE_LoadDynamicShader shader TWO already exists!"));
    EXPECT_FALSE(RE_LoadDynamicShader("four", ""));
    EXPECT_TRUE(log.Has("RE_LoadDynamicShader new shader four has NULL shadertext!"));
    EXPECT_FALSE(RE_LoadDynamicShader(nullptr, "x { }"));
    EXPECT_TRUE(log.Has("RE_LoadDynamicShader called with NULL shadername and non-NULL shadertext:\nx { }"));
    EXPECT_FALSE(RE_LoadDynamicShader(std::string(64, 'n').c_str(), "n { }"));
    EXPECT_TRUE(log.Has("exceeds MAX_QPATH"));

    // A name with null text removes that entry, taking the count from 3 to 2. Removing it again
    // fails, as there is then neither an entry to drop nor a text to add. Null for both clears
    // whatever is left.
    EXPECT_TRUE(RE_LoadDynamicShader("one", nullptr));
    EXPECT_EQ(2, R_NumDynamicShaders());
    EXPECT_FALSE(RE_LoadDynamicShader("one", nullptr)) << "gone, and no text to add";
    EXPECT_TRUE(RE_LoadDynamicShader("three", nullptr));
    EXPECT_EQ(1, R_NumDynamicShaders());
    EXPECT_TRUE(RE_LoadDynamicShader(nullptr, nullptr));
    EXPECT_EQ(0, R_NumDynamicShaders());
}

TEST_F(MaterialRegistry, FullRegistryGivesTheDefault) {
    StartWith("world\n{\ncull none\n{\nmap c\n}\n}\n");
    images.AddFile("c");
    // Fills the table until one slot is free. Using the current count in the name makes each one
    // new, so every pass adds a material and the loop ends.
    while (trShaders.numShaders < MAX_SHADERS - 1) {
        std::string name = "m" + std::to_string(trShaders.numShaders);
        images.AddFile(name);
        ASSERT_NE(0, RE_RegisterShader(name.c_str(), 0));
    }
    // Room for the material but not for its depth material: no pre-pass,
    // and the material keeps writing depth itself.
    shader_t* world = Find("world");
    EXPECT_FALSE(world->defaultShader);
    // The material took the last slot, which leaves none for the depth material that would
    // normally go with it.
    EXPECT_EQ(MAX_SHADERS - 1, world->index);
    EXPECT_EQ(nullptr, world->depthShader);
    EXPECT_TRUE(Stage(world, 0).stateBits & GLS_DEPTHMASK_TRUE);
    EXPECT_TRUE(log.Has("GeneratePermanentShader - MAX_SHADERS hit"));

    images.AddFile("last");
    // With the table full, both ways of asking fall back to the default material, and the count
    // stays at MAX_SHADERS instead of running past the array.
    EXPECT_EQ(0, RE_RegisterShader("last", 0));
    EXPECT_EQ(MAX_SHADERS, trShaders.numShaders);
    EXPECT_EQ(trShaders.defaultShader, R_FindShader("last", SHADER_3D_STATIC, 0));
}

} // namespace
