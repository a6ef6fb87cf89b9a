// Material stages: blending and the depth-write rule, alpha and depth tests,
// colour, alpha and texture-coordinate keywords, texture modifiers, normal
// formats and the image maps of a stage.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/materials/MaterialTestSupport.h"

namespace {

using MaterialTest::FakeImages;
using MaterialTest::MaterialFixture;

// Checks what the material parser makes of stage keywords: a test writes a small script, the
// fixture loads it as a package, and the material found by name is compared field by field, along
// with the log and the image requests. OneStage wraps keyword lines into a material "m", and Next
// resets the renderer so that a table of cases can reuse that name. StartWith checks the file's
// structure, while a stage is parsed at the lookup, so its errors appear there. Cvars must be set
// before the lookup and set again after Next, which restores the old values. The images and log
// members outlive Next, so recorded lookups add up until cleared.
class MaterialStages : public MaterialFixture {
protected:
    // The 2D material "m" with one stage of these lines (2D: no depth pre-pass).
    shader_t* OneStage(const std::string& lines, int type = SHADER_2D) {
        // The fake images ignore the extension and the case of a name, so a script that asks for
        // textures/a.tga finds textures/a. The names must be known before the lookup, or the stage
        // fails for want of an image.
        for (const char* name : {"textures/a", "d", "n", "s", "p", "g", "h", "f1", "f2"}) images.AddFile(name);
        StartWith("m\n{\n{\n" + lines + "\n}\n}\n");
        // This lookup parses the stage. A material that cannot be built comes back with
        // defaultShader set and is still a valid pointer, so a test has to check the flag to tell
        // success from failure.
        return Find("m", type);
    }
    // Ends one case and prepares another inside the same test. TearDown shuts the shaders down and
    // restores the cvars, and SetUp clears the hunk, so shader and stage pointers taken before the
    // call must not be used after it. Ending with SetUp leaves something for gtest's own final
    // TearDown to take down.
    void Next() {
        TearDown();
        SetUp();
    }
};

// The rows show the depth-write rule through the value 0x20000: unblended stages have it, and
// blended ones lose it unless depthwrite is given, before or after blendfunc. So blend with
// depthwrite gives 0x24010, add gives 0x402, and maskDepth on an unblended stage gives 0. GL_ONE
// GL_ZERO counts as unblended, but "blendfunc none" does not.
TEST_F(MaterialStages, BlendingAndDepthWrites) {
    const struct {
        const char* lines;
        uint32_t stateBits;
        // No row has an rgbGen line, so this is the default that the parser derives from the
        // blend. Stages without a blend, and those with add or blend, get CGEN_IDENTITY_LIGHTING;
        // filter and the GL_DST_COLOR source get CGEN_IDENTITY.
        int rgbGen;
    } cases[] = {
        {"map textures/a.tga\nblendfunc add", 0x402, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nblendfunc GL_ONE GL_ZERO", 0x20000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nblendfunc blend\ndepthwrite", 0x24010, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\ndepthwrite\nblendfunc blend", 0x24010, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nblendfunc filter", 0x204, CGEN_IDENTITY},
        {"map textures/a.tga\nblend modulate", 0x204, CGEN_IDENTITY},
        {"map textures/a.tga\nblendfunc none", 0x401, CGEN_IDENTITY},
        {"map textures/a.tga\nblendfunc GL_DST_COLOR, GL_SRC_ALPHA", 0x2004, CGEN_IDENTITY},
        {"map textures/a.tga\nblendfunc GL_SRC_ALPHA_SATURATE GL_ONE", 0x500, CGEN_IDENTITY},
        {"map textures/a.tga\nblendfunc GL_ZERO GL_ONE_MINUS_DST_ALPHA", 0x10001, CGEN_IDENTITY},
        {"map textures/a.tga\nmaskDepth", 0, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\ndepthfunc equal\nwireFrame\nmaskRed\nmaskAlpha", 0x24260000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nmaskColor", 0x1C020000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nmaskColorAlpha", 0x3C020000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nalphaFunc GE128\ndepthFade 8", 0xC20000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nalphaFunc GT0", 0x420000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nalphaFunc LT128", 0x820000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nalphaFunc LTENT", 0x1020000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nalphaFunc GTENT", 0x1420000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nalphaTest 0.25", 0xC20000, CGEN_IDENTITY_LIGHTING},
        {"map textures/a.tga\nalphaFunc GE128\nignoreAlphaTest", 0xC20000, CGEN_IDENTITY_LIGHTING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        shader_t* sh = OneStage(c.lines);
        // A failed ASSERT returns from the whole test, so the remaining rows do not run. It has to
        // come first, because the stage of a default material says nothing about the keywords.
        ASSERT_FALSE(sh->defaultShader) << log.Text();
        EXPECT_EQ(c.stateBits, Stage(sh, 0).stateBits);
        EXPECT_EQ(c.rgbGen, Stage(sh, 0).rgbGen);
        // The material's alphaTest flag must agree with its stage: set when the state holds an
        // alpha test, clear otherwise. The ignoreAlphaTest row expects the test to stay in place.
        EXPECT_EQ((c.stateBits & GLS_ATEST_BITS) != 0, sh->alphaTest);
        Next();
    }
}

// Mistakes that cost a warning but not the material: the bad value is replaced or skipped, and the
// stage is still built.
TEST_F(MaterialStages, BlendWarnings) {
    const struct {
        const char* lines;
        const char* warning;
        // The state after the fallback. With GL_ONE put in for the unknown name, "GL_BOGUS
        // GL_ZERO" becomes GL_ONE GL_ZERO and gives 0x20000, while "GL_ONE GL_BOGUS" becomes
        // GL_ONE GL_ONE and gives 0x402, the same as add. A bad alphaFunc or depthfunc leaves the
        // plain 0x20000.
        uint32_t stateBits;
    } cases[] = {
        {"map textures/a\nblendfunc GL_BOGUS GL_ZERO", "unknown blend mode 'GL_BOGUS' in shader 'm', substituting GL_ONE",
         0x20000},
        {"map textures/a\nblendfunc GL_ONE GL_BOGUS", "unknown blend mode 'GL_BOGUS' in shader 'm', substituting GL_ONE",
         0x402},
        {"map textures/a\nblendfunc GL_ONE", "missing parm for blend in shader 'm'", 0x20002},
        {"map textures/a\nblendfunc", "missing parm for blend in shader 'm'", 0x20000},
        {"map textures/a\nalphaFunc GT1", "invalid alphaFunc name 'GT1' in shader 'm'", 0x20000},
        {"map textures/a\ndepthfunc greater", "unknown depthfunc 'greater' in shader 'm'", 0x20000},
        {"map textures/a\nalphaFunc GE128\ndepthFade 0", "depth fade conflicts with depth mask", 0xC20000},
        {"map textures/a\nblendfunc diffuseMap",
         "deprecated idTech4 blend parameter 'diffuseMap' in shader 'm', better use it in place of 'map' keyword",
         0x20000},
        {"map textures/a\nwobble 1", "unknown shader stage parameter 'wobble' in shader 'm'", 0x20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        shader_t* sh = OneStage(c.lines);
        EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        // This separates these rows from the ones in FailingStagesFailTheMaterial, where a warning
        // goes with a default material.
        ASSERT_FALSE(sh->defaultShader);
        EXPECT_EQ(c.stateBits, Stage(sh, 0).stateBits);
        Next();
    }
}

// The add blend turns depth writes off, which depthFade needs: on a stage that writes depth it is
// reported as a conflict with the depth mask. A distance of zero or less is replaced by 1, so -2
// ends as 1 and the fade stays on.
TEST_F(MaterialStages, DepthFadeWithoutDepthWrites) {
    shader_t* sh = OneStage("map textures/a\nblendfunc add\ndepthFade -2");
    EXPECT_TRUE(log.Has("depthFade parameter <= 0 in 'm'"));
    EXPECT_TRUE(Stage(sh, 0).hasDepthFade);
    EXPECT_EQ(1.0f, Stage(sh, 0).depthFadeValue);
}

// A missing required parameter, an unknown tcMod or an image that is not found spoils the entire
// material, not just its stage. The messages differ by keyword and by how far parsing got: "tcMod
// turb" alone and "tcMod turb 1 2" report different texts.
TEST_F(MaterialStages, FailingStagesFailTheMaterial) {
    const struct {
        const char* lines;
        const char* warning;
    } cases[] = {
        {"map", "'map' missing parameter in shader 'm'"},
        {"map textures/nothere", "R_FindImageFile could not find image 'textures/nothere' in shader 'm'"},
        {"clampmap", "missing parameter for 'clampmap' keyword in shader 'm'"},
        {"clampmap nothere", "R_FindImageFile could not find 'nothere' in shader 'm'"},
        {"animMap", "missing parameter for 'animMap' keyword in shader 'm'"},
        {"animMap 10 f1 nothere", "R_FindImageFile could not find 'nothere' in shader 'm'"},
        {"cubeMap", "missing parameter for 'cubeMap' keyword in shader 'm'"},
        {"cubeMap env/none", "R_FindCubeImage could not find 'env/none' in shader 'm'"},
        {"map textures/a\nalphaFunc", "missing parameter for 'alphaFunc' keyword in shader 'm'"},
        {"map textures/a\ndepthfunc", "missing parameter for 'depthfunc' keyword in shader 'm'"},
        {"map textures/a\ndepthFade", "missing parameter for 'depthFade' keyword in shader 'm'"},
        {"map textures/a\ntcMod turb", "missing tcMod turb parms in shader 'm'"},
        {"map textures/a\ntcMod turb 1 2", "missing tcMod turb in shader 'm'"},
        {"map textures/a\ntcMod scale 1", "missing scale parms in shader 'm'"},
        {"map textures/a\ntcMod scroll", "missing scale scroll parms in shader 'm'"},
        {"map textures/a\ntcMod stretch sin 1", "missing stretch parms in shader 'm'"},
        {"map textures/a\ntcMod transform 1 0 0 1 0", "missing transform parms in shader 'm'"},
        {"map textures/a\ntcMod rotate", "missing tcMod rotate parms in shader 'm'"},
        {"map textures/a\ntcMod wobble", "unknown tcMod 'wobble' in shader 'm'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // The lookup must run before the log is read, since the warning is written while the stage
        // is parsed.
        EXPECT_TRUE(OneStage(c.lines)->defaultShader);
        EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        Next();
    }
    // Two braces are opened and none closed. The file check at start-up reports this, so the
    // message is there without any lookup of the material.
    StartWith("m\n{\n{\nmap textures/a\n");
    EXPECT_TRUE(log.Has("Bad shader file"));
}

TEST_F(MaterialStages, StageWithoutClosingBrace) {
    // Balanced for the file check, but the map text takes the rest of its
    // line, braces too: the stage runs to the end of the file.
    images.AddFile("textures/a");
    StartWith("m\n{\n{\nmap textures/a } }\n");
    // Unlike a file with unbalanced braces, this one passes start-up, and the error comes out when
    // the lookup parses the stage.
    EXPECT_TRUE(Find("m")->defaultShader);
    EXPECT_TRUE(log.Has("no matching '}' found")) << log.Text();
}

// A bundle holds four texture modifiers. The script uses up the four places, and then each
// spelling of a fifth has to hit the limit, in the tcMod form as well as in the keyword forms that
// take expressions.
TEST_F(MaterialStages, TooManyTextureModifiersEndTheLoad) {
    images.AddFile("textures/a");
    const char* fifth[] = {"tcMod scroll 0 1", "scroll time, 0", "scale 1, 1", "rotate time", "shear 1, 1",
                           "centerScale 1, 1", "translate 1, 0"};
    for (const char* line : fifth) {
        SCOPED_TRACE(line);
        StartWith(std::string("m\n{\n{\nmap textures/a\ntcMod scroll 0 1\ntcMod scale 1 1\ntcMod rotate 5\n"
                              "tcMod entityTranslate\n") +
                  line + "\n}\n}\n");
        // Too many modifiers end in a drop, not in a default material. DropMessage has to wrap the
        // lookup, because the modifiers are parsed there and not in StartWith.
        EXPECT_EQ("ERROR: too many tcMod stages in shader 'm'", TestSupport::DropMessage([this] { Find("m"); }));
        // The drop leaves the lookup half done, so the renderer is reset before another script is
        // tried.
        Next();
    }
}

// Two stages with four modifiers each, the most that fit. The modifiers keep the order of the
// script, so texMods[i] is line i after the map.
TEST_F(MaterialStages, TextureModifiers) {
    shader_t* sh = OneStage("map textures/a\ntcMod turb 1 2 3 4\ntcMod stretch square 1 2 3 4\n"
                            "tcMod transform 2 3 4 5 6 7\nscroll time, 0.5 * time");
    const stageBundle_t& bundle = Stage(sh, 0).bundle[0];
    ASSERT_EQ(4, bundle.numTexMods);
    EXPECT_EQ(TMOD_TURBULENT, bundle.texMods[0].type);
    // The frequency is the last of the four numbers after turb, which is why they are all
    // different.
    EXPECT_EQ(4.0f, bundle.texMods[0].wave.frequency);
    EXPECT_EQ(TMOD_STRETCH, bundle.texMods[1].type);
    EXPECT_EQ(GF_SQUARE, bundle.texMods[1].wave.func);
    const float* m = bundle.texMods[2].matrix;
    EXPECT_EQ(TMOD_TRANSFORM, bundle.texMods[2].type);
    // The six numbers of transform fill a 4x4 matrix that is otherwise the identity: 2 and 3 go to
    // elements 0 and 1, 4 and 5 to elements 4 and 5, and the translation 6 and 7 to elements 12
    // and 13.
    const float expected[16] = {2, 3, 0, 0, 4, 5, 0, 0, 0, 0, 1, 0, 6, 7, 0, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(expected[i], m[i]) << i;
    // The keyword scroll takes two expressions and has its own type, while "tcMod scroll" stores
    // two plain numbers in the scroll field.
    EXPECT_EQ(TMOD_SCROLL2, bundle.texMods[3].type);
    EXPECT_TRUE(bundle.texMods[3].sExp.active);
    expressionContext_t ctx;
    ctx.time = 4;
    // The second expression, 0.5 * time, is evaluated with time set to 4 and gives 2. This proves
    // that the text after the comma went to tExp and not to sExp.
    EXPECT_FLOAT_EQ(2, RB_EvalExpression(&bundle.texMods[3].tExp, 0, ctx));

    // The reference bundle points into the first material and is dead from here on; the second
    // half takes its own reference, b2.
    Next();
    sh = OneStage("map textures/a\ntcMod scale 2 3\ntcMod scroll 0.5 1\ntcMod rotate 90\nrotate time * 2");
    const stageBundle_t& b2 = Stage(sh, 0).bundle[0];
    ASSERT_EQ(4, b2.numTexMods);
    EXPECT_EQ(3.0f, b2.texMods[0].scale[1]);
    EXPECT_EQ(0.5f, b2.texMods[1].scroll[0]);
    EXPECT_EQ(90.0f, b2.texMods[2].rotateSpeed);
    // "tcMod rotate 90" keeps a number in rotateSpeed, while "rotate time * 2" keeps an expression
    // in rExp, and the type tells the two apart.
    EXPECT_EQ(TMOD_ROTATE2, b2.texMods[3].type);
    EXPECT_TRUE(b2.texMods[3].rExp.active);
}

// Every row adds its lines to a stage with a plain map and checks the fields they set. Some rows
// pin interplay between keywords: rgbGen vertex also sets alphaGen to vertex unless an alphaGen
// line came before it, exactVertex leaves alphaGen at 0, and a later texGen lightmap replaces
// tcGen environment.
TEST_F(MaterialStages, ColourAlphaAndCoordinates) {
    const struct {
        const char* lines;
        // A plain function pointer is enough here, because a lambda without captures converts to
        // one.
        bool (*check)(const shaderStage_t&);
    } cases[] = {
        {"rgbGen vertex", [](const shaderStage_t& s) { return s.rgbGen == CGEN_VERTEX && s.alphaGen == AGEN_VERTEX; }},
        {"alphaGen entity\nrgbGen vertex",
         [](const shaderStage_t& s) { return s.rgbGen == CGEN_VERTEX && s.alphaGen == AGEN_ENTITY; }},
        {"rgbGen exactVertex", [](const shaderStage_t& s) { return s.rgbGen == CGEN_VERTEX && s.alphaGen == 0; }},
        {"rgbGen lightingDiffuse",
         [](const shaderStage_t& s) { return s.rgbGen == CGEN_IDENTITY_LIGHTING && s.type == ST_DIFFUSEMAP; }},
        {"rgbGen wave triangle 0 1 0 2",
         [](const shaderStage_t& s) { return s.rgbGen == CGEN_WAVEFORM && s.rgbWave.func == GF_TRIANGLE; }},
        {"rgbGen const ( 1 0.5 0 )",
         [](const shaderStage_t& s) {
             // Constant colours are stored as bytes and cut off, not rounded: 0.5 * 255 is 127.5
             // and becomes 127.
             return s.rgbGen == CGEN_CONST && s.constantColor[0] == 255 && s.constantColor[1] == 127 &&
                    s.constantColor[2] == 0;
         }},
        {"rgbGen const ( 10 -3 1e30 )",
         [](const shaderStage_t& s) {
             // Values outside 0 to 1 are held to that range: 10 gives 255, -3 gives 0 and 1e30
             // gives 255. The limit has to be applied before the conversion, since turning so
             // large a float into an integer is undefined in C++.
             return s.constantColor[0] == 255 && s.constantColor[1] == 0 && s.constantColor[2] == 255;
         }},
        {"alphaGen const 0.5", [](const shaderStage_t& s) { return s.alphaGen == AGEN_CONST && s.constantColor[3] == 127; }},
        {"alphaGen portal 256", [](const shaderStage_t& s) { return s.alphaGen == AGEN_CONST && s.constantColor[3] == 0; }},
        {"alphaGen oneMinusVertex", [](const shaderStage_t& s) { return s.alphaGen == AGEN_ONE_MINUS_VERTEX; }},
        {"colored", [](const shaderStage_t& s) { return s.rgbGen == CGEN_ENTITY && s.alphaGen == AGEN_ENTITY; }},
        {"inverseVertexColor",
         [](const shaderStage_t& s) { return s.rgbGen == CGEN_ONE_MINUS_VERTEX && s.alphaGen == AGEN_ONE_MINUS_VERTEX; }},
        {"rgb 0.5", [](const shaderStage_t& s) { return s.rgbGen == CGEN_CUSTOM_RGB && s.rgbExp.active; }},
        {"red 1\nblue parm2",
         [](const shaderStage_t& s) { return s.rgbGen == CGEN_CUSTOM_RGBs && s.redExp.active && s.blueExp.active; }},
        {"color 1, 0.5, 0.25, 1",
         [](const shaderStage_t& s) {
             // Color splits its list into one expression per channel, the third for blue and the
             // fourth for alpha. Comparing with == is fine here, since 0.25 and 1 are exact as
             // floats.
             return s.rgbGen == CGEN_CUSTOM_RGBs && s.alphaGen == AGEN_CUSTOM &&
                    RB_EvalExpression(&s.blueExp, 0) == 0.25f && RB_EvalExpression(&s.alphaExp, 0) == 1;
         }},
        {"alpha 0.5 * 2", [](const shaderStage_t& s) { return s.alphaGen == AGEN_CUSTOM && s.alphaExp.numOps == 3; }},
        {"if parm0 > 0.5", [](const shaderStage_t& s) { return s.ifExp.active && s.ifExp.numOps == 3; }},
        {"tcGen environment", [](const shaderStage_t& s) { return s.tcGenEnvironment && !s.tcGenLightmap; }},
        {"tcGen environment\ntexGen lightmap", [](const shaderStage_t& s) { return !s.tcGenEnvironment && s.tcGenLightmap; }},
        {"tcGen skybox", [](const shaderStage_t& s) { return s.type == ST_SKYBOXMAP; }},
        {"fog off", [](const shaderStage_t& s) { return s.noFog; }},
        {"fog on", [](const shaderStage_t& s) { return !s.noFog; }},
        {"nearest", [](const shaderStage_t& s) { return s.hasFilterType && s.filterType == FILTER_NEAREST; }},
        {"linear", [](const shaderStage_t& s) { return s.filterType == FILTER_LINEAR && s.noPicMip; }},
        {"highQuality", [](const shaderStage_t& s) { return s.highQuality && s.noPicMip; }},
        {"tclamp",
         [](const shaderStage_t& s) { return s.hasWrapType && s.wrapType.s == WRAP_REPEAT && s.wrapType.t == WRAP_CLAMP; }},
        {"sedgeClamp", [](const shaderStage_t& s) { return s.wrapType.s == WRAP_EDGE_CLAMP && s.wrapType.t == WRAP_REPEAT; }},
        {"alphaZeroClamp", [](const shaderStage_t& s) { return s.wrapType == wrapType_t(WRAP_ALPHA_ZERO_CLAMP); }},
        {"specularExponentMin 2\nfresnelBias time\nwrapAroundLighting 0.5",
         [](const shaderStage_t& s) {
             return s.specularExponentMinExp.active && s.fresnelBiasExp.active && s.wrapAroundLightingExp.active;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // The map line is needed because a colour stage without an image is dropped, and there
        // would be no stage 0 to check.
        shader_t* sh = OneStage(std::string("map textures/a\n") + c.lines);
        ASSERT_FALSE(sh->defaultShader) << log.Text();
        // A failing predicate reports no more than "false", so the trace with the row's script
        // lines is what identifies it.
        EXPECT_TRUE(c.check(Stage(sh, 0)));
        Next();
    }
}

// The stage keyword names the kind of a stage whose image is given by map. An unknown word leaves
// a colour map and a warning, and the material survives.
TEST_F(MaterialStages, StageKinds) {
    const struct {
        const char* word;
        int type;
        bool normalFormat;
        const char* warning;
    } cases[] = {
        {"diffuseMap", ST_DIFFUSEMAP, false, "deprecated Dravo stage parameter 'diffuseMap' in shader 'm'"},
        {"bumpMap", ST_NORMALMAP, true, "better use 'normalMap' keyword in place of 'map' keyword"},
        {"refractionMap", ST_REFRACTIONMAP, false, nullptr},
        {"screenMap", ST_SCREENMAP, false, nullptr},
        {"heathazeMap", ST_HEATHAZEMAP, true, nullptr},
        {"attenuationMapXY", ST_ATTENUATIONMAP_XY, false, nullptr},
        {"bogus", ST_COLORMAP, false, "unknown stage parameter 'bogus' in shader 'm'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        shader_t* sh = OneStage(std::string("stage ") + c.word + "\nmap textures/a");
        if (c.warning) EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        if (c.type == ST_HEATHAZEMAP) {
            // Finishing moves a heat-haze map into bundle 1.
            EXPECT_EQ("textures/a", ImageOf(Stage(sh, 0), 1));
            // The image must have been requested as a normal map, so the kind of the stage has to
            // be known when the image is loaded.
            EXPECT_EQ(IMG_NORMALMAP, FakeImages::Get(Stage(sh, 0).bundle[1].image[0])->params.bits & IMG_NORMALMAP);
        }
        // Rows for diffuse and normal maps do not have their final type compared; they are checked
        // by their warning and their normal format.
        if (c.type != ST_DIFFUSEMAP && c.type != ST_NORMALMAP) EXPECT_EQ(c.type, Stage(sh, 0).type);
        // The default normal format is X -Y Z, so -1 in the second channel shows that a format was
        // set. Stages that hold no normals must not have it.
        EXPECT_EQ(c.normalFormat, Stage(sh, 0).normalFormat[1] == -1.0f);
        Next();
    }
}

TEST_F(MaterialStages, NormalFormatAndScale) {
    // In a stage with a normal map; finishing folds the format's signs into
    // the scale, except for the third channel without a height map.
    const struct {
        const char* lines;
        float format[3];
        // The scale after finishing. "normalScale 2 2" with the default format 1, -1, 1 gives 2 *
        // 1 and 2 * -1, hence 2, -2, 1. For "normalFormat -x y -z" the first sign is folded in,
        // while the third scale stays 1. A normalScale with too few numbers is dropped entirely,
        // so "normalScale 2" leaves 1, -1, 1.
        float scale[3];
        const char* warning;
    } cases[] = {
        {"normalFormat X -Y Z", {1, -1, 1}, {1, -1, 1}, nullptr},
        {"normalFormat -x y -z", {-1, 1, -1}, {-1, 1, 1}, nullptr},
        {"normalFormat X W Z", {1, -1, 1}, {1, -1, 1}, "unknown normalFormat parm in shader 'm': 'W'"},
        {"normalFormat X Y", {1, -1, 1}, {1, -1, 1}, "missing normalFormat parm in shader 'm'"},
        {"normalScale 2 2", {1, -1, 1}, {2, -2, 1}, nullptr},
        {"normalScale -1 1 1", {1, -1, 1}, {-1, -1, 1}, "not recommended negative normalScale parm in shader 'm'"},
        {"normalScale 2", {1, -1, 1}, {1, -1, 1}, "missing normalScale parm in shader 'm'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        shader_t* sh = OneStage(std::string("diffuseMap d\nnormalMap n\n") + c.lines);
        const shaderStage_t& s = Stage(sh, 0);
        EXPECT_TRUE(s.hasNormalFormat);
        EXPECT_TRUE(s.hasNormalMap);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(c.format[i], s.normalFormat[i]) << i;
            EXPECT_EQ(c.scale[i], s.normalScale[i]) << i;
        }
        if (c.warning) EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        Next();
    }
}

TEST_F(MaterialStages, ImageMaps) {
    images.AddFile("textures/a");
    images.AddCube("env/c");
    // One file holds five materials, and nothing resets the renderer in between, so the stages
    // found below stay valid to the end of the test. Keywords outside the inner braces, such as
    // nopicmip, clamp and imageMaxDimension, apply to the images of the material's stages.
    StartWith("clamped\n{\nnopicmip\n{\nnearest\nclampmap textures/a\n}\n}\n"
              "cube\n{\n{\ncubeMap env/c\n}\n}\n"
              "white\n{\n{\nmap $whiteimage\n}\n{\nmap *black\nblendfunc add\n}\n{\nmap $FLAT\nblendfunc add\n}\n}\n"
              "light\n{\n{\nmap $lightmap\n}\n}\n"
              "params\n{\nimageMaxDimension 256\nclamp\n{\nmap textures/a\nalphaFunc GE128\nhighQuality\n}\n}\n");

    const shaderStage_t& clamped = Stage(Find("clamped", SHADER_2D), 0);
    const MaterialTest::FakeImage* a = FakeImages::Get(clamped.bundle[0].image[0]);
    ASSERT_NE(nullptr, a);
    // An exact comparison: nopicmip must be passed on and nothing else added.
    EXPECT_EQ(IMG_NOPICMIP, a->params.bits);
    EXPECT_EQ(FILTER_NEAREST, a->params.filterType);
    EXPECT_EQ(wrapType_t(WRAP_CLAMP), a->params.wrapType);

    const shaderStage_t& cube = Stage(Find("cube", SHADER_2D), 0);
    ASSERT_NE(nullptr, cube.bundle[0].image[0]);
    EXPECT_TRUE(FakeImages::Get(cube.bundle[0].image[0])->cube);
    // No wrap keyword is given, so edge clamping is the default for a cube map, whereas ordinary
    // maps repeat.
    EXPECT_EQ(wrapType_t(WRAP_EDGE_CLAMP), FakeImages::Get(cube.bundle[0].image[0])->params.wrapType);

    shader_t* white = Find("white", SHADER_2D);
    ASSERT_EQ(3, white->numStages);
    // Built-in images can be written with $, * or _ in front and in either case; they come from
    // the built-in table, not from an image file.
    EXPECT_EQ("_white", ImageOf(Stage(white, 0)));
    EXPECT_EQ("_black", ImageOf(Stage(white, 1)));
    EXPECT_EQ("_flat", ImageOf(Stage(white, 2)));

    shader_t* light = Find("light", SHADER_2D);
    ASSERT_EQ(1, light->numStages);
    EXPECT_EQ(ST_LIGHTMAP, Stage(light, 0).type);
    // A lightmap stage keeps its place without an image of its own, unlike a colour map, which is
    // dropped when it has none.
    EXPECT_EQ(nullptr, Stage(light, 0).bundle[0].image[0]);

    const MaterialTest::FakeImage* p = FakeImages::Get(Stage(Find("params", SHADER_2D), 0).bundle[0].image[0]);
    ASSERT_NE(nullptr, p);
    // The two bits come from two lines of the stage: highQuality turns picmip off, and alphaFunc
    // marks the image as used with an alpha test.
    EXPECT_EQ(IMG_NOPICMIP | IMG_ALPHATEST_STAGE, p->params.bits);
    EXPECT_EQ(wrapType_t(WRAP_CLAMP), p->params.wrapType);
    EXPECT_EQ(256, p->params.maxDimension);
}

TEST_F(MaterialStages, AnimatedMapKeepsTwentyFourFrames) {
    std::string names;
    for (int i = 0; i < 30; i++) {
        // All thirty files exist, so the frames that go missing are lost to the limit and not to a
        // failed lookup.
        images.AddFile("f" + std::to_string(i));
        names += " f" + std::to_string(i);
    }
    StartWith("m\n{\n{\nanimMap 10" + names + "\n}\n}\n");
    const shaderStage_t& s = Stage(Find("m", SHADER_2D), 0);
    EXPECT_EQ(24, s.bundle[0].numImages);
    EXPECT_EQ(10.0f, s.bundle[0].imageAnimationSpeed);
    // Frames are kept in script order from f0 on, so the last of the 24 is f23, and f24 to f29 are
    // left out without failing the material.
    EXPECT_EQ("f23", ImageOf(s, 0, 23));
    EXPECT_EQ(wrapType_t(WRAP_REPEAT), FakeImages::Get(s.bundle[0].image[5])->params.wrapType);
}

// With r_dpMaterial on, a stage that names just a colour image picks up companion images by
// suffix, and the result is a collapsed lighting stage.
TEST_F(MaterialStages, DarkPlacesExtraMaps) {
    SetCvar("r_dpMaterial", "on");
    images.AddFile("textures/wall");
    // The alpha bit of the normal map is what makes the stage treat it as carrying a height map,
    // as checked at the end through isHeightMapInNormalMap.
    images.AddFile("textures/wall_norm", IMG_NORMALMAP | IMG_HASALPHA);
    images.AddFile("textures/wall_gloss");
    StartWith("wall\n{\n{\nmap textures/wall.tga\n}\n}\n"
              "plain\n{\n{\nmap $whiteimage\n}\n{\nmap _white\nblendfunc add\n}\n}\n");
    const shaderStage_t& s = Stage(Find("wall", SHADER_2D), 0);
    EXPECT_TRUE(s.dpMaterial);
    EXPECT_EQ(ST_COLLAPSE_lighting_PHONG, s.type);
    EXPECT_EQ(COLLAPSE_lighting_PHONG, s.collapseType);
    EXPECT_EQ("textures/wall.tga", ImageOf(s, 0));
    // The suffix is added to the name without its extension, although the colour image was
    // requested with .tga.
    EXPECT_EQ("textures/wall_norm", ImageOf(s, 1));
    EXPECT_EQ("textures/wall_gloss", ImageOf(s, 3));
    // No glow image exists for the wall, so that bundle falls back to black, which adds nothing.
    EXPECT_EQ("_black", ImageOf(s, 4));
    // Normal maps found this way have no flipped channel, in contrast to the default X -Y Z of a
    // normalMap line.
    for (int i = 0; i < 3; i++) EXPECT_EQ(1.0f, s.normalFormat[i]);
    EXPECT_TRUE(s.isHeightMapInNormalMap);

    // The wall material has asked for its companions, so the record is emptied first. Built-in
    // images have no companions, and the plain material must not ask for any.
    images.existsQueries.clear();
    Find("plain", SHADER_2D);
    EXPECT_TRUE(images.existsQueries.empty());
}

// The cvars are set before OneStage because they decide what is loaded during parsing. Although
// specular mapping is off, the stage still collapses to the Phong type, with black in place of the
// specular map.
TEST_F(MaterialStages, FeatureSwitchesAndQuality) {
    SetCvar("r_specularMapping", "0");
    SetCvar("r_highQualityNormalMapping", "1");
    shader_t* sh = OneStage("diffuseMap d\nnormalMap n\nspecularMap s");
    const shaderStage_t& s = Stage(sh, 0);
    EXPECT_EQ(ST_COLLAPSE_lighting_PHONG, s.type);
    EXPECT_EQ("d", ImageOf(s, 0));
    EXPECT_EQ("n", ImageOf(s, 1));
    EXPECT_EQ("_black", ImageOf(s, 3)) << "the specular map is not loaded";
    for (const std::string& name : images.lookups) EXPECT_NE("s", name);
    const MaterialTest::FakeImage* n = FakeImages::Get(s.bundle[1].image[0]);
    EXPECT_EQ(FILTER_LINEAR, n->params.filterType);
    EXPECT_EQ(IMG_NOPICMIP | IMG_NORMALMAP, n->params.bits);
}

// Several map keywords in one stage make one collapsed stage with a fixed bundle for each: 0
// diffuse, 1 normal, 2 height, 3 specular or physical, and 4 glow.
TEST_F(MaterialStages, CollapsedStageKeywords) {
    shader_t* sh = OneStage("diffuseMap d\nnormalMap n\nspecularMap s");
    const shaderStage_t& s = Stage(sh, 0);
    EXPECT_EQ(ST_COLLAPSE_lighting_PHONG, s.type);
    EXPECT_EQ(COLLAPSE_lighting_PHONG, s.collapseType);
    EXPECT_EQ("d", ImageOf(s, 0));
    EXPECT_EQ("n", ImageOf(s, 1));
    EXPECT_EQ("s", ImageOf(s, 3));
    EXPECT_TRUE(s.enableSpecularMapping);
    EXPECT_TRUE(s.implicitLightmap);

    Next();
    sh = OneStage("diffuseMap d\nphysicalMap p\nspecularMap s");
    EXPECT_TRUE(log.Has("Supposedly you shouldn't have a specularMap after a physicalMap (in shader 'm')?"));
    // Both maps use bundle 3, so the later specularMap is refused with a warning and the physical
    // map stays.
    EXPECT_EQ("p", ImageOf(Stage(sh, 0), 3));
    EXPECT_EQ(ST_COLLAPSE_lighting_PBR, Stage(sh, 0).type);

    Next();
    sh = OneStage("diffuseMap d\nnormalHeightMap n\nheightMap h\nglowMap g\nclampmap d");
    EXPECT_TRUE(log.Has("keyword 'clampmap' cannot be used in collapsed shader 'm'"));
    // The misplaced clampmap costs a warning and nothing more. With no specularMap line, the stage
    // collapses to the PBR type even though no physical map is named.
    EXPECT_EQ(ST_COLLAPSE_lighting_PBR, Stage(sh, 0).type);
    EXPECT_EQ("", ImageOf(Stage(sh, 0), 2)) << "no height maps while relief mapping is off";
    // This follows from the normalHeightMap keyword and holds even while relief mapping is off.
    EXPECT_TRUE(Stage(sh, 0).isHeightMapInNormalMap);
    EXPECT_EQ("g", ImageOf(Stage(sh, 0), 4));
}

} // namespace

namespace {

TEST_F(MaterialStages, CompatibilityAndLightingCvars) {
    SetCvar("r_dpBlend", "on");
    shader_t* sh = OneStage("map textures/a\nalphaFunc GT0");
    EXPECT_EQ(GLS_ATEST_GE_128, Stage(sh, 0).stateBits & GLS_ATEST_BITS);
    EXPECT_TRUE(log.Has("alphaFunc 'GT0' will be replaced by 'GE128' in shader 'm'"));

    // Next also puts r_dpBlend back, so the following part sees r_dpMaterial by itself: GT0 is
    // kept, and the log says so.
    Next();
    SetCvar("r_dpMaterial", "on");
    sh = OneStage("map textures/a\nalphaFunc GT0");
    EXPECT_EQ(GLS_ATEST_GT_0, Stage(sh, 0).stateBits & GLS_ATEST_BITS);
    EXPECT_TRUE(log.Has("alphaFunc 'GT0' will not be replaced by 'GE128' in shader 'm'"));

    // With vertex lighting a lightmap-coordinate stage loads no image.
    Next();
    SetCvar("r_vertexLighting", "1");
    // Lookups survive Next, and the stages above have requested textures/a, so the count would not
    // be zero without this.
    images.lookups.clear();
    sh = OneStage("map textures/a\ntcGen lightmap\nblendfunc filter");
    EXPECT_EQ(0, std::count(images.lookups.begin(), images.lookups.end(), "textures/a"));
    EXPECT_EQ(0, sh->numStages) << "a colour map without an image is dropped";

    Next();
    SetCvar("r_printShaders", "1");
    OneStage("map textures/a");
    EXPECT_TRUE(log.Has("loading explicit shader 'm'"));
}

TEST_F(MaterialStages, DarkPlacesReflectCube) {
    SetCvar("r_dpMaterial", "on");
    SetCvar("r_reflectionMapping", "1");
    images.AddFile("textures/a");
    images.AddCube("env/r");
    StartWith("m\n{\ndpreflectcube env/r\n{\nmap textures/a\n}\n}\n");
    shader_t* sh = Find("m", SHADER_2D);
    // The script has one stage; dpreflectcube, written at the level of the material, adds another,
    // which comes out in front as stage 0.
    ASSERT_EQ(2, sh->numStages);
    EXPECT_EQ(ST_REFLECTIONMAP, Stage(sh, 0).type);
    EXPECT_EQ(GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE, Stage(sh, 0).stateBits);
    EXPECT_TRUE(MaterialTest::FakeImages::Get(Stage(sh, 0).bundle[0].image[0])->cube);
    // The reflection stage is produced by the parser itself, so it must not raise warnings about
    // old keywords.
    EXPECT_FALSE(log.Has("deprecated"));
}

} // namespace
