// Material stages: the stage keywords, blending, depth and alpha tests,
// colour and texture-coordinate generation, and the image maps of a stage.
#include "engine/renderer/materials/tr_shader.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Parse.h"
#include "engine/renderer/materials/tr_shader_local.h"

// Factors for X, Y and Z when a material gives no normalFormat: Y is flipped. The companion maps
// found by LoadExtraMaps use 1, 1, 1 instead.
const float defaultNormalFormat[3] = {1.0f, -1.0f, 1.0f};

namespace {

// Reads the next word of the current line. The 0 forbids crossing a line break, so an empty token
// means the line has no more words; the parsers below use that to notice a missing parameter.
const char* Tok(const char** text) { return COM_ParseExt(text, 0); }

// Text that is not a number gives 0, as atof does. An empty token does too, so callers that must
// tell a missing value from 0 test the token first.
float ToFloat(const char* token) { return static_cast<float>(std::atof(token)); }

// A colour channel from a script value; out-of-range values saturate
// instead of wrapping round the byte.
uint8_t ColorByte(float value) {
    float scaled = value * 255.0f;
    // Written as a negated test so that NaN also ends here and gives 0; converting it to int below
    // would be undefined.
    if (!(scaled > 0)) return 0;
    if (scaled >= 255) return 255;
    // The fraction is cut off, not rounded: 0.5 scales to 127.5 and becomes 127.
    return static_cast<uint8_t>(static_cast<int>(scaled));
}

// A stage counts as collapsed once a keyword such as diffuseMap has set its collapse type; it then
// holds several maps in its bundles.
bool IsCollapsed(const shaderStage_t* stage) { return stage->collapseType != COLLAPSE_none; }

// Compares without regard to case. An unknown name gives the bits of GL_ONE, so the blend still
// counts as given and is not mistaken for the 0 that means no blending in StageState.
uint32_t ParseDstBlendName(const char* name) {
    static const struct {
        const char* name;
        uint32_t bits;
    } names[] = {
        {"GL_ONE", GLS_DSTBLEND_ONE},
        {"GL_ZERO", GLS_DSTBLEND_ZERO},
        {"GL_SRC_ALPHA", GLS_DSTBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", GLS_DSTBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", GLS_DSTBLEND_ONE_MINUS_DST_ALPHA},
        {"GL_SRC_COLOR", GLS_DSTBLEND_SRC_COLOR},
        {"GL_ONE_MINUS_SRC_COLOR", GLS_DSTBLEND_ONE_MINUS_SRC_COLOR},
    };
    for (const auto& n : names) {
        if (!Q_stricmp(name, n.name)) return n.bits;
    }
    ShaderWarn("unknown blend mode '%s' in shader '%s', substituting GL_ONE", name, shader.name);
    return GLS_DSTBLEND_ONE;
}

// The source counterpart of ParseDstBlendName. The tables differ as GL's factors do: the colour
// factors here are those of the destination, and GL_SRC_ALPHA_SATURATE exists on this side alone.
uint32_t ParseSrcBlendName(const char* name) {
    static const struct {
        const char* name;
        uint32_t bits;
    } names[] = {
        {"GL_ONE", GLS_SRCBLEND_ONE},
        {"GL_ZERO", GLS_SRCBLEND_ZERO},
        {"GL_DST_COLOR", GLS_SRCBLEND_DST_COLOR},
        {"GL_ONE_MINUS_DST_COLOR", GLS_SRCBLEND_ONE_MINUS_DST_COLOR},
        {"GL_SRC_ALPHA", GLS_SRCBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", GLS_SRCBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", GLS_SRCBLEND_ONE_MINUS_DST_ALPHA},
        {"GL_SRC_ALPHA_SATURATE", GLS_SRCBLEND_ALPHA_SATURATE},
    };
    for (const auto& n : names) {
        if (!Q_stricmp(name, n.name)) return n.bits;
    }
    ShaderWarn("unknown blend mode '%s' in shader '%s', substituting GL_ONE", name, shader.name);
    return GLS_SRCBLEND_ONE;
}

// The state of a stage while its block is read; combined at the stage end.
struct StageState {
    char mapText[1024] = "";
    // Depth writes are on until a blend or maskDepth clears them.
    uint32_t depthMaskBits = GLS_DEPTHMASK_TRUE;
    // Set by depthwrite, so that a blend further down the block does not clear the depth mask.
    bool depthMaskExplicit = false;
    // 0 in both blend fields means that no blending was asked for, which is not the same as the
    // bits for GL_ZERO.
    uint32_t blendSrc = 0;
    uint32_t blendDst = 0;
    uint32_t atestBits = 0;
    uint32_t depthFuncBits = 0;
    uint32_t polyModeBits = 0;
    uint32_t colorMaskBits = 0;
};

// Parameters for images that are loaded as soon as their keyword is read (clampmap and the cube
// maps). A filter set on the stage wins over the material's, but it has to stand above the map
// keyword to count.
imageParams_t StageImageParams(const shaderStage_t* stage, int bits, uint32_t wrap) {
    imageParams_t params;
    params.bits = bits;
    params.filterType = stage->hasFilterType ? stage->filterType : shader.filterType;
    params.wrapType = wrap;
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;
    return params;
}

void WarnIfCollapsed(const shaderStage_t* stage, const char* keyword) {
    if (IsCollapsed(stage)) ShaderWarn("keyword '%s' cannot be used in collapsed shader '%s'", keyword, shader.name);
}

// Map-kind words of "blend" and "stage": the stage kind they set.
void SetStageKind(shaderStage_t* stage, int type) {
    stage->type = type;
    // A diffuse map chosen by a kind word also asks for the implicit lightmap, as the diffuseMap
    // keyword does.
    if (type == ST_DIFFUSEMAP) stage->implicitLightmap = true;
}

// Takes one of three forms: a shorthand such as add or filter, a map word that sets the stage kind
// and leaves the blend alone, or a source and a destination factor. "blend filter" stores the same
// bits as "blend GL_DST_COLOR GL_ZERO".
void ParseBlend(shaderStage_t* stage, StageState& st, const char** text) {
    const char* token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing parm for blend in shader '%s'", shader.name);
        return;
    }
    static const struct {
        const char* name;
        int type;
    } mapWords[] = {
        {"diffuseMap", ST_DIFFUSEMAP}, {"normalMap", ST_NORMALMAP}, {"specularMap", ST_SPECULARMAP},
        {"physicalMap", ST_PHYSICALMAP}, {"glowMap", ST_GLOWMAP},
    };
    if (!Q_stricmp(token, "add")) {
        st.blendSrc = GLS_SRCBLEND_ONE, st.blendDst = GLS_DSTBLEND_ONE;
    } else if (!Q_stricmp(token, "filter") || !Q_stricmp(token, "modulate")) {
        st.blendSrc = GLS_SRCBLEND_DST_COLOR, st.blendDst = GLS_DSTBLEND_ZERO;
    } else if (!Q_stricmp(token, "blend")) {
        st.blendSrc = GLS_SRCBLEND_SRC_ALPHA, st.blendDst = GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    } else if (!Q_stricmp(token, "none")) {
        st.blendSrc = GLS_SRCBLEND_ZERO, st.blendDst = GLS_DSTBLEND_ONE;
    } else if (!Q_stricmp(token, "bumpMap")) {
        ShaderWarn("deprecated idTech4 blend parameter '%s' in shader '%s', better use 'normalMap' keyword in place "
                   "of 'map' keyword and pack related textures within the same stage",
                   token, shader.name);
        SetStageKind(stage, ST_NORMALMAP);
        // hasNormalFormat stays unset here: this is a default and not the material's own choice,
        // so a later step may still put another format in its place.
        if (!stage->hasNormalFormat) SetStageNormalFormat(stage, defaultNormalFormat);
        return;
    } else {
        for (const auto& word : mapWords) {
            // Q_stricmp gives 0 for equal words, so a nonzero result moves on to the next entry.
            if (Q_stricmp(token, word.name)) continue;
            ShaderWarn("deprecated idTech4 blend parameter '%s' in shader '%s', better use it in place of 'map' "
                       "keyword and pack related textures within the same stage",
                       token, shader.name);
            SetStageKind(stage, word.type);
            if (word.type == ST_NORMALMAP && !stage->hasNormalFormat)
                SetStageNormalFormat(stage, defaultNormalFormat);
            return;
        }
        st.blendSrc = ParseSrcBlendName(token);
        token = Tok(text);
        // A comma standing alone between the two factors is skipped, as in "GL_ONE , GL_ONE".
        if (token[0] == ',' && !token[1]) token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parm for blend in shader '%s'", shader.name);
            return;
        }
        st.blendDst = ParseDstBlendName(token);
    }
    // Blending turns depth writes off for colour, diffuse and collapsed stages, unless depthwrite
    // came first. "blend add" clears the mask, while "blend GL_ONE GL_ZERO" simply replaces the
    // pixel and keeps it. The stage type tested is the one known at this point, so a stage keyword
    // further down does not change the outcome.
    bool colorOrDiffuse = stage->type == ST_COLORMAP || stage->type == ST_DIFFUSEMAP || IsCollapsed(stage);
    bool opaque = st.blendSrc == GLS_SRCBLEND_ONE && st.blendDst == GLS_DSTBLEND_ZERO;
    if (!st.depthMaskExplicit && colorOrDiffuse && st.blendSrc && st.blendDst && !opaque) st.depthMaskBits = 0;
}

// Sets the stage kind from one word and, where the kind needs it, the default normal format. A
// missing or unknown word warns and leaves the stage as it was.
void ParseStageKind(shaderStage_t* stage, const char** text) {
    const char* token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing parameters for stage in shader '%s'", shader.name);
        return;
    }
    // Words marked deprecated warn and still take effect. The last column marks the kinds that
    // read normals and so need channel factors.
    static const struct {
        const char* name;
        int type;
        bool deprecated;
        bool normalFormat;
    } kinds[] = {
        {"diffuseMap", ST_DIFFUSEMAP, true, false},
        {"normalMap", ST_NORMALMAP, true, true},
        {"specularMap", ST_SPECULARMAP, true, false},
        {"physicalMap", ST_PHYSICALMAP, true, false},
        {"glowMap", ST_GLOWMAP, true, false},
        {"reflectionMap", ST_REFLECTIONMAP, true, false},
        {"refractionMap", ST_REFRACTIONMAP, false, false},
        {"dispersionMap", ST_DISPERSIONMAP, false, false},
        {"skyboxMap", ST_SKYBOXMAP, false, false},
        {"screenMap", ST_SCREENMAP, false, false},
        {"portalMap", ST_PORTALMAP, false, false},
        {"heathazeMap", ST_HEATHAZEMAP, false, true},
        {"liquidMap", ST_LIQUIDMAP, false, true},
        {"attenuationMapXY", ST_ATTENUATIONMAP_XY, false, false},
        {"attenuationMapZ", ST_ATTENUATIONMAP_Z, false, false},
    };
    if (!Q_stricmp(token, "bumpMap")) {
        ShaderWarn("deprecated Dravo stage parameter '%s' in shader '%s', better use 'normalMap' keyword in place of "
                   "'map' keyword and pack related textures within the same stage",
                   token, shader.name);
        SetStageKind(stage, ST_NORMALMAP);
        if (!stage->hasNormalFormat) SetStageNormalFormat(stage, defaultNormalFormat);
        return;
    }
    for (const auto& kind : kinds) {
        if (Q_stricmp(token, kind.name)) continue;
        if (kind.deprecated) {
            ShaderWarn("deprecated Dravo stage parameter '%s' in shader '%s', better use it in place of 'map' "
                       "keyword and pack related textures within the same stage",
                       token, shader.name);
        }
        SetStageKind(stage, kind.type);
        if (kind.normalFormat && !stage->hasNormalFormat) SetStageNormalFormat(stage, defaultNormalFormat);
        return;
    }
    ShaderWarn("unknown stage parameter '%s' in shader '%s'", token, shader.name);
}

// A missing or unknown word leaves rgbGen as it was. If it is still CGEN_BAD at the closing brace,
// EndStage chooses a value from the blend.
void ParseRgbGen(shaderStage_t* stage, const char** text) {
    const char* token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing parameters for rgbGen in shader '%s'", shader.name);
        return;
    }
    if (!Q_stricmp(token, "wave")) {
        ParseWaveParameters(text, &stage->rgbWave);
        stage->rgbGen = CGEN_WAVEFORM;
    } else if (!Q_stricmp(token, "const")) {
        float color[3] = {0, 0, 0};
        ParseParenVector(text, color);
        // Channels are clamped to the byte range: 1, 0.5 and 0 are stored as 255, 127 and 0, and a
        // value of 2 also as 255.
        for (int i = 0; i < 3; i++) stage->constantColor[i] = ColorByte(color[i]);
        stage->rgbGen = CGEN_CONST;
    } else if (!Q_stricmp(token, "identity")) {
        stage->rgbGen = CGEN_IDENTITY;
    } else if (!Q_stricmp(token, "identityLighting")) {
        stage->rgbGen = CGEN_IDENTITY_LIGHTING;
    } else if (!Q_stricmp(token, "entity")) {
        stage->rgbGen = CGEN_ENTITY;
    } else if (!Q_stricmp(token, "oneMinusEntity")) {
        stage->rgbGen = CGEN_ONE_MINUS_ENTITY;
    } else if (!Q_stricmp(token, "vertex")) {
        stage->rgbGen = CGEN_VERTEX;
        // Alpha follows the colour to the vertex unless an alphaGen of another kind is already
        // set. exactVertex below changes the colour alone.
        if (stage->alphaGen == AGEN_IDENTITY) stage->alphaGen = AGEN_VERTEX;
    } else if (!Q_stricmp(token, "exactVertex")) {
        stage->rgbGen = CGEN_VERTEX;
    } else if (!Q_stricmp(token, "lightingDiffuse")) {
        stage->rgbGen = CGEN_IDENTITY_LIGHTING;
        // There is no colour mode for this word: the light comes from making the stage a diffuse
        // map.
        stage->type = ST_DIFFUSEMAP;
    } else if (!Q_stricmp(token, "oneMinusVertex")) {
        stage->rgbGen = CGEN_ONE_MINUS_VERTEX;
    } else {
        ShaderWarn("unknown rgbGen parameter '%s' in shader '%s'", token, shader.name);
    }
}

// The alpha side of ParseRgbGen. It has no result to pass on, so an unknown word costs a warning
// and the stage keeps the alphaGen it had.
void ParseAlphaGen(shaderStage_t* stage, const char** text) {
    const char* token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing parameters for alphaGen in shader '%s'", shader.name);
        return;
    }
    if (!Q_stricmp(token, "wave")) {
        ParseWaveParameters(text, &stage->alphaWave);
        stage->alphaGen = AGEN_WAVEFORM;
    } else if (!Q_stricmp(token, "const")) {
        // Shares constantColor with rgbGen const, which fills elements 0 to 2, so the two can be
        // given in either order.
        stage->constantColor[3] = ColorByte(ToFloat(Tok(text)));
        stage->alphaGen = AGEN_CONST;
    } else if (!Q_stricmp(token, "identity")) {
        stage->alphaGen = AGEN_IDENTITY;
    } else if (!Q_stricmp(token, "entity")) {
        stage->alphaGen = AGEN_ENTITY;
    } else if (!Q_stricmp(token, "oneMinusEntity")) {
        stage->alphaGen = AGEN_ONE_MINUS_ENTITY;
    } else if (!Q_stricmp(token, "vertex")) {
        stage->alphaGen = AGEN_VERTEX;
    } else if (!Q_stricmp(token, "oneMinusVertex")) {
        stage->alphaGen = AGEN_ONE_MINUS_VERTEX;
    } else if (!Q_stricmp(token, "lightingSpecular")) {
        ShaderWarn("alphaGen lightingSpecular keyword not supported in shader '%s'", shader.name);
    } else if (!Q_stricmp(token, "portal")) {
        ShaderWarn("alphaGen portal keyword not supported in shader '%s'", shader.name);
        // portal is replaced by a constant alpha of 0. The rest of the line is dropped below, so
        // that an argument is not taken for the next keyword.
        stage->alphaGen = AGEN_CONST;
        stage->constantColor[3] = 0;
        SkipRestOfLine(text);
    } else {
        ShaderWarn("unknown alphaGen parameter '%s' in shader '%s'", token, shader.name);
    }
}

// environment and lightmap exclude each other, so both clear the other's flag and the last one
// read wins. reflect and skybox change the stage kind instead, while texture and base change
// nothing. tcGenLightmap also matters in EndStage, which skips the map of such a stage under
// r_vertexLighting.
void ParseTexGen(shaderStage_t* stage, const char** text) {
    const char* token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing texGen parm in shader '%s'", shader.name);
    } else if (!Q_stricmp(token, "environment")) {
        stage->tcGenEnvironment = true;
        stage->tcGenLightmap = false;
    } else if (!Q_stricmp(token, "lightmap")) {
        stage->tcGenLightmap = true;
        stage->tcGenEnvironment = false;
    } else if (!Q_stricmp(token, "texture") || !Q_stricmp(token, "base")) {
    } else if (!Q_stricmp(token, "reflect")) {
        stage->type = ST_REFLECTIONMAP;
    } else if (!Q_stricmp(token, "skybox")) {
        stage->type = ST_SKYBOXMAP;
    } else {
        ShaderWarn("unknown tcGen keyword '%s' not supported in shader '%s'", token, shader.name);
        SkipRestOfLine(text);
    }
}

// The next modifier record of bundle 0; a fifth one ends the load.
texModifier_t* NextTexMod(shaderStage_t* stage) {
    stageBundle_t& bundle = stage->bundle[0];
    // Tested before the count grows, so texMods is not written past its end. The throw leaves the
    // whole parse, unlike a false result, which gives up one stage.
    if (bundle.numTexMods >= TR_MAX_TEXMODS)
        Sys::ThrowDropError("ERROR: too many tcMod stages in shader '%s'", shader.name);
    // The record counts from here on, before its parameters are read. A caller that then lacks a
    // parameter must give up the stage, as ParseTexMod does by returning false.
    texModifier_t* tmi = &bundle.texMods[bundle.numTexMods++];
    *tmi = texModifier_t{};
    return tmi;
}

// Reads numbers on the line into out; false at the first missing one.
bool ReadNumbers(const char** text, float* const* out, int count, int& read) {
    // read belongs to the caller: after a failure it holds how many numbers were stored, which
    // ParseTexMod uses to choose its warning for turb.
    for (read = 0; read < count; read++) {
        const char* token = Tok(text);
        if (!token[0]) return false;
        *out[read] = ToFloat(token);
    }
    return true;
}

// Reads one tcMod line into a new modifier record. The type is set last, once the numbers are
// complete. A missing number or an unknown kind gives false, which goes up through
// ParseColorOrCoordKeyword and makes ParseStage fail.
bool ParseTexMod(shaderStage_t* stage, const char** text) {
    texModifier_t* tmi = NextTexMod(stage);
    char kind[MAX_TOKEN_CHARS];
    Q_strncpyz(kind, Tok(text), sizeof(kind));
    int read = 0;
    if (!Q_stricmp(kind, "turb")) {
        // turb takes four numbers and no function name, unlike stretch, which begins with one:
        // "turb 0 0.1 0 2" gives base 0, amplitude 0.1, phase 0 and frequency 2.
        float* values[] = {&tmi->wave.base, &tmi->wave.amplitude, &tmi->wave.phase, &tmi->wave.frequency};
        if (!ReadNumbers(text, values, 4, read)) {
            if (read == 0) {
                ShaderWarn("missing tcMod turb parms in shader '%s'", shader.name);
            } else {
                ShaderWarn("missing tcMod turb in shader '%s'", shader.name);
            }
            return false;
        }
        tmi->type = TMOD_TURBULENT;
    } else if (!Q_stricmp(kind, "scale")) {
        float* values[] = {&tmi->scale[0], &tmi->scale[1]};
        if (!ReadNumbers(text, values, 2, read)) {
            ShaderWarn("missing scale parms in shader '%s'", shader.name);
            return false;
        }
        tmi->type = TMOD_SCALE;
    } else if (!Q_stricmp(kind, "scroll")) {
        float* values[] = {&tmi->scroll[0], &tmi->scroll[1]};
        if (!ReadNumbers(text, values, 2, read)) {
            ShaderWarn("missing scale scroll parms in shader '%s'", shader.name);
            return false;
        }
        tmi->type = TMOD_SCROLL;
    } else if (!Q_stricmp(kind, "stretch")) {
        const char* token = Tok(text);
        float* values[] = {&tmi->wave.base, &tmi->wave.amplitude, &tmi->wave.phase, &tmi->wave.frequency};
        if (!token[0]) {
            ShaderWarn("missing stretch parms in shader '%s'", shader.name);
            return false;
        }
        tmi->wave.func = ParseGenFuncName(token);
        if (!ReadNumbers(text, values, 4, read)) {
            ShaderWarn("missing stretch parms in shader '%s'", shader.name);
            return false;
        }
        tmi->type = TMOD_STRETCH;
    } else if (!Q_stricmp(kind, "transform")) {
        float* m = tmi->matrix;
        // Starts from the identity: i % 5 is 0 at 0, 5, 10 and 15, the diagonal of a 4 by 4
        // matrix. The six numbers then replace the 2 by 2 corner and the offset, so "transform 1 0
        // 0 1 0.5 0" is the identity with 0.5 in element 12.
        for (int i = 0; i < 16; i++) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        float* values[] = {&m[0], &m[1], &m[4], &m[5], &m[12], &m[13]};
        if (!ReadNumbers(text, values, 6, read)) {
            ShaderWarn("missing transform parms in shader '%s'", shader.name);
            return false;
        }
        tmi->type = TMOD_TRANSFORM;
    } else if (!Q_stricmp(kind, "rotate")) {
        float* values[] = {&tmi->rotateSpeed};
        if (!ReadNumbers(text, values, 1, read)) {
            ShaderWarn("missing tcMod rotate parms in shader '%s'", shader.name);
            return false;
        }
        tmi->type = TMOD_ROTATE;
    } else if (!Q_stricmp(kind, "entityTranslate")) {
        tmi->type = TMOD_ENTITY_TRANSLATE;
    } else {
        ShaderWarn("unknown tcMod '%s' in shader '%s'", kind, shader.name);
        return false;
    }
    return true;
}

// Reads one word per axis in fixed order, with an optional minus: "X -Y Z" gives 1, -1, 1, while
// "Y X Z" is refused at its first word. The factors gather in a local array, so a bad or missing
// word leaves the stage's format unchanged.
void ParseNormalFormat(shaderStage_t* stage, const char** text) {
    static const char* const axes[] = {"X", "Y", "Z"};
    float format[3];
    for (int i = 0; i < 3; i++) {
        const char* token = COM_ParseExtSimple(text, 0);
        if (!token[0]) {
            ShaderWarn("missing normalFormat parm in shader '%s'", shader.name);
            return;
        }
        if (!Q_stricmp(token, axes[i])) {
            format[i] = 1.0f;
        } else if (token[0] == '-' && !Q_stricmp(token + 1, axes[i])) {
            format[i] = -1.0f;
        } else {
            ShaderWarn("unknown normalFormat parm in shader '%s': '%s'", shader.name, token);
            SkipRestOfLine(text);
            return;
        }
    }
    SetStageNormalFormat(stage, format);
    // Marks the format as the material's own, so that map keywords further down do not put a
    // default over it.
    stage->hasNormalFormat = true;
    SkipRestOfLine(text);
}

// The third number may be left out and is then 1: "normalScale 2 2" stores 2, 2, 1. Without a
// first or second number the stage stays as it was. Negative values warn but are stored as given.
void ParseNormalScale(shaderStage_t* stage, const char** text) {
    float scale[3];
    for (int i = 0; i < 3; i++) {
        const char* token = Tok(text);
        if (!token[0]) {
            if (i < 2) {
                ShaderWarn("missing normalScale parm in shader '%s'", shader.name);
                return;
            }
            scale[i] = 1.0f;
            break;
        }
        scale[i] = ToFloat(token);
        if (scale[i] < 0) {
            ShaderWarn("not recommended negative normalScale parm in shader '%s': '%f', better use 'normalFormat' "
                       "to swap normal map channel direction",
                       shader.name, scale[i]);
        }
        if (i == 2) SkipRestOfLine(text);
    }
    for (int i = 0; i < 3; i++) stage->normalScale[i] = scale[i];
    stage->hasNormalScale = true;
}

// The expression-valued stage keywords and the field each one fills.
shaderExpression_t* ExpressionField(shaderStage_t* stage, const char* keyword) {
    // Not static, because the table holds addresses inside this stage; a static one would keep
    // pointing into the stage of the first call.
    const struct {
        const char* name;
        shaderExpression_t* field;
    } fields[] = {
        {"specularExponentMin", &stage->specularExponentMinExp},
        {"specularExponentMax", &stage->specularExponentMaxExp},
        {"refractionIndex", &stage->refractionIndexExp},
        {"fresnelPower", &stage->fresnelPowerExp},
        {"fresnelScale", &stage->fresnelScaleExp},
        {"fresnelBias", &stage->fresnelBiasExp},
        {"normalIntensity", &stage->normalIntensityExp},
        {"fogDensity", &stage->fogDensityExp},
        {"depthScale", &stage->depthScaleExp},
        {"deformMagnitude", &stage->deformMagnitudeExp},
        {"wrapAroundLighting", &stage->wrapAroundLightingExp},
    };
    for (const auto& f : fields) {
        if (!Q_stricmp(keyword, f.name)) return f.field;
    }
    // Null tells ParseColorOrCoordKeyword that the word is no expression keyword, and it goes on
    // to normalFormat and normalScale.
    return nullptr;
}

// Handles the keywords that name images. handled tells ParseStage whether the word belonged here,
// and a false result gives up the stage. map and lightmap just store their text for EndStage, so
// settings further down the block still count for them. The named map kinds, clampmap, animMap and
// the cube maps load at once, and later settings do not reach them.
bool ParseImageKeyword(shaderStage_t* stage, StageState& st, const char* keyword, const char** text, bool& handled) {
    handled = true;
    if (!Q_stricmp(keyword, "map")) {
        if (!ParseMapText(text, st.mapText, sizeof(st.mapText))) return false;
        // The colour map itself waits for the stage end, but its companion images are looked up
        // now, by its name.
        LoadExtraMaps(stage, st.mapText);
    } else if (!Q_stricmp(keyword, "lightmap")) {
        if (!ParseMapText(text, st.mapText, sizeof(st.mapText))) return false;
    } else if (!Q_stricmp(keyword, "diffuseMap")) {
        // The generic type is set over none alone, so a more exact type from an earlier keyword
        // survives: specularMap followed by diffuseMap stays COLLAPSE_lighting_PHONG.
        if (stage->collapseType == COLLAPSE_none) stage->collapseType = COLLAPSE_generic;
        // The last argument is the bundle of the map: 0 for diffuse and reflection, 1 for normal,
        // 2 for height, 3 for specular and physical, 4 for glow. The extraMaps table must use the
        // same numbers.
        ParseMapKeyword(MapKind::DIFFUSE, stage, text, 0);
        stage->implicitLightmap = true;
    } else if (!Q_stricmp(keyword, "normalMap") || !Q_stricmp(keyword, "normalHeightMap")) {
        if (stage->collapseType == COLLAPSE_none) stage->collapseType = COLLAPSE_generic;
        ParseMapKeyword(MapKind::NORMAL, stage, text, 1);
        // A normalFormat further down still replaces this default, since ParseNormalFormat does
        // not test the flag.
        if (!stage->hasNormalFormat) {
            SetStageNormalFormat(stage, defaultNormalFormat);
            stage->hasNormalFormat = true;
        }
        if (!Q_stricmp(keyword, "normalHeightMap")) stage->isHeightMapInNormalMap = true;
    } else if (!Q_stricmp(keyword, "heightMap")) {
        if (stage->collapseType == COLLAPSE_none) stage->collapseType = COLLAPSE_generic;
        ParseMapKeyword(MapKind::HEIGHT, stage, text, 2);
    } else if (!Q_stricmp(keyword, "specularMap")) {
        // Specular and physical maps share bundle 3, so a stage has room for one of them. A
        // specularMap after a physicalMap is dropped with its line, while a physicalMap after a
        // specularMap warns and takes over the collapse type.
        if (stage->collapseType == COLLAPSE_lighting_PBR) {
            ShaderWarn("Supposedly you shouldn't have a specularMap after a physicalMap (in shader '%s')?",
                       shader.name);
            SkipRestOfLine(text);
        } else {
            stage->collapseType = COLLAPSE_lighting_PHONG;
            ParseMapKeyword(MapKind::SPECULAR, stage, text, 3);
        }
    } else if (!Q_stricmp(keyword, "physicalMap")) {
        if (stage->collapseType == COLLAPSE_reflection_CB) {
            ShaderWarn("Supposedly you shouldn't have a physicalMap after a reflectionMap (in shader '%s')?",
                       shader.name);
        } else if (stage->collapseType == COLLAPSE_lighting_PHONG) {
            ShaderWarn("Supposedly you shouldn't have a physicalMap after a specularMap (in shader '%s')?",
                       shader.name);
        }
        stage->collapseType = COLLAPSE_lighting_PBR;
        ParseMapKeyword(MapKind::PHYSICAL, stage, text, 3);
    } else if (!Q_stricmp(keyword, "glowMap")) {
        if (stage->collapseType == COLLAPSE_none) stage->collapseType = COLLAPSE_generic;
        ParseMapKeyword(MapKind::GLOW, stage, text, 4);
    } else if (!Q_stricmp(keyword, "reflectionMap") || !Q_stricmp(keyword, "reflectionMapBlended")) {
        bool blended = !Q_stricmp(keyword, "reflectionMapBlended");
        if (stage->collapseType == COLLAPSE_lighting_PHONG || stage->collapseType == COLLAPSE_lighting_PBR) {
            ShaderWarn(blended ? "Supposedly you shouldn't have a reflectionMapBlended after a physicalMap or a "
                                 "specularMap (in shader '%s')?"
                               : "Supposedly you shouldn't have a reflectionMap after a physicalMap or a specularMap "
                                 "(in shader '%s')?",
                       shader.name);
        }
        // The reflection type wins even after the warning above. Its image goes to bundle 0, the
        // one diffuseMap uses too.
        stage->collapseType = COLLAPSE_reflection_CB;
        ParseMapKeyword(blended ? MapKind::REFLECTION_BLENDED : MapKind::REFLECTION, stage, text, 0);
    } else if (!Q_stricmp(keyword, "clampmap")) {
        WarnIfCollapsed(stage, keyword);
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parameter for 'clampmap' keyword in shader '%s'", shader.name);
            return false;
        }
        // Picmip is off if either the stage or the whole material asks for it. The clamp is fixed
        // by the keyword, so wrap words have no say here.
        int bits = (stage->noPicMip || shader.noPicMip) ? IMG_NOPICMIP : 0;
        stage->bundle[0].image[0] = Services().FindImageFile(token, StageImageParams(stage, bits, WRAP_CLAMP));
        if (!stage->bundle[0].image[0]) {
            ShaderWarn("R_FindImageFile could not find '%s' in shader '%s'", token, shader.name);
            return false;
        }
    } else if (!Q_stricmp(keyword, "animMap")) {
        WarnIfCollapsed(stage, keyword);
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parameter for 'animMap' keyword in shader '%s'", shader.name);
            return false;
        }
        stageBundle_t& bundle = stage->bundle[0];
        // The first word is the speed and the rest of the line names the frames: "animMap 8 a b"
        // sets speed 8 and adds two images to the bundle.
        bundle.imageAnimationSpeed = ToFloat(token);
        for (;;) {
            token = Tok(text);
            if (!token[0]) break;
            // Frames over the limit are still read, so that ParseStage does not take them for
            // keywords, but they are not loaded.
            if (bundle.numImages >= MAX_IMAGE_ANIMATIONS) continue;
            // Frames get the default filter and wrap; just the material's size limits are passed
            // on.
            imageParams_t params;
            params.minDimension = shader.imageMinDimension;
            params.maxDimension = shader.imageMaxDimension;
            image_t* image = Services().FindImageFile(token, params);
            if (!image) {
                ShaderWarn("R_FindImageFile could not find '%s' in shader '%s'", token, shader.name);
                return false;
            }
            bundle.image[bundle.numImages++] = image;
        }
    } else if (!Q_stricmp(keyword, "videoMap")) {
        ShaderWarn("videoMap unsupported");
        // The argument is read and dropped, or ParseStage would take it for the next keyword.
        Tok(text);
    } else if (!Q_stricmp(keyword, "cubeMap") || !Q_stricmp(keyword, "cameraCubeMap")) {
        WarnIfCollapsed(stage, keyword);
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parameter for 'cubeMap' keyword in shader '%s'", shader.name);
            return false;
        }
        int bits = (stage->noPicMip || shader.noPicMip) ? IMG_NOPICMIP : 0;
        // The faces of a cube meet at their borders, so edge clamping is used whatever the stage's
        // wrap words say; repeating would blend in texels from the opposite side of a face.
        stage->bundle[0].image[0] = Services().FindCubeImage(token, StageImageParams(stage, bits, WRAP_EDGE_CLAMP));
        if (!stage->bundle[0].image[0]) {
            ShaderWarn("R_FindCubeImage could not find '%s' in shader '%s'", token, shader.name);
            return false;
        }
    } else {
        handled = false;
    }
    return true;
}

// Handles tests, masks, blending, filtering and image quality. The GL bits gather in st and reach
// stateBits in EndStage, while image settings go straight to the stage. As with the image
// keywords, false gives up the stage, and a warning with a true result lets it load.
bool ParseStateKeyword(shaderStage_t* stage, StageState& st, const char* keyword, const char** text, bool& handled) {
    handled = true;
    if (!Q_stricmp(keyword, "alphaFunc")) {
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parameter for 'alphaFunc' keyword in shader '%s'", shader.name);
            return false;
        }
        if (!Q_stricmp(token, "GT0")) {
            // GT0 turns into GE128 when r_dpBlend is on. r_dpMaterial without it changes nothing
            // but adds a warning that the test was kept.
            if (ShaderCvarOn("r_dpBlend")) {
                st.atestBits = GLS_ATEST_GE_128;
                ShaderWarn("alphaFunc 'GT0' will be replaced by 'GE128' in shader '%s' because r_dpBlend "
                           "compatibility layer is enabled",
                           shader.name);
            } else {
                st.atestBits = GLS_ATEST_GT_0;
                if (ShaderCvarOn("r_dpMaterial")) {
                    ShaderWarn("alphaFunc 'GT0' will not be replaced by 'GE128' in shader '%s' because r_dpBlend "
                               "compatibility layer is disabled",
                               shader.name);
                }
            }
        } else if (!Q_stricmp(token, "LT128")) {
            st.atestBits = GLS_ATEST_LT_128;
        } else if (!Q_stricmp(token, "GE128")) {
            st.atestBits = GLS_ATEST_GE_128;
        } else if (!Q_stricmp(token, "LTENT")) {
            st.atestBits = GLS_ATEST_LT_ENT;
        } else if (!Q_stricmp(token, "GTENT")) {
            st.atestBits = GLS_ATEST_GT_ENT;
        } else {
            // An unknown name switches the test off, even one set by an earlier alphaFunc. An
            // unknown depthfunc, by contrast, keeps the earlier value.
            st.atestBits = 0;
            ShaderWarn("invalid alphaFunc name '%s' in shader '%s'", token, shader.name);
        }
    } else if (!Q_stricmp(keyword, "alphaTest")) {
        // The threshold expression is kept on the stage. The GE_128 bits go with it so that
        // EndStage sees a test and marks the material as alpha tested.
        ParseMaterialExpression(text, &stage->alphaTestExp);
        st.atestBits = GLS_ATEST_GE_128;
    } else if (!Q_stricmp(keyword, "depthfunc")) {
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parameter for 'depthfunc' keyword in shader '%s'", shader.name);
            return false;
        }
        if (!Q_stricmp(token, "lequal")) {
            // 0 is the starting value in StageState and means less-or-equal, so lequal and
            // ignoreAlphaTest both undo an earlier "depthfunc equal".
            st.depthFuncBits = 0;
        } else if (!Q_stricmp(token, "equal")) {
            st.depthFuncBits = GLS_DEPTHFUNC_EQUAL;
        } else {
            ShaderWarn("unknown depthfunc '%s' in shader '%s'", token, shader.name);
        }
    } else if (!Q_stricmp(keyword, "ignoreAlphaTest")) {
        st.depthFuncBits = 0;
    } else if (!Q_stricmp(keyword, "nearest")) {
        stage->hasFilterType = true;
        stage->filterType = FILTER_NEAREST;
    } else if (!Q_stricmp(keyword, "linear")) {
        stage->hasFilterType = true;
        stage->filterType = FILTER_LINEAR;
        // linear turns picmip off as well; nearest leaves it as it was.
        stage->noPicMip = true;
    } else if (!Q_stricmp(keyword, "noPicMip")) {
        stage->noPicMip = true;
    } else if (ParseWrapType(keyword, stage->wrapType)) {
        // A word for one axis, such as sClamp, changes that axis alone, but the flag makes LoadMap
        // take both axes from the stage and none from the material.
        stage->hasWrapType = true;
    } else if (!Q_stricmp(keyword, "uncompressed")) {
    } else if (!Q_stricmp(keyword, "highQuality")) {
        stage->highQuality = true;
        stage->noPicMip = true;
    } else if (!Q_stricmp(keyword, "forceHighQuality")) {
        stage->forceHighQuality = true;
        stage->noPicMip = true;
    } else if (!Q_stricmp(keyword, "fog")) {
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parm for fog in shader '%s'", shader.name);
        } else {
            // "fog on" keeps the fog; whatever other word follows, not just off, removes it from
            // the stage.
            stage->noFog = Q_stricmp(token, "on") != 0;
        }
    } else if (!Q_stricmp(keyword, "depthFade")) {
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parameter for 'depthFade' keyword in shader '%s'", shader.name);
            return false;
        }
        stage->hasDepthFade = true;
        stage->depthFadeValue = ToFloat(token);
        if (stage->depthFadeValue <= 0) {
            ShaderWarn("depthFade parameter <= 0 in '%s'", shader.name);
            stage->depthFadeValue = 1.0f;
        }
    } else if (!Q_stricmp(keyword, "blendfunc") || !Q_stricmp(keyword, "blend")) {
        ParseBlend(stage, st, text);
    } else if (!Q_stricmp(keyword, "depthwrite")) {
        st.depthMaskBits = GLS_DEPTHMASK_TRUE;
        st.depthMaskExplicit = true;
    } else if (!Q_stricmp(keyword, "maskDepth")) {
        st.depthMaskBits = 0;
        // Clearing the flag takes back an earlier depthwrite. A depthwrite further down turns the
        // mask on again.
        st.depthMaskExplicit = false;
    } else if (!Q_stricmp(keyword, "maskRed")) {
        // The bits forbid writing a channel, and they add up: maskRed and maskGreen together leave
        // blue and alpha writable.
        st.colorMaskBits |= GLS_REDMASK_FALSE;
    } else if (!Q_stricmp(keyword, "maskGreen")) {
        st.colorMaskBits |= GLS_GREENMASK_FALSE;
    } else if (!Q_stricmp(keyword, "maskBlue")) {
        st.colorMaskBits |= GLS_BLUEMASK_FALSE;
    } else if (!Q_stricmp(keyword, "maskAlpha")) {
        st.colorMaskBits |= GLS_ALPHAMASK_FALSE;
    } else if (!Q_stricmp(keyword, "maskColor")) {
        st.colorMaskBits |= GLS_REDMASK_FALSE | GLS_GREENMASK_FALSE | GLS_BLUEMASK_FALSE;
    } else if (!Q_stricmp(keyword, "maskColorAlpha")) {
        st.colorMaskBits = GLS_COLORMASK_BITS;
    } else if (!Q_stricmp(keyword, "wireFrame")) {
        st.polyModeBits = GLS_POLYMODE_LINE;
    } else if (!Q_stricmp(keyword, "stage")) {
        ParseStageKind(stage, text);
    } else {
        handled = false;
    }
    return true;
}

// Handles colour, alpha, texture coordinates and normal settings, as the last group ParseStage
// tries. Of its branches just tcMod can return false; the shorter modifier keywords can still end
// the load through NextTexMod.
bool ParseColorOrCoordKeyword(shaderStage_t* stage, const char* keyword, const char** text, bool& handled) {
    handled = true;
    if (!Q_stricmp(keyword, "rgbGen")) {
        ParseRgbGen(stage, text);
    } else if (!Q_stricmp(keyword, "rgb")) {
        stage->rgbGen = CGEN_CUSTOM_RGB;
        ParseMaterialExpression(text, &stage->rgbExp);
    } else if (!Q_stricmp(keyword, "red") || !Q_stricmp(keyword, "green") || !Q_stricmp(keyword, "blue")) {
        // One channel keyword switches the whole colour to separate expressions; the channels that
        // are not named keep the expression they had.
        stage->rgbGen = CGEN_CUSTOM_RGBs;
        shaderExpression_t* exp = !Q_stricmp(keyword, "red")     ? &stage->redExp
                                  : !Q_stricmp(keyword, "green") ? &stage->greenExp
                                                                 : &stage->blueExp;
        ParseMaterialExpression(text, exp);
    } else if (!Q_stricmp(keyword, "colored")) {
        stage->rgbGen = CGEN_ENTITY;
        stage->alphaGen = AGEN_ENTITY;
    } else if (!Q_stricmp(keyword, "vertexColor")) {
        stage->rgbGen = CGEN_VERTEX;
        // Same rule as "rgbGen vertex": an alphaGen of another kind given above is kept, and one
        // given below replaces this.
        if (stage->alphaGen == AGEN_IDENTITY) stage->alphaGen = AGEN_VERTEX;
    } else if (!Q_stricmp(keyword, "inverseVertexColor")) {
        stage->rgbGen = CGEN_ONE_MINUS_VERTEX;
        if (stage->alphaGen == AGEN_IDENTITY) stage->alphaGen = AGEN_ONE_MINUS_VERTEX;
    } else if (!Q_stricmp(keyword, "alphaGen")) {
        ParseAlphaGen(stage, text);
    } else if (!Q_stricmp(keyword, "alpha")) {
        stage->alphaGen = AGEN_CUSTOM;
        ParseMaterialExpression(text, &stage->alphaExp);
    } else if (!Q_stricmp(keyword, "color")) {
        stage->rgbGen = CGEN_CUSTOM_RGBs;
        stage->alphaGen = AGEN_CUSTOM;
        // The four expressions follow one another in the script, and text moves on with each call,
        // so the order of these lines is the order of the channels.
        ParseMaterialExpression(text, &stage->redExp);
        ParseMaterialExpression(text, &stage->greenExp);
        ParseMaterialExpression(text, &stage->blueExp);
        ParseMaterialExpression(text, &stage->alphaExp);
    } else if (!Q_stricmp(keyword, "texGen") || !Q_stricmp(keyword, "tcGen")) {
        ParseTexGen(stage, text);
    } else if (!Q_stricmp(keyword, "tcMod")) {
        return ParseTexMod(stage, text);
    } else if (!Q_stricmp(keyword, "scroll") || !Q_stricmp(keyword, "translate") || !Q_stricmp(keyword, "scale") ||
               !Q_stricmp(keyword, "centerScale") || !Q_stricmp(keyword, "shear")) {
        // These keywords share the record list and its limit with tcMod, but they take expressions
        // for s and t instead of plain numbers, hence the separate types. scroll and translate
        // mean the same: both end at TMOD_SCROLL2.
        texModifier_t* tmi = NextTexMod(stage);
        tmi->type = !Q_stricmp(keyword, "scale")         ? TMOD_SCALE2
                    : !Q_stricmp(keyword, "centerScale") ? TMOD_CENTERSCALE
                    : !Q_stricmp(keyword, "shear")       ? TMOD_SHEAR
                                                         : TMOD_SCROLL2;
        ParseMaterialExpression(text, &tmi->sExp);
        ParseMaterialExpression(text, &tmi->tExp);
    } else if (!Q_stricmp(keyword, "rotate")) {
        texModifier_t* tmi = NextTexMod(stage);
        tmi->type = TMOD_ROTATE2;
        ParseMaterialExpression(text, &tmi->rExp);
    } else if (shaderExpression_t* field = ExpressionField(stage, keyword)) {
        ParseMaterialExpression(text, field);
    } else if (!Q_stricmp(keyword, "normalFormat")) {
        ParseNormalFormat(stage, text);
    } else if (!Q_stricmp(keyword, "normalScale")) {
        ParseNormalScale(stage, text);
    } else {
        handled = false;
    }
    return true;
}

// Turns the gathered state into the stage's final bits and loads the map held back since its
// keyword. The order matters: the blend is settled first, depth fade is then checked against the
// resulting mask, and stateBits must be complete before LoadMap, which reads the alpha test from
// it.
bool EndStage(shaderStage_t* stage, StageState& st) {
    stage->active = true;
    if (stage->rgbGen == CGEN_BAD) {
        // Nothing has set a colour source. Without a blend, or with a source factor of one or
        // source alpha, the stage gets identity lighting; "blend filter" has the destination
        // colour as its source factor and gets plain identity.
        bool lit = st.blendSrc == 0 || st.blendSrc == GLS_SRCBLEND_ONE || st.blendSrc == GLS_SRCBLEND_SRC_ALPHA;
        stage->rgbGen = lit ? CGEN_IDENTITY_LIGHTING : CGEN_IDENTITY;
    }
    // Source times one plus destination times zero is no blending at all, so the stage is stored
    // as opaque, with depth writes on.
    if (st.blendSrc == GLS_SRCBLEND_ONE && st.blendDst == GLS_DSTBLEND_ZERO) {
        st.blendSrc = st.blendDst = 0;
        st.depthMaskBits = GLS_DEPTHMASK_TRUE;
    }
    // shader is the material being read: one tested stage marks it as a whole.
    if (st.atestBits) shader.alphaTest = true;
    // Depth writes win over depth fade. A colour stage with "blend add" and no depthwrite has its
    // mask cleared and keeps the fade; an opaque stage loses it.
    if (st.depthMaskBits && stage->hasDepthFade) {
        ShaderWarn("depth fade conflicts with depth mask in shader '%s'\n", shader.name);
        stage->hasDepthFade = false;
    }
    stage->stateBits = st.depthFuncBits | st.polyModeBits | st.atestBits | st.colorMaskBits | st.blendDst |
                       st.blendSrc | st.depthMaskBits;
    // The text is empty when the maps came from other keywords. With r_vertexLighting on, a stage
    // with lightmap coordinates skips its image but still counts as read.
    if (st.mapText[0] && !(ShaderCvarOn("r_vertexLighting") && stage->tcGenLightmap)) {
        if (!LoadMap(stage, st.mapText, 0)) return false;
    }
    return true;
}

// A companion image that may lie beside a colour map: the ending of its name, a text for the debug
// output, the kind handed to ParseMapName and the bundle it goes to.
struct ExtraMap {
    const char* suffix;
    const char* description;
    MapKind kind;
    int bundle;
};

// The order counts for the two glow endings: they share bundle 4, so when both files exist and
// glow mapping is on, _luma replaces _glow.
const ExtraMap extraMaps[] = {
    {"_norm", "DarkPlaces normal map", MapKind::EXTRA_NORMAL, 1},
    {"_bump", "DarkPlaces height map", MapKind::HEIGHT, 2},
    {"_gloss", "DarkPlaces specular map", MapKind::SPECULAR, 3},
    {"_glow", "DarkPlaces glow map", MapKind::GLOW, 4},
    {"_luma", "Tenebrae glow map", MapKind::GLOW, 4},
};

// Tells whether images of a stage type are wanted under the current settings. Relief mapping alone
// also asks for the normal map, which can carry the heights (see isHeightMapInNormalMap). Types
// not listed are loaded whatever the settings.
bool FeatureEnabled(int type) {
    switch (type) {
    case ST_GLOWMAP: return ShaderCvarOn("r_glowMapping");
    case ST_NORMALMAP: return ShaderCvarOn("r_normalMapping") || ShaderCvarOn("r_reliefMapping");
    case ST_HEIGHTMAP: return ShaderCvarOn("r_reliefMapping");
    case ST_PHYSICALMAP: return ShaderCvarOn("r_physicalMapping");
    case ST_SPECULARMAP: return ShaderCvarOn("r_specularMapping");
    case ST_REFLECTIONMAP: return ShaderCvarOn("r_reflectionMapping");
    default: return true;
    }
}

} // namespace

// Full names are tried first and set the whole wrap. Otherwise a leading s or t is cut off and the
// rest is matched for that axis: "tEdgeClamp" changes wrap.t alone. False leaves wrap as it was
// and lets ParseStateKeyword try the word as another keyword.
bool ParseWrapType(const char* token, wrapType_t& wrap) {
    static const struct {
        const char* name;
        uint32_t type;
    } names[] = {
        {"clamp", WRAP_CLAMP}, {"edgeClamp", WRAP_EDGE_CLAMP}, {"zeroClamp", WRAP_ZERO_CLAMP},
        {"alphaZeroClamp", WRAP_ALPHA_ZERO_CLAMP}, {"noClamp", WRAP_REPEAT},
    };
    for (const auto& n : names) {
        if (!Q_stricmp(token, n.name)) {
            wrap = n.type;
            return true;
        }
    }
    char axis = token[0];
    // An empty token ends here too, so token + 1 below stays inside the string.
    if (axis != 's' && axis != 'S' && axis != 't' && axis != 'T') return false;
    for (const auto& n : names) {
        if (Q_stricmp(token + 1, n.name)) continue;
        (axis == 's' || axis == 'S' ? wrap.s : wrap.t) = n.type;
        return true;
    }
    return false;
}

// Leaves hasNormalFormat alone: the callers decide whether the format is final or a default that
// may still be replaced.
void SetStageNormalFormat(shaderStage_t* stage, const float format[3]) {
    for (int i = 0; i < 3; i++) stage->normalFormat[i] = format[i];
}

// Joins the words left on the line with one space between them, so "map  a   b" gives "a b".
// buffer needs room for at least the terminator. A line without words gives a warning, an empty
// buffer and false.
bool ParseMapText(const char** text, char* buffer, int size) {
    buffer[0] = '\0';
    for (;;) {
        const char* token = Tok(text);
        if (!token[0]) break;
        Q_strcat(buffer, size, token);
        Q_strcat(buffer, size, " ");
    }
    size_t length = std::strlen(buffer);
    if (length == 0) {
        ShaderWarn("'map' missing parameter in shader '%s'", shader.name);
        return false;
    }
    // The loop puts a space after the last word too; this one is cut off.
    if (buffer[length - 1] == ' ') buffer[length - 1] = '\0';
    return true;
}

// Loads the image named by the first word of text into the bundle; words after it are not looked
// at. True does not promise an image: a type switched off by its setting and $lightmap both return
// true with the bundle untouched. False means there was no text or the image was not found.
bool LoadMap(shaderStage_t* stage, const char* text, int bundle) {
    if (!text || !text[0]) {
        ShaderWarn("NULL parameter for LoadMap in shader '%s'", shader.name);
        return false;
    }
    const char* p = text;
    char name[MAX_TOKEN_CHARS];
    Q_strncpyz(name, COM_ParseExt(&p, 0), sizeof(name));
    // Callers must set stage->type first: it decides here whether the image is wanted at all and
    // further down whether it is loaded as a normal map.
    if (!FeatureEnabled(stage->type)) return true;

    static const struct {
        const char* names[4];
        const char* image;
    } builtins[] = {
        {{"$whiteimage", "$white", "_white", "*white"}, "_white"},
        {{"$blackimage", "$black", "_black", "*black"}, "_black"},
        {{"$flatimage", "$flat", "_flat", "*flat"}, "_flat"},
    };
    // The aliases are compared before the file lookup, so "$white" and "*white" both end at the
    // built-in "_white" and no file is searched.
    for (const auto& builtin : builtins) {
        for (const char* alias : builtin.names) {
            if (Q_stricmp(name, alias)) continue;
            stage->bundle[bundle].image[0] = BuiltinImage(builtin.image);
            return true;
        }
    }
    // A lightmap is not a named image file, so the stage changes its type and gets no image here.
    if (!Q_stricmp(name, "$lightmap")) {
        stage->type = ST_LIGHTMAP;
        return true;
    }

    imageParams_t params;
    if (stage->noPicMip || stage->highQuality || stage->forceHighQuality || shader.noPicMip) params.bits |= IMG_NOPICMIP;
    if (stage->type == ST_NORMALMAP || stage->type == ST_HEATHAZEMAP || stage->type == ST_LIQUIDMAP)
        params.bits |= IMG_NORMALMAP;
    // Set for maps loaded from EndStage, which fills stateBits first. ParseMapName puts no test
    // bits there, so the images it loads go without this flag.
    if (stage->stateBits & GLS_ATEST_BITS) params.bits |= IMG_ALPHATEST_STAGE;
    params.filterType = stage->hasFilterType ? stage->filterType : shader.filterType;
    params.wrapType = stage->hasWrapType ? stage->wrapType : shader.wrapType;
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;

    // ParseMapName sets isCubeMap for the two reflection kinds.
    image_t* image = stage->isCubeMap ? Services().FindCubeImage(name, params) : Services().FindImageFile(name, params);
    if (!image) {
        ShaderWarn(stage->isCubeMap ? "R_FindCubeImage could not find image '%s' in shader '%s'"
                                    : "R_FindImageFile could not find image '%s' in shader '%s'",
                   name, shader.name);
        return false;
    }
    stage->bundle[bundle].image[0] = image;
    return true;
}

// Prepares the stage for a kind of map and then loads the image; a null name does the first part
// alone. Type, filter and wrap come before LoadMap because it reads them. rgbGen is overwritten,
// so an rgbGen keyword has to stand below the map keyword to count. For a stage read by
// ParseStage, EndStage later replaces stateBits.
void ParseMapName(MapKind kind, shaderStage_t* stage, const char* name, int bundle) {
    stage->active = true;
    stage->rgbGen = CGEN_IDENTITY;
    stage->stateBits = GLS_DEPTHMASK_TRUE;
    switch (kind) {
    case MapKind::DIFFUSE: stage->type = ST_DIFFUSEMAP; break;
    case MapKind::NORMAL:
    case MapKind::EXTRA_NORMAL:
        stage->type = ST_NORMALMAP;
        // With this setting the normal map skips picmip and is filtered linearly, even if the
        // stage asked for another filter above.
        if (ShaderCvarOn("r_highQualityNormalMapping")) {
            stage->noPicMip = true;
            stage->hasFilterType = true;
            stage->filterType = FILTER_LINEAR;
        }
        break;
    case MapKind::HEIGHT: stage->type = ST_HEIGHTMAP; break;
    case MapKind::SPECULAR: stage->type = ST_SPECULARMAP; break;
    case MapKind::PHYSICAL: stage->type = ST_PHYSICALMAP; break;
    case MapKind::GLOW:
        stage->type = ST_GLOWMAP;
        stage->stateBits = GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
        break;
    case MapKind::REFLECTION:
    case MapKind::REFLECTION_BLENDED:
        stage->type = ST_REFLECTIONMAP;
        if (kind == MapKind::REFLECTION_BLENDED) stage->stateBits = GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE;
        stage->isCubeMap = true;
        stage->hasWrapType = true;
        stage->wrapType = WRAP_EDGE_CLAMP;
        break;
    case MapKind::LIGHT_FALLOFF:
        stage->type = ST_ATTENUATIONMAP_Z;
        stage->hasWrapType = true;
        stage->wrapType = WRAP_EDGE_CLAMP;
        break;
    }
    if (!name) return;
    // The result is dropped: an image that is not found leaves LoadMap's warning, and the stage
    // still loads.
    LoadMap(stage, name, bundle);
    if (kind != MapKind::EXTRA_NORMAL) return;
    const image_t* image = stage->bundle[bundle].image[0];
    // The bundle can be empty here, because the image was not found or normal mapping is off; the
    // bits are then 0 and the check below fails quietly.
    int bits = image ? Services().ImageBits(image) : 0;
    if ((bits & IMG_NORMALMAP) && (bits & IMG_HASALPHA)) {
        stage->isHeightMapInNormalMap = true;
        ShaderDebug("Found heightmap embedded in normalmap '%s'", name);
    }
}

// Applies the kind twice: first without a name, so that the stage gets its type and defaults even
// if the line names no image, then with the text that was read.
void ParseMapKeyword(MapKind kind, shaderStage_t* stage, const char** text, int bundle) {
    ParseMapName(kind, stage, nullptr, bundle);
    char buffer[1024];
    if (ParseMapText(text, buffer, sizeof(buffer))) ParseMapName(kind, stage, buffer, bundle);
}

// Searches beside a colour map for companion images and, if at least one exists, makes the stage a
// collapsed Phong stage. For "textures/wall.tga" it tries "textures/wall_norm", then
// "textures/wall_bump" and so on. The file test comes before ParseMapName, so a missing companion
// neither warns nor changes the stage.
void LoadExtraMaps(shaderStage_t* stage, const char* name) {
    if (!ShaderCvarOn("r_dpMaterial")) return;
    // Names that start like the built-in images ($white, *white, _white) have no companion files
    // to look for.
    if (name[0] == '$' || name[0] == '*' || name[0] == '_') return;
    ShaderDebug("looking for DarkPlaces extra maps for color map: '%s'", name);
    char base[MAX_QPATH];
    COM_StripExtension(name, base);
    bool found = false;
    for (const ExtraMap& extra : extraMaps) {
        std::string candidate = Str::Format("%s%s", base, extra.suffix);
        if (!Services().ImageFileExists(candidate.c_str())) continue;
        ShaderDebug("found extra %s '%s'", extra.description, candidate);
        ParseMapName(extra.kind, stage, candidate.c_str(), extra.bundle);
        // These normal maps keep Y as it is, unlike defaultNormalFormat. A normalFormat above the
        // map keyword wins here, and one below it replaces this in ParseNormalFormat.
        if (extra.bundle == 1 && !stage->hasNormalFormat) {
            const float format[3] = {1.0f, 1.0f, 1.0f};
            SetStageNormalFormat(stage, format);
            stage->hasNormalFormat = true;
        }
        found = true;
    }
    if (found) {
        stage->dpMaterial = true;
        // ParseMapName has left the type of the last companion in the stage. If that stayed,
        // EndStage would load the colour map under it, and with ST_GLOWMAP and r_glowMapping off
        // LoadMap would skip the image.
        stage->type = ST_COLLAPSE_lighting_PHONG;
        stage->collapseType = COLLAPSE_lighting_PHONG;
    }
}

// Reads one stage block up to its closing brace; the opening brace must already be consumed. A
// keyword is offered to the three handlers in turn until one takes it. When a handler returns
// false the stage ends at once, without EndStage, and text stays where that handler stopped.
bool ParseStage(shaderStage_t* stage, const char** text) {
    StageState st;
    for (;;) {
        // The 1 lets the reader cross line ends, so an empty token means here that the text itself
        // has run out before the closing brace.
        const char* token = COM_ParseExt(text, 1);
        if (!token[0]) {
            ShaderWarn("no matching '}' found");
            return false;
        }
        if (token[0] == '}' && !token[1]) break;
        char keyword[MAX_TOKEN_CHARS];
        // Copied, because the handlers read further tokens and may still compare the keyword
        // afterwards, as the normalHeightMap branch does.
        Q_strncpyz(keyword, token, sizeof(keyword));
        bool handled = false;
        if (!Q_stricmp(keyword, "if")) {
            ParseMaterialExpression(text, &stage->ifExp);
            continue;
        }
        if (!ParseImageKeyword(stage, st, keyword, text, handled)) return false;
        if (handled) continue;
        if (!ParseStateKeyword(stage, st, keyword, text, handled)) return false;
        if (handled) continue;
        if (!ParseColorOrCoordKeyword(stage, keyword, text, handled)) return false;
        if (handled) continue;
        ShaderWarn("unknown shader stage parameter '%s' in shader '%s'", keyword, shader.name);
        // An unknown keyword costs its own line and no more: its arguments are dropped, and
        // reading goes on with the next line.
        SkipRestOfLine(text);
    }
    return EndStage(stage, st);
}
