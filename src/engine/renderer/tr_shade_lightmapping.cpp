// The light-mapping stage renderer: a lit stage's diffuse map times the
// surface's lightmap, or lit by the light grid where the surface has none.
#include <GL/glew.h>

#include "engine/renderer/gl_shader_programs.h"
#include "engine/renderer/tr_image_gl.h"
#include "engine/renderer/tr_light.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/tr_shade.h"
#include "engine/renderer/tr_shade_material.h"
#include "engine/renderer/tr_surface.h"

namespace {

// An index outside the list, such as -1, gives null rather than an error; R_LightMappingInputs
// relies on that to move on to the light grid.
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
    // The first stage decides here, not the stage being drawn. A material with no stages, or an
    // empty first slot, has no vertex colours to keep and counts as fully lit.
    return shader->numStages == 0 || !shader->stages[0] || shader->stages[0]->rgbGen != CGEN_VERTEX;
}

// Looks only at the bundle's first image; the fallback keeps a texture unit filled with a neutral
// map when the stage has none.
image_t* BundleImageOr(const shaderStage_t* stage, int bundle, image_t* fallback) {
    image_t* image = stage->bundle[bundle].image[0];
    return image ? image : fallback;
}

} // namespace

// Chooses one light source for a surface: its lightmap, with a deluxe map if there is one, or else
// the light grid's two images. Vertex lighting skips the lightmaps and so goes straight to the
// grid. With neither source the record comes back all null, which the caller must handle.
lightMappingInputs_t R_LightMappingInputs(int lightmapNum, bool vertexLightingOn) {
    lightMappingInputs_t in{};
    if (!vertexLightingOn) {
        in.lightmap = IndexedImage(trLightmaps.lightmaps, lightmapNum);
        // Deluxe mapping is a permutation only when the configuration builds it.
        if (in.lightmap && r_deluxeMapping->integer && r_normalMapping->integer)
            in.deluxemap = IndexedImage(trLightmaps.deluxemaps, lightmapNum);
    }
    // The grid counts only as a complete set. Render_lightMapping reads tr.world whenever
    // gridColors is set, without testing it again, so the world check has to stay part of this
    // condition.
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
    // The whole record is replaced, so a deluxe map or grid images chosen above are dropped too
    // and cannot shade a surface meant to be fully lit.
    if (ForcedWhite(tess.surfaceShader, stage)) in = lightMappingInputs_t{builtins.whiteImage};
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

    // The macros select the program's permutation, so they are set before BindProgram; the
    // uniforms come after it because they go to the bound program.
    program->SetMacro_USE_BSP_SURFACE(tess.bspSurface);
    program->SetMacro_USE_VERTEX_SKINNING(glConfig2.vboVertexSkinningAvailable && tess.vboVertexSkinning);
    program->SetMacro_USE_VERTEX_ANIMATION(tess.vboVertexAnimation);
    // False means grid lighting here: the early return has already ruled out a stage with neither
    // a lightmap nor grid colours.
    program->SetMacro_USE_LIGHT_MAPPING(in.lightmap != nullptr);
    program->SetMacro_USE_DELUXE_MAPPING(in.deluxemap != nullptr);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(false);
    program->SetMacro_USE_RELIEF_MAPPING(false);
    program->SetMacro_USE_REFLECTIVE_SPECULAR(false);
    program->SetMacro_USE_PHYSICAL_MAPPING(false);
    program->BindProgram(stage->deformIndex);

    program->SetUniform_ViewOrigin(backEnd.orientation.viewOrigin);
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    if (tess.vboVertexAnimation) program->SetUniform_VertexInterpolation(glstate.attribInterpolation);
    program->SetUniform_AlphaTest(stage->stateBits);
    // Only the two vertex colour modes reach the program as such; any other generator becomes a
    // constant, whose value is taken from tess.stageColor. The alpha mode below is reduced in the
    // same way.
    int colorGen = stage->rgbGen == CGEN_VERTEX || stage->rgbGen == CGEN_ONE_MINUS_VERTEX ? stage->rgbGen : CGEN_CONST;
    int alphaGen =
        stage->alphaGen == AGEN_VERTEX || stage->alphaGen == AGEN_ONE_MINUS_VERTEX ? stage->alphaGen : AGEN_CONST;
    program->SetUniform_ColorModulate(colorGen, alphaGen);
    program->SetUniform_Color(tess.stageColor);
    program->SetUniform_TextureMatrix(tess.texMatrices[0]);
    const vec3_t normalScale = {1, 1, 1};
    program->SetUniform_NormalScale(normalScale);
    const vec2_t specularExponent = {0, 16};
    program->SetUniform_SpecularExponent(specularExponent);
    program->SetUniform_LightWrapAround(0.0f);
    if (in.gridColors) {
        program->SetUniform_LightGridOrigin(tr.world->lightGridGLOrigin);
        program->SetUniform_LightGridScale(tr.world->lightGridGLScale);
    }

    GL_SelectTexture(0);
    // A light-map stage has no diffuse map to multiply, and white leaves the light unchanged.
    if (lightMapOnly)
        GL_Bind(builtins.whiteImage);
    else
        BindBundleImage(stage->bundle[0]);
    bool normalMaps = r_normalMapping->integer != 0;
    // A map that is switched off or absent gets a flat or black image, so the unit does not keep a
    // texture from an earlier draw.
    GL_BindToTMU(1, normalMaps ? BundleImageOr(stage, 1, builtins.flatImage) : builtins.flatImage);
    GL_BindToTMU(3, r_specularMapping->integer ? BundleImageOr(stage, 3, builtins.blackImage) : builtins.blackImage);
    // Units 4 and 5 are shared by both kinds of lighting. With a lightmap alone they hold the
    // lightmap and the flat image; with the grid they hold its colours and directions.
    GL_BindToTMU(4, in.lightmap ? in.lightmap : in.gridColors);
    GL_BindToTMU(5, in.deluxemap ? in.deluxemap : in.gridColors ? in.gridDirections : builtins.flatImage);
    // Bundle numbers and texture units part ways here: the glow map is bundle 4 but goes to unit
    // 6, since unit 4 carries the light.
    GL_BindToTMU(6, r_glowMapping->integer ? BundleImageOr(stage, 4, builtins.blackImage) : builtins.blackImage);

    program->SetRequiredVertexPointers();
    Tess_DrawElements();
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}
