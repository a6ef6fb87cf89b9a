// Material keywords outside stages: what each sets on the record, the
// warnings of malformed ones, deformations, sky, sun, "when" and the
// definitions that fail.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/materials/MaterialTestSupport.h"

namespace {

using MaterialTest::MaterialFixture;

// Each test writes a script, starts the materials from it and looks a material up, which parses
// it; the test then reads the record, the renderer's shared sky and sun values, or the logged
// warnings. Define wraps keyword lines in a material that also has a drawing stage, so that a
// keyword alone does not leave it empty and failed. Tests about failures, limits, implicit maps or
// alternatives write the whole script themselves. Loops tear the fixture down and set it up after
// each case, so a case does not build on the one before.
class MaterialKeywords : public MaterialFixture {
protected:
    // The material "m" defined by these lines and a stage that draws.
    shader_t* Define(const std::string& lines, int type = SHADER_3D_STATIC) {
        images.AddFile("img");
        // The stage follows the keyword lines, so a keyword that reads too far, or leaves words
        // behind, would disturb it and show up as a failed material or a wrong stage count. The
        // line break before the brace ends the last keyword's line.
        StartWith("m\n{\n" + lines + "\n{\nmap img\n}\n}\n");
        return Find("m", type);
    }
};

// Several rows pin defaults and side effects: "nomipmaps" does all that "nopicmip" does and also
// sets the filter, "portal" without a number takes a range of 256, and DECAL_MACRO acts as a
// polygon offset of 1. Flags of several surfaceparm lines add up, and an unknown one sets no flag
// and does not fail the material.
TEST_F(MaterialKeywords, FlagsAndValues) {
    const struct {
        const char* lines;
        // These are plain function pointers, so a lambda in the table cannot capture anything: a
        // check has only the finished record to go by.
        bool (*check)(const shader_t*);
    } cases[] = {
        {"noShadows", [](const shader_t* s) { return s->noShadows; }},
        {"translucent", [](const shader_t* s) { return s->translucent && s->sort == SS_DECAL; }},
        {"forceOpaque", [](const shader_t* s) { return s->forceOpaque && s->sort == SS_OPAQUE; }},
        {"entityMergable", [](const shader_t* s) { return s->entityMergable; }},
        {"noFog", [](const shader_t* s) { return s->noFog; }},
        {"nomipmaps", [](const shader_t* s) { return s->noPicMip && s->filterType == FILTER_LINEAR; }},
        {"nopicmip", [](const shader_t* s) { return s->noPicMip && s->filterType == FILTER_DEFAULT; }},
        {"imageMinDimension 32\nimageMaxDimension 512",
         [](const shader_t* s) { return s->imageMinDimension == 32 && s->imageMaxDimension == 512; }},
        {"polygonOffset 3", [](const shader_t* s) { return s->polygonOffset && s->polygonOffsetValue == 3; }},
        {"polygonOffset", [](const shader_t* s) { return s->polygonOffset && s->sort == SS_DECAL; }},
        {"DECAL_MACRO", [](const shader_t* s) { return s->polygonOffsetValue == 1 && s->sort == SS_DECAL; }},
        {"portal", [](const shader_t* s) { return s->isPortal && s->portalRange == 256 && s->sort == SS_PORTAL; }},
        {"portal 64", [](const shader_t* s) { return s->portalRange == 64; }},
        {"mirror", [](const shader_t* s) { return s->isPortal && s->sort == SS_PORTAL; }},
        {"cull twoSided", [](const shader_t* s) { return s->cullType == CT_TWO_SIDED; }},
        {"cull none", [](const shader_t* s) { return s->cullType == CT_TWO_SIDED; }},
        {"cull backsided", [](const shader_t* s) { return s->cullType == CT_BACK_SIDED; }},
        {"twoSided", [](const shader_t* s) { return s->cullType == CT_TWO_SIDED; }},
        {"backSided", [](const shader_t* s) { return s->cullType == CT_BACK_SIDED; }},
        {"sort 7.5", [](const shader_t* s) { return s->sort == 7.5f; }},
        {"sort seeThrough", [](const shader_t* s) { return s->sort == SS_SEE_THROUGH; }},
        {"sort additive", [](const shader_t* s) { return s->sort == SS_BLEND1; }},
        {"sort NEAREST", [](const shader_t* s) { return s->sort == SS_NEAREST; }},
        {"surfaceparm nodraw\nsurfaceparm water\nsurfaceparm metal",
         [](const shader_t* s) { return s->surfaceFlags == (0x80 | 0x1000) && s->contentFlags == 0x20; }},
        {"nolightmap\ntrans", [](const shader_t* s) { return s->surfaceFlags == 0x400 && s->contentFlags == 0x20000000; }},
        {"surfaceparm bogus", [](const shader_t* s) { return s->surfaceFlags == 0 && s->contentFlags == 0; }},
        {"clamp", [](const shader_t* s) { return s->wrapType == wrapType_t(WRAP_CLAMP); }},
        {"tzeroClamp", [](const shader_t* s) { return s->wrapType.s == WRAP_REPEAT && s->wrapType.t == WRAP_ZERO_CLAMP; }},
        {"qer_editorimage x.tga whatever\nq3map_lightimage y\ndescription \"d\" z\nforceSolid\nnoFragment",
         [](const shader_t* s) { return !s->defaultShader && s->numStages == 1; }},
        {"fogParms ( 0.5 0.25 1 ) 300 extra",
         [](const shader_t* s) {
             // The row ends in a surplus word, so this also shows that the rest of the line is
             // skipped after the depth value.
             return s->fogParms.color[1] == 0.25f && s->fogParms.depthForOpaque == 300 && s->sort == SS_FOG;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        shader_t* sh = Define(c.lines);
        EXPECT_FALSE(sh->defaultShader) << log.Text();
        EXPECT_TRUE(c.check(sh));
        TearDown();
        SetUp();
    }
}

// Many rows stop before a parameter. The next word in the script is then the stage's opening brace
// on the following line, so a keyword must look for its parameters on its own line only: if "cull"
// took the brace as its value, the stage would be lost.
TEST_F(MaterialKeywords, Warnings) {
    const struct {
        const char* lines;
        const char* warning;
    } cases[] = {
        {"cull front", "invalid cull parm 'front' in shader 'm'"},
        {"cull", "missing cull parms in shader 'm'"},
        {"sort", "missing sort parameter in shader 'm'"},
        {"parallax", "deprecated keyword 'parallax' in shader 'm', this was a workaround"},
        {"dpthing 1", "disabled DarkPlaces shader parameter 'dpthing' in 'm'"},
        {"wibble 1 2", "unknown general shader parameter 'wibble' in 'm'"},
        {"sunshader", "missing shader name for 'sunshader'"},
        {"fogParms ( 1 1 1 )", "missing parm for 'fogParms' keyword in shader 'm'"},
        {"q3map_sun 1 1", "missing parm for 'q3map_sun' keyword in shader 'm'"},
        {"deformVertexes", "missing deform parm in shader 'm'"},
        {"deformVertexes wave 0 sin 0 1 0 1", "illegal div value of 0 in deformVertexes command for shader 'm'"},
        {"deformVertexes wave 10 bogus 0 1 0 1", "invalid genfunc name 'bogus' in shader 'm'"},
        {"deformVertexes wave 10 sin 0", "missing waveform parm in shader 'm'"},
        {"deformVertexes bulge 1 2", "missing deformVertexes bulge parm in shader 'm'"},
        {"deformVertexes move 1 2", "missing deformVertexes parm in shader 'm'"},
        {"deformVertexes flare", "missing deformVertexes flare parm in shader 'm'"},
        {"deformVertexes twist 1", "unknown deformVertexes subtype 'twist' found in shader 'm'"},
        {"skyparms", "'skyParms' missing parameter in shader 'm'"},
        {"when damaged x", "unknown parameter 'damaged' for 'when' in 'm'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        shader_t* sh = Define(c.lines);
        EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        // The one stage is the one Define adds behind the bad line.
        EXPECT_EQ(1, sh->numStages) << "the parse goes on after the warning";
        TearDown();
        SetUp();
    }
}

// A missing or misplaced parenthesis in fogParms fails the whole material, unlike a missing depth
// value, which only warns. The second row closes the parenthesis after two of the three colour
// values. The last row has no bad keyword and expects no warning: it fails because it has nothing
// to draw.
TEST_F(MaterialKeywords, FailedDefinitionsAreDefaultMaterials) {
    const struct {
        const char* text;
        const char* warning;
    } cases[] = {
        {"m\n{\nfogParms 1 1 1 ) 5\n}\n", "missing parenthesis in shader 'm'"},
        {"m\n{\nfogParms ( 1 1 ) 5\n}\n", "missing parenthesis in shader 'm'"},
        {"m\n{\n}\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Define would not do here, since its extra stage would give the empty material something
        // to draw.
        StartWith(c.text);
        EXPECT_TRUE(Find("m")->defaultShader);
        if (c.warning) EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        TearDown();
        SetUp();
    }
    // Nothing to draw is fine for fog volumes.
    StartWith("m\n{\nsurfaceparm fog\n}\n");
    // This body has no stage either; the fog parameter is what makes it acceptable.
    shader_t* fog = Find("m");
    EXPECT_FALSE(fog->defaultShader);
    EXPECT_EQ(SS_FOG, fog->sort);
}

// Fifteen stage blocks are the most a material may have. A sixteenth block fails it, while a map
// line outside braces may still take one more record: "standalone" has 15 blocks and two such
// lines, so the first line fits and the second is left out.
TEST_F(MaterialKeywords, StageLimit) {
    images.AddFile("img");
    std::string blocks;
    // These are blended colour maps, not kinds that merge, so fifteen blocks must also end as
    // fifteen stages.
    for (int i = 0; i < 15; i++) blocks += "{\nmap img\nblendfunc add\n}\n";
    StartWith("fifteen\n{\n" + blocks + "}\nsixteen\n{\n" + blocks + "{\nmap img\n}\n}\n"
              "standalone\n{\n" + blocks + "diffuseMap img\ndiffuseMap img\n}\n");
    EXPECT_FALSE(Find("fifteen")->defaultShader);
    EXPECT_EQ(15, Find("fifteen")->numStages);
    EXPECT_TRUE(Find("sixteen")->defaultShader);
    EXPECT_TRUE(log.Has("too many stages in shader sixteen"));
    // Map lines outside braces may fill the sixteenth record, not a seventeenth.
    shader_t* standalone = Find("standalone");
    // The map line that does not fit is dropped with a warning and the material stays usable,
    // whereas "sixteen" logs the same message and fails.
    EXPECT_FALSE(standalone->defaultShader);
    EXPECT_TRUE(log.Has("too many stages in shader standalone"));
}

// The first script has five deform lines. "autosprite" only sets a mode and takes no slot; wave,
// move and normal fill the three slots, and bulge is refused with the message.
TEST_F(MaterialKeywords, Deformations) {
    shader_t* sh = Define("deformVertexes wave 4 sin 1 2 3 4\ndeform autosprite\ndeformVertexes move 1 2 3 "
                          "square 0 1 0 2\ndeformVertexes normal 0.5 2\ndeformVertexes bulge 1 2 3");
    EXPECT_EQ(1, sh->autoSpriteMode);
    ASSERT_EQ(3, sh->numDeforms);
    EXPECT_TRUE(log.Has("MAX_SHADER_DEFORMS in 'm'"));
    EXPECT_EQ(DEFORM_WAVE, sh->deforms[0].deformation);
    // The spread is the inverse of the div value: 1 / 4 = 0.25.
    EXPECT_FLOAT_EQ(0.25f, sh->deforms[0].deformationSpread);
    EXPECT_EQ(GF_SIN, sh->deforms[0].deformationWave.func);
    // Of the four numbers after the function name the last is the frequency.
    EXPECT_EQ(4.0f, sh->deforms[0].deformationWave.frequency);
    EXPECT_EQ(DEFORM_MOVE, sh->deforms[1].deformation);
    EXPECT_EQ(3.0f, sh->deforms[1].moveVector[2]);
    EXPECT_EQ(GF_SQUARE, sh->deforms[1].deformationWave.func);
    EXPECT_EQ(DEFORM_NORMALS, sh->deforms[2].deformation);
    // "normal" takes two numbers and no function name; the first is the amplitude.
    EXPECT_EQ(0.5f, sh->deforms[2].deformationWave.amplitude);
    // Every stage gets the deform program of the material's deformations.
    EXPECT_EQ(103, Stage(sh, 0).deformIndex);

    TearDown();
    SetUp();
    // All three lines take a slot, though only the first sets a kind. A div of 0 is replaced by a
    // spread of 100 instead of being divided by, "flare" stores its size without a kind, and
    // "rotgrow" lacks values. Code that walks the deforms must therefore cope with DEFORM_NONE
    // among them.
    sh = Define("deformVertexes wave 0 sin 0 1 0 1\ndeformVertexes flare 4\ndeformVertexes rotgrow 1");
    ASSERT_EQ(3, sh->numDeforms);
    EXPECT_EQ(100.0f, sh->deforms[0].deformationSpread);
    EXPECT_EQ(DEFORM_NONE, sh->deforms[1].deformation);
    EXPECT_EQ(4.0f, sh->deforms[1].flareSize);
    EXPECT_EQ(DEFORM_NONE, sh->deforms[2].deformation) << "missing values leave the kind unset";
}

// The parameters are outer box, cloud height and inner box. Here the height is 0, which becomes
// 512, and the inner box cannot be found, which gives a warning and the black cube but leaves the
// material a sky.
TEST_F(MaterialKeywords, SkyParameters) {
    images.AddCube("env/outer");
    shader_t* sh = Define("skyparms env/outer 0 env/missing");
    EXPECT_TRUE(sh->isSky);
    EXPECT_EQ(512.0f, sh->sky.cloudHeight);
    EXPECT_EQ("env/outer", MaterialTest::FakeImages::Name(sh->sky.outerbox));
    EXPECT_EQ(WRAP_EDGE_CLAMP, MaterialTest::FakeImages::Get(sh->sky.outerbox)->params.wrapType.s);
    EXPECT_EQ("_blackCube", MaterialTest::FakeImages::Name(sh->sky.innerbox));
    EXPECT_TRUE(log.Has("could not find cubemap 'env/missing' for inner skybox in shader 'm'"));
    EXPECT_EQ(SS_ENVIRONMENT_FOG, sh->sort);
    EXPECT_EQ(1024.0f, trShaders.skyDistance);
    // The top face's centre looks straight up: both angles are a right angle.
    EXPECT_NEAR(M_PI / 2, trShaders.cloudGridTexCoords[4][4][4][0], 1e-5);
    EXPECT_NEAR(M_PI / 2, trShaders.cloudGridTexCoords[4][4][4][1], 1e-5);
    // The checks above look at one point, the middle of nine by nine on one side. Here all 6 * 9 *
    // 9 = 486 points must be finite, so a bad division or angle at an edge or corner shows up.
    for (int side = 0; side < 6; side++) {
        for (int t = 0; t < 9; t++) {
            for (int s = 0; s < 9; s++) {
                EXPECT_TRUE(std::isfinite(trShaders.cloudGridTexCoords[side][t][s][0]));
                EXPECT_TRUE(std::isfinite(trShaders.cloudGridTexCoords[side][t][s][1]));
            }
        }
    }

    // A "-" stands for no box, so such a sky has a null outer box. The middle row gives no third
    // parameter and names a cube map that was not added, and it ends as no sky.
    const struct {
        const char* lines;
        bool sky;
    } cases[] = {
        {"skyparms - 512 -", true},
        {"skyparms env/sky 0", false},
        {"skyparms - 512 -\nnoFog", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        TearDown();
        SetUp();
        sh = Define(c.lines);
        EXPECT_EQ(c.sky, sh->isSky);
        if (c.sky) EXPECT_EQ(nullptr, sh->sky.outerbox);
        if (c.sky) EXPECT_EQ(sh->noFog ? SS_ENVIRONMENT_NOFOG : SS_ENVIRONMENT_FOG, sh->sort);
    }
}

// Parsing "m" writes the sun into renderer-wide values rather than into the material, so the
// record returned by Define is not needed.
TEST_F(MaterialKeywords, SunSetsTheRendererLight) {
    Define("q3map_sun 3 0 4 2 90 30\nsunshader textures/sun");
    // The colour is brought to length 1 before the intensity is applied: (3, 0, 4) has length 5,
    // giving (0.6, 0, 0.8), and intensity 2 makes it (1.2, 0, 1.6).
    EXPECT_FLOAT_EQ(0.6f * 2, trShaders.sunLight[0]);
    EXPECT_FLOAT_EQ(0.0f, trShaders.sunLight[1]);
    EXPECT_FLOAT_EQ(0.8f * 2, trShaders.sunLight[2]);
    // The two angles are in degrees, 90 around and 30 up: x is cos 90 * cos 30 = 0, y is sin 90 *
    // cos 30 = 0.866 and z is sin 30 = 0.5. Rounding keeps x from being exactly 0, hence the
    // tolerance.
    EXPECT_NEAR(0.0, trShaders.sunDirection[0], 1e-6);
    EXPECT_NEAR(std::cos(M_PI / 6), trShaders.sunDirection[1], 1e-6);
    EXPECT_NEAR(0.5, trShaders.sunDirection[2], 1e-6);
    EXPECT_STREQ("textures/sun", trShaders.sunShaderName);
}

TEST_F(MaterialKeywords, ImplicitMaps) {
    // The image has the material's own name because "-", or no name at all, stands for that name.
    images.AddFile("m");
    images.AddFile("other");
    // The blend and mask keywords make the material two-sided, but an explicit "cull" is kept, as
    // the "cull back" row shows. The first and last rows share their keyword and differ in type
    // alone, which is enough to change the state bits.
    const struct {
        const char* lines;
        int type;
        const char* image;
        uint32_t stateBits;
        int cullType;
    } cases[] = {
        {"implicitMap -", SHADER_3D_STATIC, "m", GLS_DEPTHMASK_TRUE, CT_FRONT_SIDED},
        {"implicitMap", SHADER_3D_STATIC, "m", GLS_DEPTHMASK_TRUE, CT_FRONT_SIDED},
        {"implicitMap other", SHADER_3D_STATIC, "other", GLS_DEPTHMASK_TRUE, CT_FRONT_SIDED},
        {"implicitBlend -", SHADER_3D_DYNAMIC, "m", 0x24010, CT_TWO_SIDED},
        {"implicitMask other", SHADER_3D_STATIC, "other", 0xC20000, CT_TWO_SIDED},
        {"implicitMask other\ncull back", SHADER_3D_STATIC, "other", 0xC20000, CT_BACK_SIDED},
        {"implicitMap -", SHADER_2D, "m", 0x4010, CT_FRONT_SIDED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // The script has no stage block, so the one stage found below must have been made by the
        // keyword. Define would add a second.
        StartWith(std::string("m\n{\n") + c.lines + "\n}\n");
        shader_t* sh = Find("m", c.type);
        EXPECT_FALSE(sh->defaultShader);
        ASSERT_EQ(1, sh->numStages);
        EXPECT_EQ(c.image, ImageOf(Stage(sh, 0)));
        // The depth pre-pass takes over depth writes of opaque world stages.
        uint32_t bits = Stage(sh, 0).stateBits;
        // The table gives the bits as they are without a pre-pass. An opaque world row has lost
        // its depth write to the depth material and gets it back here before the comparison; the
        // 2D row has no depth material and is compared as it is.
        if (sh->depthShader) bits |= GLS_DEPTHMASK_TRUE;
        EXPECT_EQ(c.stateBits, bits);
        EXPECT_EQ(c.cullType, sh->cullType);
        TearDown();
        SetUp();
    }
}

// The token list numbers the states from 1: "healthy" is 1 and "damaged" 2, so index 3 has no
// name. The order of the "when" lines does not matter, as the script gives them the other way
// round.
TEST_F(MaterialKeywords, WhenNamesAlternativeMaterials) {
    images.AddFile("img");
    images.AddFile("textures/x_damaged");
    RE_SetAltShaderTokens("healthy,damaged");
    StartWith("m\n{\nwhen damaged textures/x_damaged\nwhen healthy textures/none\n{\nmap img\n}\n}\n");
    // The tokens have to be in force when Find parses the "when" lines, so they are given again
    // after the start.
    RE_SetAltShaderTokens("healthy,damaged");
    shader_t* sh = Find("m");
    ASSERT_NE(nullptr, sh->altShaders[2].name);
    EXPECT_STREQ("textures/x_damaged", sh->altShaders[2].name);
    // The test has not looked this name up itself: finding "m" has already loaded the alternative.
    // No script defines it, so it is an implicit material made from its image.
    shader_t* damaged = R_FindLoadedShaderByName("textures/x_damaged");
    EXPECT_FALSE(damaged->defaultShader);
    EXPECT_EQ(damaged->index, sh->altShaders[2].index);
    EXPECT_EQ(0, sh->altShaders[1].index) << "a material that failed gives 0";
    EXPECT_EQ(nullptr, sh->altShaders[3].name);
}

// Loading a material loads its alternative, which loads the next, so a long chain, or one that
// runs in a circle, would nest without end if no limit stopped it. Here m0 leads to m1 and so on
// up to m100, which is not defined.
TEST_F(MaterialKeywords, AlternativeChainsAreBounded) {
    images.AddFile("img");
    RE_SetAltShaderTokens("next");
    std::string text;
    for (int i = 0; i < 100; i++)
        text += "m" + std::to_string(i) + "\n{\nwhen next m" + std::to_string(i + 1) + "\n{\nmap img\n}\n}\n";
    StartWith(text);
    RE_SetAltShaderTokens("next");
    shader_t* first = Find("m0");
    EXPECT_FALSE(first->defaultShader);
    // The limit cuts the chain further down: m0 itself is good and its direct alternative has a
    // valid index.
    EXPECT_NE(0, first->altShaders[1].index);
    EXPECT_TRUE(log.Has("alternative shader chain too deep"));
}

// The words are the kind, the scale and an optional bias. "match8 51" gives 1 - 51 / 255 = 0.8,
// and "bias 0.25" is stored negated. An unsupported kind such as "linear" warns but the scale is
// still read, while an invalid one such as "odd" leaves the scale at 0. "none" disables relief
// mapping and still warns that the scale is missing.
TEST_F(MaterialKeywords, DarkPlacesReliefMapping) {
    const struct {
        const char* lines;
        bool disabled;
        float scale, bias;
        const char* warning;
    } cases[] = {
        {"dpoffsetmapping none", true, 0, 0, "missing parm for 'dpoffsetmapping' keyword in shader 'm'"},
        {"dpoffsetmapping default 2 match8 51", false, 2, 0.8f, nullptr},
        {"dpoffsetmapping - 3 bias 0.25", false, 3, -0.25f, nullptr},
        {"dpoffsetmapping linear 1", false, 1, 0, "unsupported parm for 'dpoffsetmapping' keyword in shader 'm'"},
        {"dpoffsetmapping odd 1", false, 0, 0, "invalid parm for 'dpoffsetmapping' keyword in shader 'm'"},
        {"dpoffsetmapping normal 1 match", false, 1, 0, "missing parm for 'dpoffsetmapping' keyword in shader 'm'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // The cvar is set inside the loop because the SetUp of the case before has put it back,
        // and before Define because it is consulted during the parse.
        SetCvar("r_dpMaterial", "on");
        shader_t* sh = Define(c.lines);
        EXPECT_EQ(c.disabled, sh->disableReliefMapping);
        EXPECT_FLOAT_EQ(c.scale, sh->reliefDepthScale);
        EXPECT_FLOAT_EQ(c.bias, sh->reliefOffsetBias);
        if (c.warning) EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        TearDown();
        SetUp();
    }
    // After the last SetUp the cvar has its default again, so the same keyword is now reported as
    // disabled instead of being read.
    Define("dpoffsetmapping none");
    EXPECT_TRUE(log.Has("disabled DarkPlaces shader parameter 'dpoffsetmapping' in 'm'"));
}

} // namespace
