// Material finishing: sort decisions, light materials, stages without
// images, merging of separate map stages, compaction, lighting features and
// the depth pre-pass material.
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/materials/MaterialTestSupport.h"

namespace {

using MaterialTest::MaterialFixture;

// Each test writes a script for one material named "m", has it parsed and finished, and reads the
// finished record: its sort value, the stages left, the images in their bundles and its depth
// material. Define adds the images, starts the materials from the script and looks "m" up; Next
// tears the fixture down and builds it anew, so it belongs between two calls of Define. Cvars and
// debug messages act while "m" is being finished, so they are set before Define, and again after a
// Next.
class MaterialFinish : public MaterialFixture {
protected:
    // The body is put between the outer braces, so it may hold both general keywords and stage
    // blocks. The name "r" is added as a plain image and as a cube map, and "missing" is left out
    // on purpose. The type passed to Find matters: the same body finishes differently for a light,
    // a 2D picture or a world surface.
    shader_t* Define(const std::string& body, int type = SHADER_3D_STATIC) {
        for (const char* name : {"d", "n", "s", "p", "g", "r", "c", "lights/squarelight1a"}) images.AddFile(name);
        images.AddCube("r");
        StartWith("m\n{\n" + body + "\n}\n");
        return Find("m", type);
    }
    // Records and stages from the earlier Define belong to the run that ends here, so fetch them
    // again afterwards. The framework calls TearDown once more when the test ends, hence the SetUp
    // to pair with this one.
    void Next() {
        TearDown();
        SetUp();
    }
};

// The rows also fix which rule wins: a named sort beats the one derived from blending, forceOpaque
// beats both "translucent" and a blend, polygonOffset makes a blended material a decal, and an
// opaque first stage keeps the material opaque under a blended second one.
TEST_F(MaterialFinish, SortDecisions) {
    const struct {
        const char* body;
        float sort;
    } cases[] = {
        {"{\nmap c\n}", SS_OPAQUE},
        {"{\nmap c\nblendfunc add\n}", SS_BLEND0},
        {"{\nmap c\nblendfunc blend\ndepthwrite\n}", SS_SEE_THROUGH},
        {"{\nmap c\n}\n{\nmap c\nblendfunc add\n}", SS_OPAQUE},
        {"translucent\n{\nmap c\n}", SS_DECAL},
        {"translucent\nforceOpaque\n{\nmap c\n}", SS_OPAQUE},
        {"forceOpaque\n{\nmap c\nblendfunc add\n}", SS_OPAQUE},
        {"polygonOffset\n{\nmap c\nblendfunc add\n}", SS_DECAL},
        {"sort banner\n{\nmap c\nblendfunc add\n}", SS_BANNER},
        {"{\nmap missing\n}", SS_FOG}, // failed: no stage left
        {"skyparms - 512 -\n{\nmap c\nfog off\n}", SS_ENVIRONMENT_NOFOG},
        {"skyparms - 512 -", SS_ENVIRONMENT_FOG},
        {"surfaceparm fog", SS_FOG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        shader_t* sh = Define(c.body);
        EXPECT_EQ(c.sort, sh->sort);
        // The sort is tested first, so a material up to SS_OPAQUE expects 1 whatever its content
        // flags are; only past that does the content bit choose between 2 and 0.
        EXPECT_EQ(c.sort <= SS_OPAQUE ? 1 : (sh->contentFlags & 0x40) ? 2 : 0, sh->fogPass);
        Next();
    }
}

// The 2D type keeps the depth pre-pass out of this test: for a world material it could take the
// depth write away from a stage, and the bit checked here would be gone.
TEST_F(MaterialFinish, ForceOpaqueWritesDepthEverywhere) {
    shader_t* sh = Define("forceOpaque\n{\nmap c\nblendfunc add\n}\n{\nmap c\nblendfunc filter\n}", SHADER_2D);
    ASSERT_EQ(2, sh->numStages);
    for (int i = 0; i < 2; i++) EXPECT_TRUE(Stage(sh, i).stateBits & GLS_DEPTHMASK_TRUE) << i;
}

// A stage that names an image which cannot be loaded is told apart from one that names no image at
// all. The first makes the whole material fail; the second gets a warning and a built-in image, or
// is dropped if it is a colour map.
TEST_F(MaterialFinish, StagesWithoutImages) {
    shader_t* sh = Define("{\nmap missing\n}\n{\nstage diffuseMap\n}\n{\nstage normalMap\n}\n"
                          "{\nstage specularMap\n}\n{\nmap c\nblendfunc add\n}",
                          SHADER_2D);
    // The colour map failed to load: a failed stage fails the material.
    EXPECT_TRUE(sh->defaultShader);

    Next();
    // The block with only "rgbGen vertex" has no stage kind and no image, so it counts as a colour
    // map. Of the five stages it is dropped, leaving four, and three of those become one, leaving
    // two.
    sh = Define("{\nstage diffuseMap\n}\n{\nstage normalMap\n}\n{\nstage specularMap\n}\n{\nrgbGen vertex\n}\n"
                "{\nmap c\nblendfunc add\n}",
                SHADER_2D);
    EXPECT_TRUE(log.Has("Shader m has a diffusemap stage with no image"));
    EXPECT_TRUE(log.Has("Shader m has a normalmap stage with no image"));
    EXPECT_TRUE(log.Has("Shader m has a specularmap stage with no image"));
    EXPECT_TRUE(log.Has("Shader m has a colormap stage with no image"));
    EXPECT_TRUE(sh->interactLight);
    // The image-less colour map is dropped; the later stage moves down. The
    // separate diffuse, normal and specular stages merge into one.
    ASSERT_EQ(2, sh->numStages);
    const shaderStage_t& lit = Stage(sh, 0);
    EXPECT_EQ(ST_COLLAPSE_lighting_PHONG, lit.type);
    EXPECT_EQ("_default", ImageOf(lit, 0));
    EXPECT_EQ("_flat", ImageOf(lit, 1));
    EXPECT_EQ("_black", ImageOf(lit, 3));
    EXPECT_EQ("c", ImageOf(Stage(sh, 1), 0));
}

// A light material gets a falloff stage in front of its own: two maps give 1 + 2 = 3 stages, and
// the maps keep their order behind it. With lightFalloffImage the named image replaces the
// built-in choice, so one map gives two stages.
TEST_F(MaterialFinish, LightMaterials) {
    shader_t* sh = Define("{\nmap c\n}\n{\nmap d\n}", SHADER_LIGHT);
    ASSERT_EQ(3, sh->numStages);
    EXPECT_EQ(ST_ATTENUATIONMAP_Z, Stage(sh, 0).type);
    EXPECT_EQ("lights/squarelight1a", ImageOf(Stage(sh, 0)));
    // With edge clamping, a coordinate outside the falloff image reads its border instead of a
    // repeat of the image.
    EXPECT_EQ(wrapType_t(WRAP_EDGE_CLAMP), MaterialTest::FakeImages::Get(Stage(sh, 0).bundle[0].image[0])->params.wrapType);
    EXPECT_EQ(ST_ATTENUATIONMAP_XY, Stage(sh, 1).type);
    EXPECT_EQ(ST_ATTENUATIONMAP_XY, Stage(sh, 2).type);
    EXPECT_EQ("c", ImageOf(Stage(sh, 1)));

    Next();
    sh = Define("lightFalloffImage d\n{\nmap c\n}", SHADER_LIGHT);
    ASSERT_EQ(2, sh->numStages);
    EXPECT_EQ("d", ImageOf(Stage(sh, 0)));
    EXPECT_EQ(ST_ATTENUATIONMAP_XY, Stage(sh, 1).type);
}

// The type column is the merged stage's type where one stage is left, but the type of stage 0
// where two are. Bundles are listed as diffuse, normal, an unused one, specular or physical, and
// glow; maps the script does not name expect built-in images, even for a lone diffuse map, which
// keeps its own type.
TEST_F(MaterialFinish, SeparateStagesMerge) {
    const struct {
        const char* body;
        int numStages;
        int type;
        const char* bundles[5];
        bool implicitLightmap;
    } cases[] = {
        // A filtering lightmap stage folds into the lit stage.
        {"{\nmap $lightmap\nblendfunc filter\n}\ndiffuseMap d", 1, ST_COLLAPSE_lighting_PHONG,
         {"d", "_flat", "", "_black", "_black"}, true},
        // Any other lightmap blend keeps both.
        {"{\nmap $lightmap\nblendfunc add\n}\ndiffuseMap d", 2, ST_LIGHTMAP, {"d", "_flat", "", "_black", "_black"},
         false},
        {"diffuseMap d\nnormalMap n\nspecularMap s", 1, ST_COLLAPSE_lighting_PHONG, {"d", "n", "", "s", "_black"}, true},
        {"diffuseMap d\nphysicalMap p", 1, ST_COLLAPSE_lighting_PBR, {"d", "_flat", "", "p", "_black"}, true},
        {"diffuseMap d\nglowMap g", 1, ST_COLLAPSE_lighting_PHONG, {"d", "_flat", "", "_black", "g"}, true},
        {"diffuseMap d", 1, ST_DIFFUSEMAP, {"d", "_flat", "", "_black", "_black"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        shader_t* sh = Define(c.body);
        ASSERT_EQ(c.numStages, sh->numStages);
        // The merged (or, for two stages, the diffuse) stage is the last.
        const shaderStage_t& s = Stage(sh, c.numStages - 1);
        // In the row with an added lightmap, stage 0 is the lightmap and stage 1 must be the Phong
        // stage, so the type from the table is compared with stage 0 further down.
        EXPECT_EQ(c.numStages == 1 ? c.type : ST_COLLAPSE_lighting_PHONG, s.type);
        for (int b = 0; b < 5; b++) EXPECT_EQ(c.bundles[b], ImageOf(s, b)) << "bundle " << b;
        EXPECT_EQ(c.implicitLightmap, s.implicitLightmap);
        if (c.numStages == 2) EXPECT_EQ(c.type, Stage(sh, 0).type);
        Next();
    }
}

// With both a specular and a physical map nothing merges, so all three stages stay. Of the four
// stages in the second script the first diffuse and the first normal map merge: 4 - 1 = 3.
TEST_F(MaterialFinish, MergeRefusalsAndDuplicates) {
    shader_t* sh = Define("diffuseMap d\nspecularMap s\nphysicalMap p");
    EXPECT_TRUE(log.Has("Supposedly you shouldn't have both specularMap and physicalMap (in shader 'm')?"));
    EXPECT_EQ(3, sh->numStages);

    Next();
    sh = Define("diffuseMap d\ndiffuseMap d\nnormalMap n\nnormalMap n");
    EXPECT_TRUE(log.Has("more than one diffuse map stage in shader 'm'"));
    EXPECT_TRUE(log.Has("more than one normal map stage in shader 'm'"));
    EXPECT_EQ(3, sh->numStages) << "the second diffuse stage and the second normal stage stay";
}

// Two stages become one, with the cube map in bundle 0 and the normal map in bundle 1. As "r"
// exists in both forms, the cube check shows which one was loaded.
TEST_F(MaterialFinish, ReflectionTakesTheNormalMap) {
    SetCvar("r_reflectionMapping", "1");
    shader_t* sh = Define("reflectionMap r\nnormalMap n");
    ASSERT_EQ(1, sh->numStages);
    const shaderStage_t& s = Stage(sh, 0);
    EXPECT_EQ(ST_COLLAPSE_reflection_CB, s.type);
    EXPECT_EQ(COLLAPSE_reflection_CB, s.collapseType);
    EXPECT_TRUE(MaterialTest::FakeImages::Get(s.bundle[0].image[0])->cube);
    EXPECT_EQ("n", ImageOf(s, 1));
    // The normal format stayed with the merged-away stage: the map's own signs.
    EXPECT_FALSE(s.hasNormalFormat);
    for (int i = 0; i < 3; i++) EXPECT_EQ(1.0f, s.normalScale[i]) << i;
}

// The script lists glow, lightmap, diffuse, but the finished order is diffuse, lightmap, glow. The
// glow map ends as an ordinary colour map stage.
TEST_F(MaterialFinish, GlowWithCustomLightmapStaysSeparateInOrder) {
    DebugMessages();
    shader_t* sh = Define("glowMap g\n{\nmap $lightmap\nblendfunc add\n}\ndiffuseMap d");
    EXPECT_TRUE(log.Has("found custom lightmap stage in 'm' shader, not collapsing"));
    EXPECT_TRUE(log.Has("found glow map with custom lightmap stage in 'm' shader, not collapsing"));
    ASSERT_EQ(3, sh->numStages);
    EXPECT_EQ("d", ImageOf(Stage(sh, 0)));
    EXPECT_EQ(ST_LIGHTMAP, Stage(sh, 1).type);
    EXPECT_EQ(ST_COLORMAP, Stage(sh, 2).type);
    EXPECT_EQ("g", ImageOf(Stage(sh, 2)));
}

// Only "w" is named in the script; "w_norm" is found from that name because the cvar is on. The
// filtering lightmap stage then folds into the lit stage, which is why one stage remains.
TEST_F(MaterialFinish, DarkPlacesStageTakesOverTheLightmap) {
    SetCvar("r_dpMaterial", "on");
    images.AddFile("w");
    images.AddFile("w_norm");
    shader_t* sh = Define("{\nmap w\n}\n{\nmap $lightmap\nblendfunc filter\n}");
    ASSERT_EQ(1, sh->numStages);
    EXPECT_TRUE(Stage(sh, 0).implicitLightmap);
    EXPECT_EQ("w_norm", ImageOf(Stage(sh, 0), 1));
}

// The "has" fields tell what the material defines, the "enable" fields what will be used. A map
// switched off by its cvar has its image replaced by a neutral one, while relief mapping stays on
// without normal mapping.
TEST_F(MaterialFinish, LightingFeaturesFollowTheCvars) {
    SetCvar("r_normalMapping", "0");
    SetCvar("r_glowMapping", "0");
    SetCvar("r_reliefMapping", "1");
    shader_t* sh = Define("{\ndiffuseMap d\nnormalMap n\nglowMap g\nheightMap n\n}");
    const shaderStage_t& s = Stage(sh, 0);
    EXPECT_TRUE(s.hasNormalMap);
    EXPECT_FALSE(s.enableNormalMapping);
    EXPECT_TRUE(s.enableDeluxeMapping);
    EXPECT_TRUE(s.enableReliefMapping);
    EXPECT_FALSE(s.enableGlowMapping);
    EXPECT_EQ("_flat", ImageOf(s, 1));
    EXPECT_EQ("_black", ImageOf(s, 4));

    Next();
    SetCvar("r_reliefMapping", "1");
    DebugMessages();
    // The cvar still asks for relief mapping, so it is the blend of this stage that turns it off.
    sh = Define("{\ndiffuseMap d\nheightMap n\nblendfunc add\n}");
    EXPECT_FALSE(Stage(sh, 0).enableReliefMapping);
    EXPECT_TRUE(log.Has("Workaround: disabling relief mapping for stage 0 in shader 'm' because of alpha mask"));

    Next();
    DebugMessages();
    SetCvar("cg_shadows", "2");
    sh = Define("noShadows\n{\nmap c\nalphaFunc GE128\n}");
    EXPECT_FALSE(sh->noShadows) << "alpha-tested shadows are cast with shadow maps";
}

// A plain opaque material can use the default material's depth record. Other culling or an alpha
// test needs a record of its own, and 2D, offset, blended or depth-equal materials get none.
TEST_F(MaterialFinish, DepthPrePass) {
    const struct {
        const char* body;
        int type;
        bool hasDepth;
        bool sharesDefault;
    } cases[] = {
        {"{\nmap c\n}", SHADER_3D_STATIC, true, true},
        {"cull none\n{\nmap c\n}", SHADER_3D_STATIC, true, false},
        {"{\nmap c\nalphaFunc GE128\n}", SHADER_3D_DYNAMIC, true, false},
        {"{\nmap c\n}", SHADER_2D, false, false},
        {"polygonOffset\n{\nmap c\n}", SHADER_3D_STATIC, false, false},
        {"{\nmap c\ndepthfunc equal\n}", SHADER_3D_STATIC, false, false},
        {"{\nmap c\nblendfunc add\n}", SHADER_3D_STATIC, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        shader_t* sh = Define(c.body, c.type);
        ASSERT_FALSE(sh->defaultShader);
        EXPECT_EQ(c.hasDepth, sh->depthShader != nullptr);
        if (c.sharesDefault) EXPECT_EQ(trShaders.defaultShader->depthShader, sh->depthShader);
        if (c.hasDepth) {
            EXPECT_FALSE(Stage(sh, 0).stateBits & GLS_DEPTHMASK_TRUE) << "the pre-pass writes depth";
            const shader_t* depth = sh->depthShader;
            EXPECT_EQ(SS_DEPTH, depth->sort);
            EXPECT_EQ(1, depth->numStages);
            // Comparing with the full mask requires all of its bits to be set; a mere non-zero
            // test would accept some of them.
            EXPECT_EQ(GLS_COLORMASK_BITS, depth->stages[0]->stateBits & GLS_COLORMASK_BITS);
            if (!c.sharesDefault) {
                EXPECT_EQ(std::string("m$depth"), depth->name);
                bool alpha = (depth->stages[0]->stateBits & GLS_ATEST_BITS) != 0;
                // The alpha test needs the material's own image, so the GE128 row expects "c"; the
                // "cull none" row has nothing to test and expects "_white".
                EXPECT_EQ(alpha ? "c" : "_white", ImageOf(*depth->stages[0]));
            }
        }
        Next();
    }
}

} // namespace
