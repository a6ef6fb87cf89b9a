// Material definitions: the keywords outside stage blocks, surface
// parameters, deformations, sky parameters and the standalone map stages.
#include "engine/renderer/materials/tr_shader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/LegacyString.h"
#include "engine/core/Parse.h"
#include "engine/renderer/materials/tr_shader_local.h"

namespace {

// One row of the surface parameter table: a name and the bits it adds to the material's surface
// flags and content flags.
struct infoParm_t {
    const char* name;
    int surfaceFlags;
    int contents;
};

// The search stops at the first match, so row order matters for a name listed twice: "glass" sets
// 0x200000. Rows with two zeros change nothing, but they make the name known, so it raises no
// warning when used as a bare keyword.
const infoParm_t infoParms[] = {
    {"clipmissile", 0, 0x80}, {"water", 0, 0x20}, {"slag", 0, 0x10}, {"lava", 0, 0x8},
    {"playerclip", 0, 0x10000}, {"monsterclip", 0, 0x20000}, {"nodrop", 0, static_cast<int>(0x80000000u)},
    {"nonsolid", 0x4000, 0}, {"blood", 0, 0x20}, {"origin", 0, 0x1000000}, {"trans", 0, 0x20000000},
    {"translucent", 0, 0x20000000}, {"detail", 0, 0x8000000}, {"structural", 0, 0x10000000},
    {"areaportal", 0, 0x8000}, {"clusterportal", 0, 0x100000}, {"donotenter", 0, 0x200000},
    {"donotenterlarge", 0, 0x400000}, {"fog", 0, 0x40}, {"sky", 0x4, 0}, {"lightfilter", 0x8000, 0},
    {"alphashadow", 0x10000, 0}, {"hint", 0x80, 0}, {"slick", 0x2, 0}, {"noimpact", 0x10, 0},
    {"nomarks", 0x20, 0}, {"nooverlays", 0x20, 0}, {"ladder", 0x8, 0}, {"nodamage", 0x1, 0},
    {"monsterslick", 0x4000000, 0}, {"glass", 0x200000, 0}, {"splash", 0x40, 0}, {"metal", 0x1000, 0},
    {"metalsteps", 0x1000, 0}, {"nosteps", 0x2000, 0}, {"woodsteps", 0x40000, 0}, {"grasssteps", 0x80000, 0},
    {"gravelsteps", 0x100000, 0}, {"carpetsteps", 0x2000000, 0}, {"snowsteps", 0x400000, 0},
    {"roofsteps", 0x800000, 0}, {"rubble", 0x1000000, 0}, {"nodraw", 0x80, 0}, {"pointlight", 0x800, 0},
    {"nolightmap", 0x400, 0}, {"nodlight", 0, 0}, {"monsterslicknorth", 0x10000000, 0},
    {"monsterslickeast", 0x20000000, 0}, {"monsterslicksouth", 0x40000000, 0},
    {"monsterslickwest", 0x8000000, 0}, {"metal", 0x1000, 0}, {"stone", 0, 0}, {"wood", 0x40000, 0},
    {"cardboard", 0, 0}, {"liquid", 0, 0}, {"glass", 0, 0}, {"plastic", 0, 0}, {"ricochet", 0, 0},
    {"surftype10", 0, 0}, {"surftype11", 0, 0}, {"surftype12", 0, 0}, {"surftype13", 0, 0},
    {"surftype14", 0, 0}, {"surftype15", 0, 0}, {"trigger", 0, 0}, {"flashlight_trigger", 0, 0},
    {"aassolid", 0, 0}, {"aasobstacle", 0, 0}, {"nullNormal", 0, 0}, {"discrete", 0, 0},
};

// Reads the next token on the current line. An empty token means that the line has no more
// parameters, and the parsers below rely on that to detect missing ones.
const char* Tok(const char** text) { return COM_ParseExt(text, 0); }

bool StartsWith(const char* token, const char* prefix) {
    return !Q_stricmpn(token, prefix, static_cast<int>(std::strlen(prefix)));
}

// Adds the bits of a known name and reports whether it was found. Bits pile up over several calls:
// "water" and then "trans" give content flags 0x20000020.
bool ApplySurfaceParm(const char* name) {
    for (const infoParm_t& parm : infoParms) {
        if (!Q_stricmp(name, parm.name)) {
            shader.surfaceFlags |= parm.surfaceFlags;
            shader.contentFlags |= parm.contents;
            return true;
        }
    }
    return false;
}

// Reads one deformation: its kind, then the parameters that kind needs. Several may be given for
// one material, and they are stored in the order they appear, up to MAX_SHADER_DEFORMS.
void ParseDeformVertexes(const char** text) {
    const char* token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing deform parm in shader '%s'", shader.name);
        return;
    }
    if (shader.numDeforms == MAX_SHADER_DEFORMS) {
        ShaderWarn("MAX_SHADER_DEFORMS in '%s'", shader.name);
        return;
    }
    // The kind is copied because further tokens are read while it is still being compared and
    // printed.
    char kind[MAX_TOKEN_CHARS];
    Q_strncpyz(kind, token, sizeof(kind));
    shaderDeform_t* ds = &shader.deforms[shader.numDeforms++];

    // Sprites are a mode of the whole material rather than a vertex deformation, so the slot taken
    // just above is given back. "autosprite2" selects mode 2, the other two names mode 1.
    if (!Q_stricmp(kind, "autosprite") || !Q_stricmp(kind, "sprite") || !Q_stricmp(kind, "autosprite2")) {
        shader.numDeforms--;
        shader.autoSpriteMode = Q_stricmp(kind, "autosprite2") ? 1 : 2;
        return;
    }
    // Reads one number and returns false at the end of the line. Text that is not a number counts
    // as 0, as atof defines it.
    auto number = [text](float& out) {
        const char* t = Tok(text);
        if (!t[0]) return false;
        out = static_cast<float>(std::atof(t));
        return true;
    };
    if (!Q_stricmp(kind, "bulge")) {
        if (!number(ds->bulgeWidth) || !number(ds->bulgeHeight) || !number(ds->bulgeSpeed)) {
            ShaderWarn("missing deformVertexes bulge parm in shader '%s'", shader.name);
            return;
        }
        ds->deformation = DEFORM_BULGE;
        return;
    }
    if (!Q_stricmp(kind, "wave")) {
        float div;
        if (!number(div)) {
            ShaderWarn("missing deformVertexes parm in shader '%s'", shader.name);
            return;
        }
        // The file gives a divisor and the code stores its reciprocal: 50 becomes 0.02. Zero
        // cannot be inverted, so a fixed spread of 100 stands in for it, with a warning.
        if (div == 0) {
            ds->deformationSpread = 100.0f;
            ShaderWarn("illegal div value of 0 in deformVertexes command for shader '%s'", shader.name);
        } else {
            ds->deformationSpread = 1.0f / div;
        }
        ParseWaveParameters(text, &ds->deformationWave);
        ds->deformation = DEFORM_WAVE;
        return;
    }
    if (!Q_stricmp(kind, "normal")) {
        if (!number(ds->deformationWave.amplitude) || !number(ds->deformationWave.frequency)) {
            ShaderWarn("missing deformVertexes parm in shader '%s'", shader.name);
            return;
        }
        ds->deformation = DEFORM_NORMALS;
        return;
    }
    // Both kinds start with three numbers. "rotgrow" ends there, while "move" goes on with a
    // waveform that drives the movement.
    if (!Q_stricmp(kind, "move") || !Q_stricmp(kind, "rotgrow")) {
        for (float& v : ds->moveVector) {
            if (!number(v)) {
                ShaderWarn("missing deformVertexes parm in shader '%s'", shader.name);
                return;
            }
        }
        if (!Q_stricmp(kind, "rotgrow")) {
            ds->deformation = DEFORM_ROTGROW;
            return;
        }
        ParseWaveParameters(text, &ds->deformationWave);
        ds->deformation = DEFORM_MOVE;
        return;
    }
    if (!Q_stricmp(kind, "flare")) {
        if (!number(ds->flareSize)) ShaderWarn("missing deformVertexes flare parm in shader '%s'", shader.name);
        return;
    }
    ShaderWarn("unknown deformVertexes subtype '%s' found in shader '%s'", kind, shader.name);
}

// The point of a sky-box face at s, t in [-1, 1], for the sky distance.
void SkyBoxPoint(int side, float s, float t, float zFar, float out[3]) {
    // Half the edge length of the box. For a distance of 1024 it is about 585.14, which puts a
    // corner at sqrt(3) times that, about 1013.5, so the whole box stays within the distance.
    const float b = zFar * 0.5714286f;
    switch (side) {
    case 0: out[0] = b; out[1] = -s * b; out[2] = t * b; break;
    case 1: out[0] = -b; out[1] = s * b; out[2] = t * b; break;
    case 2: out[0] = s * b; out[1] = b; out[2] = t * b; break;
    case 3: out[0] = -s * b; out[1] = -b; out[2] = t * b; break;
    case 4: out[0] = -t * b; out[1] = -s * b; out[2] = b; break;
    default: out[0] = t * b; out[1] = -s * b; out[2] = -b; break;
    }
}

// Fills the cloud texture coordinates for a grid of 9 by 9 points on each of the six box faces.
// The grid and skyDistance belong to trShaders, not to one material, so the sky parsed last
// determines them.
void InitCloudGrid(float heightCloud) {
    const float radiusWorld = 4096;
    trShaders.skyDistance = 1024;
    for (int side = 0; side < 6; side++) {
        for (int t = -4; t <= 4; t++) {
            for (int s = -4; s <= 4; s++) {
                float v[3];
                SkyBoxPoint(side, s / 4.0f, t / 4.0f, trShaders.skyDistance, v);
                float lengthSq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                // Finds how far to stretch v until it meets the cloud sphere, of radius
                // radiusWorld + heightCloud, seen from a point on the world sphere. This is the
                // positive root of a quadratic. Straight up with height 512, p is 512 / 585.14 =
                // 0.875, so the point lies exactly 512 above the viewer.
                float p = (2 * std::sqrt((2 * radiusWorld * heightCloud + heightCloud * heightCloud) * lengthSq +
                                         radiusWorld * radiusWorld * v[2] * v[2]) -
                           2 * radiusWorld * v[2]) /
                          (2 * lengthSq);
                // Adding the radius to z measures the point from the centre of the sphere. It is
                // then scaled to length 1, which keeps x and y in the range acos accepts. Straight
                // up gives pi/2 for both coordinates.
                float w[3] = {p * v[0], p * v[1], p * v[2] + radiusWorld};
                float length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
                if (length > 0) {
                    for (float& c : w) c /= length;
                }
                float* out = trShaders.cloudGridTexCoords[side][t + 4][s + 4];
                out[0] = std::acos(w[0]);
                out[1] = std::acos(w[1]);
            }
        }
    }
}

// Looks up a cube map and falls back to the built-in black cube with a warning. The size limits
// are taken as they are now, so imageMinDimension and imageMaxDimension affect a sky box only if
// they come before skyParms.
image_t* FindSkyBox(const char* name, const char* which) {
    char boxName[MAX_QPATH];
    Q_strncpyz(boxName, name, sizeof(boxName));
    imageParams_t params;
    // Clamping stops filtering at the border of a face from picking up texels from its opposite
    // edge, which would show as seams.
    params.wrapType = WRAP_EDGE_CLAMP;
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;
    image_t* image = Services().FindCubeImage(boxName, params);
    if (image) return image;
    ShaderWarn("could not find cubemap '%s' for %s skybox in shader '%s'", boxName, which, shader.name);
    return BuiltinImage("_blackCube");
}

// Expects three parameters in order: outer box, cloud height, inner box, with "-" for a box that
// is not wanted. The material becomes a sky only after all three have been read.
void ParseSkyParameters(const char** text) {
    const char* token = Tok(text);
    if (!token[0]) {
        ShaderWarn("'skyParms' missing parameter in shader '%s'", shader.name);
        return;
    }
    if (std::strcmp(token, "-")) shader.sky.outerbox = FindSkyBox(token, "outer");

    token = Tok(text);
    if (!token[0]) {
        ShaderWarn("'skyParms' missing parameter in shader '%s'", shader.name);
        return;
    }
    shader.sky.cloudHeight = static_cast<float>(std::atof(token));
    // Zero means the default height. A "-" ends up here as well, since atof turns it into 0.
    if (!shader.sky.cloudHeight) shader.sky.cloudHeight = 512;
    InitCloudGrid(shader.sky.cloudHeight);

    token = Tok(text);
    if (!token[0]) {
        ShaderWarn("'skyParms' missing parameter in shader '%s'", shader.name);
        return;
    }
    if (std::strcmp(token, "-")) shader.sky.innerbox = FindSkyBox(token, "inner");
    shader.isSky = true;
}

// Reads colour, intensity and two angles in degrees into trShaders, so the last sun parsed applies
// to all materials. The direction changes only once all six values have been read.
void ParseSun(const char** text) {
    float values[6];
    for (int i = 0; i < 6; i++) {
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parm for 'q3map_sun' keyword in shader '%s'", shader.name);
            return;
        }
        values[i] = static_cast<float>(std::atof(token));
        if (i < 3) trShaders.sunLight[i] = values[i];
        // The colour is scaled to length 1 before the fourth value multiplies it, so only its
        // ratios matter: "3 4 0 100" gives 0.6, 0.8, 0 and then 60, 80, 0. A black colour is left
        // as it is to avoid dividing by zero.
        if (i == 2) {
            float* v = trShaders.sunLight;
            float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (length > 0) {
                for (int c = 0; c < 3; c++) v[c] /= length;
            }
        }
        if (i == 3) {
            for (float& c : trShaders.sunLight) c *= values[3];
        }
    }
    float a = values[4] * (1.0f / 180.0f) * static_cast<float>(M_PI);
    float e = values[5] * (1.0f / 180.0f) * static_cast<float>(M_PI);
    // Turns the two angles into a unit vector. With 90 and 30 degrees the result is about (0,
    // 0.866, 0.5).
    trShaders.sunDirection[0] = std::cos(a) * std::cos(e);
    trShaders.sunDirection[1] = std::sin(a) * std::cos(e);
    trShaders.sunDirection[2] = std::sin(e);
}

// Reads a mode, a depth scale and an optional offset given as a word and a number. The off words
// set disableReliefMapping but do not end the parse, so the parameters after them are still read
// and stored.
void ParseReliefMapping(const char** text, const char* keyword) {
    const char* token = Tok(text);
    if (!Q_stricmp(token, "none") || !Q_stricmp(token, "disable") || !Q_stricmp(token, "off")) {
        shader.disableReliefMapping = true;
    } else if (!Q_stricmp(token, "linear")) {
        ShaderWarn("unsupported parm for '%s' keyword in shader '%s'", keyword, shader.name);
    } else if (Q_stricmp(token, "default") && Q_stricmp(token, "normal") && Q_stricmp(token, "relief") &&
               std::strcmp(token, "-")) {
        ShaderWarn("invalid parm for '%s' keyword in shader '%s'", keyword, shader.name);
        // An empty token means the line has already ended, and skipping further could drop the
        // next one.
        if (token[0]) SkipRestOfLine(text);
        return;
    }
    token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing parm for '%s' keyword in shader '%s'", keyword, shader.name);
        return;
    }
    shader.reliefDepthScale = static_cast<float>(std::atof(token));

    token = Tok(text);
    if (!token[0]) return;
    float divisor, base;
    if (!Q_stricmp(token, "bias")) {
        divisor = 1, base = 0;
    } else if (!Q_stricmp(token, "match")) {
        divisor = 1, base = 1;
    } else if (!Q_stricmp(token, "match8")) {
        divisor = 255, base = 1;
    } else if (!Q_stricmp(token, "match16")) {
        divisor = 65535, base = 1;
    } else {
        ShaderWarn("invalid parm for '%s' keyword in shader '%s'", keyword, shader.name);
        SkipRestOfLine(text);
        return;
    }
    token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing parm for '%s' keyword in shader '%s'", keyword, shader.name);
        return;
    }
    // Brings all forms to one bias. "bias 0.25" gives -0.25, "match 0.5" gives 0.5, and "match8
    // 128" gives 1 - 128 / 255, about 0.498.
    shader.reliefOffsetBias = base - static_cast<float>(std::atof(token)) / divisor;
}

// Stores an alternative material for a named state. The position of the state in whenTokens,
// counted from 1, is the slot in altShaders, and 0 means not found. A second line for the same
// state replaces the first.
void ParseWhen(const char** text) {
    const char* token = Tok(text);
    int number = 0;
    const char* state = whenTokens;
    for (int i = 1; i < MAX_ALT_SHADERS && *state; i++) {
        if (!Q_stricmp(state, token)) {
            number = i;
            break;
        }
        // Steps over the name and its zero byte. The bound is checked here because the loop
        // condition reads the next byte straight away.
        state += std::strlen(state) + 1;
        if (state >= whenTokens + sizeof(whenTokens)) break;
    }
    if (!number) {
        ShaderWarn("unknown parameter '%s' for 'when' in '%s'", token, shader.name);
        return;
    }
    token = COM_ParseExtSimple(text, 0);
    if (!token[0]) {
        ShaderWarn("missing shader name for 'when'");
        return;
    }
    // The name must outlive the token, because ResolveAltShaders looks it up only after the
    // material is finished. Until then index 0 points to the default.
    shader.altShaders[number].name = CopyStringToHunk(token);
    shader.altShaders[number].index = 0;
}

// Records the state bits and culling of a material described by one image name instead of stages.
// The blend and mask forms are two-sided; any other keyword starting with "implicit" gives an
// opaque, front-sided one.
void ParseImplicit(const char* keyword, const char** text) {
    if (!Q_stricmp(keyword, "implicitMapGL1")) {
        // The name is read only to get past it, so that it is not taken for the next keyword.
        COM_ParseExtSimple(text, 0);
        return;
    }
    if (!Q_stricmp(keyword, "implicitBlend")) {
        implicitStateBits = GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
        implicitCullType = CT_TWO_SIDED;
    } else if (!Q_stricmp(keyword, "implicitMask")) {
        implicitStateBits = GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128;
        implicitCullType = CT_TWO_SIDED;
    } else {
        implicitStateBits = GLS_DEPTHMASK_TRUE;
        implicitCullType = CT_FRONT_SIDED;
    }
    const char* token = COM_ParseExtSimple(text, 0);
    // Without a name, "-" is stored. The name must not stay empty, because ParseShaderDefinition
    // accepts a material without stages if this field is set.
    Q_strncpyz(implicitMapName, token[0] ? token : "-", sizeof(implicitMapName));
}

// Links a keyword to the kind of map it loads. The bump field only selects the wording of the
// deprecation warning.
struct StandaloneMap {
    const char* keyword;
    MapKind kind;
    bool bump;
};

const StandaloneMap standaloneMaps[] = {
    {"diffuseMap", MapKind::DIFFUSE, false},
    {"normalMap", MapKind::NORMAL, false},
    {"bumpMap", MapKind::NORMAL, true},
    {"specularMap", MapKind::SPECULAR, false},
    {"physicalMap", MapKind::PHYSICAL, false},
    {"glowMap", MapKind::GLOW, false},
    {"reflectionMap", MapKind::REFLECTION, false},
    {"reflectionMapBlended", MapKind::REFLECTION_BLENDED, false},
};

// A whole stage from one map keyword outside braces. All records in use:
// refused, so a runaway list of map lines cannot write past them.
void ParseStandaloneStage(MapKind kind, const char** text) {
    if (shader.numStages >= MAX_SHADER_STAGES) {
        ShaderWarn("too many stages in shader %s", shader.name);
        SkipRestOfLine(text);
        return;
    }
    shaderStage_t* stage = &stages[shader.numStages];
    // The stage is filled in place and counted only afterwards. A standalone diffuse map asks for
    // the implicit lightmap, and a normal map without a format of its own gets the default one,
    // whose signs SetStageFeatures later applies.
    ParseMapKeyword(kind, stage, text, 0);
    if (kind == MapKind::DIFFUSE) stage->implicitLightmap = true;
    if (kind == MapKind::NORMAL && !stage->hasNormalFormat) SetStageNormalFormat(stage, defaultNormalFormat);
    shader.numStages++;
}

// Handles one keyword outside the stage blocks, reading its parameters from the same line. The
// order of the tests matters, as exact names must come before the prefixes that cover them. It
// returns false only for a bad fogParms vector; an unknown keyword costs a warning and the rest of
// its line.
bool ParseMaterialKeyword(const char* keyword, const char** text) {
    if (StartsWith(keyword, "qer") || !Q_stricmp(keyword, "description") || !Q_stricmp(keyword, "renderbump") ||
        !Q_stricmp(keyword, "guiSurf")) {
        SkipRestOfLine(text);
    } else if (!Q_stricmp(keyword, "q3map_sun")) {
        // Tested ahead of the "q3map" prefix further down, which would otherwise skip the line.
        ParseSun(text);
    } else if (!Q_stricmp(keyword, "noShadows")) {
        shader.noShadows = true;
    } else if (!Q_stricmp(keyword, "translucent")) {
        shader.translucent = true;
    } else if (!Q_stricmp(keyword, "forceOpaque")) {
        shader.forceOpaque = true;
    } else if (!Q_stricmp(keyword, "forceSolid") || !Q_stricmp(keyword, "solid")) {
    } else if (!Q_stricmp(keyword, "deformVertexes") || !Q_stricmp(keyword, "deform")) {
        ParseDeformVertexes(text);
    } else if (!Q_stricmp(keyword, "tesssize")) {
        SkipRestOfLine(text);
    } else if (!Q_stricmp(keyword, "noFragment")) {
    } else if (StartsWith(keyword, "q3map")) {
        SkipRestOfLine(text);
    } else if (!Q_stricmp(keyword, "surfaceParm")) {
        // The result is not used, so an unknown surface parameter passes without a warning, unlike
        // an unknown bare keyword.
        ApplySurfaceParm(Tok(text));
    } else if (!Q_stricmp(keyword, "nomipmap") || !Q_stricmp(keyword, "nomipmaps")) {
        // Turning mipmaps off also turns off picture size reduction; "nopicmip" does only the
        // latter.
        shader.filterType = FILTER_LINEAR;
        shader.noPicMip = true;
    } else if (!Q_stricmp(keyword, "nopicmip")) {
        shader.noPicMip = true;
    } else if (!Q_stricmp(keyword, "imageMinDimension") || !Q_stricmp(keyword, "imageMaxDimension")) {
        const char* token = Tok(text);
        if (token[0]) {
            int value = static_cast<int>(std::strtol(token, nullptr, 10));
            (Q_stricmp(keyword, "imageMinDimension") ? shader.imageMaxDimension : shader.imageMinDimension) = value;
        }
    } else if (!Q_stricmp(keyword, "allowcompress") || !Q_stricmp(keyword, "nocompress")) {
    } else if (!Q_stricmp(keyword, "polygonOffset")) {
        shader.polygonOffset = true;
        const char* token = Tok(text);
        if (token[0]) shader.polygonOffsetValue = static_cast<float>(std::atof(token));
    } else if (!Q_stricmp(keyword, "parallax")) {
        ShaderWarn("deprecated keyword '%s' in shader '%s', this was a workaround for a design flaw, there is no "
                   "need for it",
                   keyword, shader.name);
        SkipRestOfLine(text);
    } else if (!Q_stricmp(keyword, "dpoffsetmapping") && ShaderCvarOn("r_dpMaterial")) {
        // Reached only while r_dpMaterial is on. Otherwise the keyword falls through to the "dp"
        // prefix at the end, which reports it as disabled and skips its parameters.
        ParseReliefMapping(text, keyword);
    } else if (!Q_stricmp(keyword, "entityMergable")) {
        shader.entityMergable = true;
    } else if (!Q_stricmp(keyword, "fogParms")) {
        if (!ParseParenVector(text, shader.fogParms.color)) return false;
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing parm for 'fogParms' keyword in shader '%s'", shader.name);
        } else {
            // Only a line with both colour and depth makes the material sort as fog. Anything
            // after the depth is skipped.
            shader.fogParms.depthForOpaque = static_cast<float>(std::atof(token));
            shader.sort = SS_FOG;
            SkipRestOfLine(text);
        }
    } else if (!Q_stricmp(keyword, "noFog")) {
        shader.noFog = true;
    } else if (!Q_stricmp(keyword, "portal")) {
        shader.sort = SS_PORTAL;
        shader.isPortal = true;
        const char* token = Tok(text);
        // The range is optional and defaults to 256. The mirror keyword sets the same sort and
        // portal flag but leaves the range alone.
        shader.portalRange = token[0] ? static_cast<float>(std::atof(token)) : 256.0f;
    } else if (!Q_stricmp(keyword, "mirror")) {
        shader.sort = SS_PORTAL;
        shader.isPortal = true;
    } else if (!Q_stricmp(keyword, "skyparms")) {
        ParseSkyParameters(text);
    } else if (!Q_stricmp(keyword, "sunshader")) {
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing shader name for 'sunshader'");
        } else {
            // Copied to the hunk because trShaders keeps the name beyond this parse.
            trShaders.sunShaderName = CopyStringToHunk(token);
        }
    } else if (!Q_stricmp(keyword, "light")) {
        Tok(text);
    } else if (!Q_stricmp(keyword, "cull")) {
        const char* token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing cull parms in shader '%s'", shader.name);
        } else if (!Q_stricmp(token, "none") || !Q_stricmp(token, "twoSided") || !Q_stricmp(token, "disable")) {
            shader.cullType = CT_TWO_SIDED;
        } else if (!Q_stricmp(token, "back") || !Q_stricmp(token, "backside") || !Q_stricmp(token, "backsided")) {
            shader.cullType = CT_BACK_SIDED;
        } else {
            ShaderWarn("invalid cull parm '%s' in shader '%s'", token, shader.name);
        }
    } else if (!Q_stricmp(keyword, "twoSided")) {
        shader.cullType = CT_TWO_SIDED;
    } else if (!Q_stricmp(keyword, "backSided")) {
        shader.cullType = CT_BACK_SIDED;
    } else if (ParseWrapType(keyword, shader.wrapType)) {
    } else if (!Q_stricmp(keyword, "sort")) {
        ParseSortKeyword(text);
    } else if (StartsWith(keyword, "implicit")) {
        ParseImplicit(keyword, text);
    } else {
        // Maps given outside braces are compared by exact name, so "reflectionMap" does not catch
        // "reflectionMapBlended".
        for (const StandaloneMap& map : standaloneMaps) {
            if (Q_stricmp(keyword, map.keyword)) continue;
            if (map.bump) {
                ShaderWarn("deprecated idTech4 standalone stage '%s' in shader '%s', better use 'normalMap' keyword "
                           "and move this line and pack related textures within one single curly bracket stage "
                           "pair",
                           keyword, shader.name);
            } else {
                ShaderWarn("deprecated idTech4 standalone stage '%s' in shader '%s', better move this line and pack "
                           "related textures within one single curly bracket stage pair",
                           keyword, shader.name);
            }
            ParseStandaloneStage(map.kind, text);
            return true;
        }
        if (!Q_stricmp(keyword, "dpreflectcube")) {
            if (!ShaderCvarOn("r_dpMaterial")) {
                ShaderWarn("disabled DarkPlaces shader parameter '%s' in '%s'", keyword, shader.name);
                SkipRestOfLine(text);
            } else {
                ParseStandaloneStage(MapKind::REFLECTION_BLENDED, text);
            }
        } else if (!Q_stricmp(keyword, "lightFalloffImage")) {
            ParseStandaloneStage(MapKind::LIGHT_FALLOFF, text);
        } else if (!Q_stricmp(keyword, "DECAL_MACRO") || !Q_stricmp(keyword, "DECAL_ALPHATEST_MACRO")) {
            // Shorthand for a decal: an offset of 1 and the matching sort order. R_FinishShader
            // would also pick SS_DECAL for an offset material, but only while sort is still 0.
            shader.polygonOffset = true;
            shader.polygonOffsetValue = 1.0f;
            shader.sort = SS_DECAL;
        } else if (!Q_stricmp(keyword, "when")) {
            ParseWhen(text);
        } else if (ApplySurfaceParm(keyword)) {
        } else {
            // Reached when the name is neither a keyword nor a surface parameter. Skipping the
            // line afterwards keeps its parameters from being read as keywords.
            if (StartsWith(keyword, "dp")) {
                if (ShaderCvarOn("r_dpMaterial")) {
                    ShaderWarn("unknown DarkPlaces shader parameter '%s' in '%s'", keyword, shader.name);
                } else {
                    ShaderWarn("disabled DarkPlaces shader parameter '%s' in '%s'", keyword, shader.name);
                }
            } else {
                ShaderWarn("unknown general shader parameter '%s' in '%s'", keyword, shader.name);
            }
            SkipRestOfLine(text);
        }
    }
    return true;
}

} // namespace

// Reads three numbers between parentheses, all on one line. The values are written as they are
// read, so after a failure out may be partly changed.
bool ParseParenVector(const char** text, float out[3]) {
    const char* token = Tok(text);
    if (std::strcmp(token, "(")) {
        ShaderWarn("missing parenthesis in shader '%s'", shader.name);
        return false;
    }
    for (int i = 0; i < 3; i++) {
        token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing vector element in shader '%s'", shader.name);
            return false;
        }
        out[i] = static_cast<float>(std::atof(token));
    }
    token = Tok(text);
    if (std::strcmp(token, ")")) {
        ShaderWarn("missing parenthesis in shader '%s'", shader.name);
        return false;
    }
    return true;
}

// Turns a waveform name into its constant by position, so the list must keep the order of the GF_
// values that start at GF_SIN: "triangle" gives GF_SIN + 2. An unknown name becomes a sine wave
// with a warning.
int ParseGenFuncName(const char* name) {
    static const char* const names[] = {"sin", "square", "triangle", "sawtooth", "inversesawtooth", "noise"};
    for (int i = 0; i < 6; i++) {
        if (!Q_stricmp(name, names[i])) return GF_SIN + i;
    }
    ShaderWarn("invalid genfunc name '%s' in shader '%s'", name, shader.name);
    return GF_SIN;
}

// Reads the function name, then base, amplitude, phase and frequency in that order. If the line
// ends early, the remaining fields keep their earlier values, and the caller is not told.
void ParseWaveParameters(const char** text, waveParams_t* wave) {
    const char* token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing waveform parm in shader '%s'", shader.name);
        return;
    }
    wave->func = ParseGenFuncName(token);
    float* values[] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
    for (float* value : values) {
        token = Tok(text);
        if (!token[0]) {
            ShaderWarn("missing waveform parm in shader '%s'", shader.name);
            return;
        }
        *value = static_cast<float>(std::atof(token));
    }
}

// Accepts a known name or a plain number. Text that is neither becomes 0, which the finishing step
// treats as undecided, so it chooses a sort itself.
void ParseSortKeyword(const char** text) {
    const char* token = Tok(text);
    if (!token[0]) {
        ShaderWarn("missing sort parameter in shader '%s'", shader.name);
        return;
    }
    static const struct {
        const char* name;
        int sort;
    } sorts[] = {
        {"portal", SS_PORTAL}, {"subview", SS_PORTAL}, {"sky", SS_ENVIRONMENT_FOG},
        {"environment", SS_ENVIRONMENT_FOG}, {"opaque", SS_OPAQUE}, {"decal", SS_DECAL},
        {"seeThrough", SS_SEE_THROUGH}, {"banner", SS_BANNER}, {"underwater", SS_UNDERWATER}, {"far", SS_FAR},
        {"medium", SS_MEDIUM}, {"close", SS_CLOSE}, {"additive", SS_BLEND1}, {"almostNearest", SS_ALMOST_NEAREST},
        {"nearest", SS_NEAREST}, {"postProcess", SS_POST_PROCESS},
    };
    for (const auto& s : sorts) {
        if (!Q_stricmp(token, s.name)) {
            shader.sort = static_cast<float>(s.sort);
            return;
        }
    }
    shader.sort = static_cast<float>(std::strtod(token, nullptr));
}

// Parses the body of one material from its opening brace to the closing one. On false the records
// may be partly filled. Success needs something to show: a stage, a sky, forceOpaque, the content
// bit that "fog" sets in infoParms, or an implicit map.
bool ParseShaderDefinition(const char** text) {
    const char* token = COM_ParseExt(text, 1);
    if (token[0] != '{') {
        ShaderWarn("no preceding '}' in shader %s", shader.name);
        return false;
    }
    for (;;) {
        // Keywords may stand on any line, so line breaks are allowed here, unlike in Tok, which
        // reads their parameters. An empty token therefore means that the text itself has ended.
        token = COM_ParseExt(text, 1);
        if (!token[0]) {
            ShaderWarn("no concluding '}' in shader %s", shader.name);
            return false;
        }
        if (token[0] == '}') break;
        if (token[0] == '{') {
            // A braced stage over the limit fails the whole material, while ParseStandaloneStage
            // only drops its line.
            if (shader.numStages >= MAX_SHADER_STAGES - 1) {
                ShaderWarn("too many stages in shader %s", shader.name);
                return false;
            }
            // The count goes up only after the stage has parsed, so numStages is always the index
            // of the next record to fill.
            if (!ParseStage(&stages[shader.numStages], text)) return false;
            shader.numStages++;
            continue;
        }
        // Copied because the handlers read more tokens and still need the keyword for later
        // comparisons and warnings.
        char keyword[MAX_TOKEN_CHARS];
        Q_strncpyz(keyword, token, sizeof(keyword));
        if (!ParseMaterialKeyword(keyword, text)) return false;
    }

    bool drawsSomething = shader.forceOpaque || shader.isSky || shader.numStages > 0 || (shader.contentFlags & 0x40);
    return drawsSomething || implicitMapName[0];
}
