// The light-mapping stage renderer: a lit stage's diffuse map times the
// surface's lightmap, or lit by the light grid where the surface has none.
#include <GL/glew.h>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_cubeprobe.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_effects.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/backend/tr_view.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_light.h"

namespace {

image_t* IndexedImage(const std::vector<image_t*>& list, int index) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)];
}

// The "nolightmap" surface parameter.
constexpr int SURF_NOLIGHTMAP = 0x400;

// A material that asks for no lightmap draws fully lit, unless its stage is
// lit by the world's lightmap regardless or its first stage takes vertex colours.
bool ForcedWhite(const shader_t* shader, const shaderStage_t* stage) {
    if (stage->implicitLightmap || !(shader->surfaceFlags & SURF_NOLIGHTMAP)) return false;
    return shader->numStages == 0 || !shader->stages[0] || shader->stages[0]->rgbGen != CGEN_VERTEX;
}

// A world surface the map gives no lightmap is vertex-lit: the map's light
// is in its vertex colours (brightened at load like lightmaps), not in the
// light grid, which lights models. Only while "r_vertexLighting" is off, and
// for stages whose colour is the default, so scripted colours stay theirs.
bool VertexLitWorldSurface(const shaderStage_t* stage) {
    if (!tess.bspSurface || tess.lightmapNum >= 0 || r_vertexLighting->integer) return false;
    return stage->rgbGen == CGEN_IDENTITY || stage->rgbGen == CGEN_IDENTITY_LIGHTING ||
           stage->rgbGen == CGEN_VERTEX;
}

image_t* BundleImageOr(const shaderStage_t* stage, int bundle, image_t* fallback) {
    image_t* image = stage->bundle[bundle].image[0];
    return image ? image : fallback;
}

bool WorldHasCubeProbes() { return tr.world && !R_CubeProbes().empty(); }

image_t* ProbeCube(const cubemapProbe_t* probe) {
    return probe && probe->cubemap ? probe->cubemap : R_Builtins().whiteCubeImage;
}

// The specular reflection blends the cube maps of the two probes nearest to
// the entity (or to the eye for the world) by their distances.
void BindCubeProbes(GLShader_lightMapping& program) {
    const trRefEntity_t* entity = backEnd.currentEntity;
    const float* point =
        entity && entity != &trWorldEntity ? entity->e.origin : backEnd.viewParms.orientation.origin;
    cubemapProbe_t *nearest = nullptr, *second = nullptr;
    R_FindTwoNearestCubeMaps(point, &nearest, &second);
    float interpolation = 0;
    image_t *first = R_Builtins().whiteCubeImage, *other = R_Builtins().whiteCubeImage;
    const bool logging = r_logFile && r_logFile->integer;
    if (nearest && second) {
        float d1 = Distance(point, nearest->origin), d2 = Distance(point, second->origin);
        interpolation = d1 + d2 > 0 ? d1 / (d1 + d2) : 0;
        if (logging)
            GL_LogComment(Str::Format("cubeProbeNearestDistance = %f, cubeProbeSecondNearestDistance = %f, "
                                      "interpolation = %f\n",
                                      d1, d2, interpolation)
                              .c_str());
        first = ProbeCube(nearest);
        other = ProbeCube(second);
    } else if (nearest || second) {
        if (logging) GL_LogComment(nearest ? "cubeProbeSecondNearest == NULL\n" : "cubeProbeNearest == NULL\n");
        first = ProbeCube(nearest ? nearest : second);
    } else if (logging) {
        GL_LogComment("cubeProbeNearest && cubeProbeSecondNearest == NULL\n");
    }
    GL_BindToTMU(7, first);
    GL_BindToTMU(8, other);
    program.SetUniform_EnvironmentInterpolation(interpolation);
}

} // namespace

lightMappingInputs_t R_LightMappingInputs(int lightmapNum, bool vertexLightingOn) {
    lightMappingInputs_t in{};
    if (!vertexLightingOn) {
        in.lightmap = IndexedImage(trLightmaps.lightmaps, lightmapNum);
        // Deluxe mapping is a permutation only when the configuration builds it.
        if (in.lightmap && r_deluxeMapping->integer && r_normalMapping->integer)
            in.deluxemap = IndexedImage(trLightmaps.deluxemaps, lightmapNum);
    }
    if (!in.lightmap && tr.world && tr.lightGrid1Image && tr.lightGrid2Image) {
        in.gridColors = tr.lightGrid1Image;
        in.gridDirections = tr.lightGrid2Image;
    }
    return in;
}

void Render_lightMapping(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    GLShader_lightMapping* program = gl_program_lightMapping;
    const auto& builtins = R_Builtins();
    bool lightMapOnly = stage->type == ST_LIGHTMAP;
    lightMappingInputs_t in = R_LightMappingInputs(tess.lightmapNum, r_vertexLighting->integer != 0);
    const bool vertexLit = VertexLitWorldSurface(stage);
    if (ForcedWhite(tess.surfaceShader, stage) || vertexLit) in = lightMappingInputs_t{builtins.whiteImage};
    // A light-map stage without a lightmap multiplies by full light.
    if (lightMapOnly && !in.lightmap && !in.gridColors) in.lightmap = builtins.whiteImage;
    // Without a program, a lightmap or a light grid the stage draws unlit.
    if (!program || (!in.lightmap && !in.gridColors)) {
        Render_generic(stageIndex);
        return;
    }
    GL_LogComment("--- Render_lightMapping ---\n");
    // "r_showLightMaps" shows the lightmap alone, neither blended nor alpha-tested.
    bool lightmapped = tess.bspSurface && !r_vertexLighting->integer && in.lightmap;
    GL_State(lightmapped && r_showLightMaps->integer ? stage->stateBits & 0xFE3E0000u : stage->stateBits);

    tess.vboVertexSprite = false;
    program->SetMacro_USE_BSP_SURFACE(tess.bspSurface);
    program->SetMacro_USE_VERTEX_SKINNING(glConfig2.vboVertexSkinningAvailable && tess.vboVertexSkinning);
    program->SetMacro_USE_VERTEX_ANIMATION(tess.vboVertexAnimation);
    program->SetMacro_USE_LIGHT_MAPPING(in.lightmap != nullptr);
    program->SetMacro_USE_DELUXE_MAPPING(in.deluxemap != nullptr);
    // Permutations the configuration does not build are not asked for.
    bool relief = stage->enableReliefMapping && r_reliefMapping->integer;
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(stage->isHeightMapInNormalMap &&
                                                 (r_reliefMapping->integer || r_normalMapping->integer));
    program->SetMacro_USE_RELIEF_MAPPING(relief);
    const bool reflective = stage->enableNormalMapping && r_specularMapping->integer && WorldHasCubeProbes();
    program->SetMacro_USE_REFLECTIVE_SPECULAR(reflective);
    program->SetMacro_USE_PHYSICAL_MAPPING(stage->enablePhysicalMapping && r_physicalMapping->integer);
    program->BindProgram(stage->deformIndex);

    program->SetUniform_ViewOrigin(tess.bspSurface ? backEnd.orientation.viewOrigin
                                                   : backEnd.viewParms.orientation.origin);
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    if (tess.vboVertexAnimation) program->SetUniform_VertexInterpolation(glstate.attribInterpolation);

    // The tiled dynamic lights: as many as the light upload wrote.
    int tiledLights = r_dynamicLight->integer > 0 ? RB_UploadedLightCount() : 0;
    program->SetUniform_numLights(tiledLights);
    if (tiledLights > 0) {
        if (glConfig2.uniformBufferObjectAvailable)
            program->SetUniformBlock_Lights(trBuffers.lightsBuffer);
        else if (builtins.dlightImage)
            GL_BindToTMU(10, builtins.dlightImage);
    }
    if (r_dynamicLight->integer > 0 && builtins.lighttileRenderImage) GL_BindToTMU(9, builtins.lighttileRenderImage);

    program->SetUniform_AlphaTest(stage->stateBits, RB_EntityAlpha());
    int colorGen = stage->rgbGen == CGEN_VERTEX || stage->rgbGen == CGEN_ONE_MINUS_VERTEX ? stage->rgbGen : CGEN_CONST;
    int alphaGen =
        stage->alphaGen == AGEN_VERTEX || stage->alphaGen == AGEN_ONE_MINUS_VERTEX ? stage->alphaGen : AGEN_CONST;
    vec4_t stageColor = {tess.stageColor[0], tess.stageColor[1], tess.stageColor[2], tess.stageColor[3]};
    if (vertexLit) {
        // The vertex colour is the light: the colour is the vertex colour alone.
        colorGen = CGEN_VERTEX;
        stageColor[0] = stageColor[1] = stageColor[2] = 0;
    }
    program->SetUniform_ColorModulate(colorGen, alphaGen);
    program->SetUniform_Color(stageColor);
    program->SetUniform_TextureMatrix(tess.texMatrices[0]);
    if (in.gridColors && tess.bspSurface)
        program->SetUniform_LightWrapAround(RB_EvalExpression(&stage->wrapAroundLightingExp, 0.0f));
    if (relief) {
        float depthScale = RB_EvalExpression(&stage->depthScaleExp, r_reliefDepthScale->value);
        if (tess.surfaceShader && tess.surfaceShader->reliefDepthScale != 0)
            depthScale *= tess.surfaceShader->reliefDepthScale;
        program->SetUniform_ReliefDepthScale(depthScale);
        program->SetUniform_ReliefOffsetBias(tess.surfaceShader ? tess.surfaceShader->reliefOffsetBias : 0.0f);
        if (!stage->isHeightMapInNormalMap) GL_BindToTMU(2, BundleImageOr(stage, 2, builtins.blackImage));
    }
    vec3_t normalScale = {1, 1, 1};
    if (stage->enableNormalMapping) Tess_ComputeNormalScale(stageIndex, normalScale);
    program->SetUniform_NormalScale(normalScale);
    if (stage->enableSpecularMapping) {
        float minimum = RB_EvalExpression(&stage->specularExponentMinExp, R_CvarFloat(r_specularExponentMin, 0));
        float maximum = RB_EvalExpression(&stage->specularExponentMaxExp, R_CvarFloat(r_specularExponentMax, 16));
        const vec2_t exponent = {maximum - minimum, minimum};
        program->SetUniform_SpecularExponent(exponent);
    }
    if (in.gridColors) {
        program->SetUniform_LightGridOrigin(tr.world->lightGridGLOrigin);
        program->SetUniform_LightGridScale(tr.world->lightGridGLScale);
    }

    GL_SelectTexture(0);
    if (lightMapOnly)
        GL_Bind(builtins.whiteImage);
    else
        BindBundleImage(stage->bundle[0]);
    bool normalMaps = r_normalMapping->integer != 0 || stage->isHeightMapInNormalMap;
    GL_BindToTMU(1, normalMaps ? BundleImageOr(stage, 1, builtins.flatImage) : builtins.flatImage);
    GL_BindToTMU(3, r_specularMapping->integer ? BundleImageOr(stage, 3, builtins.blackImage) : builtins.blackImage);
    GL_BindToTMU(4, in.lightmap ? in.lightmap : in.gridColors);
    GL_BindToTMU(5, in.deluxemap ? in.deluxemap : in.gridColors ? in.gridDirections : builtins.flatImage);
    GL_BindToTMU(6, r_glowMapping->integer ? BundleImageOr(stage, 4, builtins.blackImage) : builtins.blackImage);
    if (stage->enableReliefMapping && !stage->isHeightMapInNormalMap)
        GL_BindToTMU(2, BundleImageOr(stage, 2, builtins.flatImage));
    if (WorldHasCubeProbes()) BindCubeProbes(*program);

    program->SetRequiredVertexPointers();
    Tess_DrawElements();
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}
