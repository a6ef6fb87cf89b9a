// The light-mapping stage renderer: a lit stage's diffuse map times the
// surface's lightmap, or lit by the light grid where the surface has none.
#include <GL/glew.h>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_cubeprobe.h"
#include "engine/renderer/backend/tr_exp_eval.h"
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

// The "nolightmap" surface parameter.
constexpr int SURF_NOLIGHTMAP = 0x400;

// A material that asks for no lightmap draws fully lit, unless its stage is
// lit by the world's lightmap regardless or its first stage takes vertex colours.
bool ForcedWhite(const shader_t* shader, const shaderStage_t* stage) {
    if (stage->implicitLightmap || !shader || !(shader->surfaceFlags & SURF_NOLIGHTMAP)) return false;
    return shader->numStages == 0 || !shader->stages[0] || shader->stages[0]->rgbGen != CGEN_VERTEX;
}

bool WorldHasDeluxeMaps() { return tr.world && tr.worldDeluxeMapping && !trLightmaps.deluxemaps.empty(); }

// The world's light grid, for a surface of the given kind. A world surface
// takes none from the default grid that stands in for a refused one: that
// grid's light is a neutral level for models, not the map's own light.
bool LightGridFor(bool bspSurface) {
    if (!tr.world || !tr.lightGrid1Image || !tr.lightGrid2Image) return false;
    return !(bspSurface && tr.world->defaultLightGrid);
}

image_t* BundleImageOr(const shaderStage_t* stage, int bundle, image_t* fallback) {
    image_t* image = stage->bundle[bundle].image[0];
    return image ? image : fallback;
}

bool WorldHasCubeProbes() { return tr.world && !R_CubeProbes().empty(); }

// "r_vertexLighting" and "r_deluxeMapping" leave the permutations that map
// lightmaps or deluxe maps unbuilt; a stage that would need one draws as
// with white light.
bool Buildable(const lightMappingInputs_t& in) {
    return !(in.lightMapping && r_vertexLighting->integer) && !(in.deluxeMapping && !r_deluxeMapping->integer);
}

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

lightMappingInputs_t R_LightMappingInputs(const shader_t* shader, const shaderStage_t* stage, bool bspSurface,
                                          int lightmapNum) {
    const BuiltinImages& builtins = R_Builtins();
    const int numLightmaps = static_cast<int>(trLightmaps.lightmaps.size());
    const bool lightmapped = !r_vertexLighting->integer && bspSurface && lightmapNum >= 0 && lightmapNum <= numLightmaps;
    const bool deluxe = stage->enableDeluxeMapping && bspSurface && WorldHasDeluxeMaps();
    lightMappingInputs_t in{};
    in.lightmapped = lightmapped;

    in.lightMapping = true;
    if (ForcedWhite(shader, stage)) {
        in.lightmap = builtins.whiteImage;
    } else if (lightmapped) {
        if (tr.fatLightmap)
            in.lightmap = tr.fatLightmap;
        else
            in.lightmap = lightmapNum < numLightmaps ? trLightmaps.lightmaps[lightmapNum] : builtins.whiteImage;
    } else if (LightGridFor(bspSurface)) {
        in.lightmap = tr.lightGrid1Image;
        in.lightMapping = false;
    } else {
        in.lightmap = builtins.whiteImage;
    }

    in.deluxeMapping = true;
    const int numDeluxemaps = static_cast<int>(trLightmaps.deluxemaps.size());
    if (deluxe) {
        in.deluxemap = lightmapNum >= 0 && lightmapNum < numDeluxemaps ? trLightmaps.deluxemaps[lightmapNum]
                                                                      : builtins.blackImage;
    } else if (tr.world && tr.lightGrid2Image) {
        in.deluxemap = tr.lightGrid2Image;
        in.deluxeMapping = false;
    } else {
        in.deluxemap = builtins.blackImage;
    }
    return in;
}

void Render_lightMapping(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    GLShader_lightMapping* program = gl_program_lightMapping;
    const lightMappingInputs_t in = R_LightMappingInputs(tess.surfaceShader, stage, tess.bspSurface, tess.lightmapNum);
    if (!program || !Buildable(in)) {
        Render_generic(stageIndex);
        return;
    }
    const auto& builtins = R_Builtins();
    GL_LogComment("--- Render_lightMapping ---\n");
    // "r_showLightMaps" shows the lightmap alone, neither blended nor alpha-tested.
    GL_State(in.lightmapped && r_showLightMaps->integer ? stage->stateBits & 0xFE3E0000u : stage->stateBits);
    int colorGen = stage->rgbGen == CGEN_VERTEX || stage->rgbGen == CGEN_ONE_MINUS_VERTEX ? stage->rgbGen : CGEN_CONST;
    int alphaGen =
        stage->alphaGen == AGEN_VERTEX || stage->alphaGen == AGEN_ONE_MINUS_VERTEX ? stage->alphaGen : AGEN_CONST;

    tess.vboVertexSprite = false;
    const bool skinning = RB_SkinningActive();
    program->SetMacro_USE_VERTEX_SKINNING(skinning);
    program->SetMacro_USE_VERTEX_ANIMATION(tess.vboVertexAnimation);
    program->SetMacro_USE_BSP_SURFACE(tess.bspSurface);
    program->SetMacro_USE_LIGHT_MAPPING(in.lightMapping);
    program->SetMacro_USE_DELUXE_MAPPING(in.deluxeMapping);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(stage->isHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(stage->enableReliefMapping);
    // Without specular mapping there is no specular term to reflect, and no
    // permutation built for it.
    program->SetMacro_USE_REFLECTIVE_SPECULAR(stage->enableNormalMapping && WorldHasCubeProbes() &&
                                              r_specularMapping->integer);
    program->SetMacro_USE_PHYSICAL_MAPPING(stage->enablePhysicalMapping);
    program->BindProgram(stage->deformIndex);

    if (tess.bspSurface) {
        program->SetUniform_ViewOrigin(backEnd.orientation.viewOrigin);
    } else {
        if (skinning) program->SetUniform_Bones(tess.numBones, reinterpret_cast<const vec4_t*>(tess.bones));
        if (tess.vboVertexAnimation) program->SetUniform_VertexInterpolation(glstate.attribInterpolation);
        program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
        program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
    }
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);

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

    program->SetUniform_Time(RB_MaterialTime());
    program->SetUniform_ColorModulate(colorGen, alphaGen);
    program->SetUniform_Color(tess.stageColor);
    if (tess.bspSurface && !in.lightMapping)
        program->SetUniform_LightWrapAround(RB_EvalExpression(&stage->wrapAroundLightingExp, 0.0f));
    program->SetUniform_AlphaTest(stage->stateBits, RB_EntityAlpha());
    if (stage->enableReliefMapping) {
        float depthScale, offsetBias;
        Tess_ComputeRelief(*stage, depthScale, offsetBias);
        program->SetUniform_ReliefDepthScale(depthScale);
        program->SetUniform_ReliefOffsetBias(offsetBias);
        if (!stage->isHeightMapInNormalMap) GL_BindToTMU(2, BundleImageOr(stage, 2, builtins.flatImage));
    }

    GL_SelectTexture(0);
    if (stage->type == ST_LIGHTMAP) {
        GL_Bind(builtins.whiteImage);
    } else {
        BindBundleImage(stage->bundle[0]);
        program->SetUniform_TextureMatrix(tess.texMatrices[0]);
    }
    if (r_normalMapping->integer || stage->isHeightMapInNormalMap)
        GL_BindToTMU(1, BundleImageOr(stage, 1, builtins.flatImage));
    if (stage->enableNormalMapping) {
        vec3_t normalScale;
        Tess_ComputeNormalScale(stageIndex, normalScale);
        program->SetUniform_NormalScale(normalScale);
    }
    // Without specular mapping or a physical map the material map is read by
    // nothing; black keeps it from being a texture left bound by another draw.
    const bool materialMap = r_specularMapping->integer || stage->enablePhysicalMapping;
    GL_BindToTMU(3, materialMap ? BundleImageOr(stage, 3, builtins.blackImage) : builtins.blackImage);
    if (stage->enableSpecularMapping) {
        float minimum = RB_EvalExpression(&stage->specularExponentMinExp, R_CvarFloat(r_specularExponentMin, 0));
        float maximum = RB_EvalExpression(&stage->specularExponentMaxExp, R_CvarFloat(r_specularExponentMax, 16));
        const vec2_t exponent = {maximum - minimum, minimum};
        program->SetUniform_SpecularExponent(exponent);
    }
    if (WorldHasCubeProbes()) BindCubeProbes(*program);
    if (tr.world && (!in.lightMapping || !in.deluxeMapping)) {
        program->SetUniform_LightGridOrigin(tr.world->lightGridGLOrigin);
        program->SetUniform_LightGridScale(tr.world->lightGridGLScale);
    }
    GL_BindToTMU(4, in.lightmap);
    GL_BindToTMU(5, in.deluxemap);
    if (r_glowMapping->integer) GL_BindToTMU(6, BundleImageOr(stage, 4, builtins.blackImage));

    program->SetRequiredVertexPointers();
    Tess_DrawElements();
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}
