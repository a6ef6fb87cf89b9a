// The stage renderers that draw with the generic program, the triangle
// overlay of the batches and the debug view of every image.
#include <GL/glew.h>

#include "engine/core/Color.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

void CheckErrorsUnlessThreaded() {
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}


// The matrices, bones and time every stage of the generic program sets.
void SetCommonUniforms(GLShader_generic& program) {
    // Both matrices are read from shared state, so backEnd.orientation and the top of the matrix
    // stack must already describe the entity being drawn. Callers bind the program first, because
    // uniforms belong to the permutation in use.
    program.SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program.SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    // Same test the callers pass to the skinning macro, so the bones are set when the permutation
    // that reads them is bound.
    if (RB_SkinningActive())
        program.SetUniform_Bones(tess.numBones, reinterpret_cast<const vec4_t*>(tess.bones));
    program.SetUniform_Time(RB_MaterialTime());
}

// Callers fill this by position in braces, and with seven bools a changed order still compiles.
// Keep the order in step with every initialiser; empty braces turn all of them off.
struct genericMacros_t {
    bool skinning, animation, environment, lightmap, depthFade, sprite, alphaTesting;
};
// Chooses the permutation, so it has to run before BindProgram. It writes every macro, on or off,
// because the program object is shared and a value left by the previous draw would otherwise pick
// the wrong permutation.
void SetMacros(GLShader_generic& program, const genericMacros_t& m) {
    program.SetMacro_USE_VERTEX_SKINNING(m.skinning);
    program.SetMacro_USE_VERTEX_ANIMATION(m.animation);
    program.SetMacro_USE_TCGEN_ENVIRONMENT(m.environment);
    program.SetMacro_USE_TCGEN_LIGHTMAP(m.lightmap);
    program.SetMacro_USE_DEPTH_FADE(m.depthFade);
    program.SetMacro_USE_VERTEX_SPRITE(m.sprite);
    program.SetMacro_USE_ALPHA_TESTING(m.alphaTesting);
}

} // namespace

// Draws one stage of the current batch: GL state, permutation, uniforms, textures, then the draw
// call. Render_lightMapping also falls back to it when its own program is missing or cannot be
// built for the stage. Without the generic program the stage is silently left out.
void Render_generic(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    const shader_t* shader = tess.surfaceShader;
    GLShader_generic* program = gl_program_generic;
    if (!program) return;
    GL_LogComment("--- Render_generic ---\n");
    GL_State(stage->stateBits);

    bool sprite = shader->autoSpriteMode != 0;
    // Batch state shared with the other renderers, so it is written for ordinary surfaces too;
    // otherwise a sprite drawn earlier would leave it set.
    tess.vboVertexSprite = sprite;
    // Sprites and depth fading both need the depth image, but the fade macro is kept for surfaces
    // that are not sprites. A fading sprite ends with bindDepth true and depthFade false, a fading
    // wall with both true, a plain sprite with bindDepth alone.
    bool bindDepth = sprite, depthFade = false;
    if (stage->hasDepthFade) {
        bindDepth = true;
        depthFade = !sprite;
    }
    bool alphaTesting = (stage->stateBits & GLSTATE_ATEST_BITS) != 0;
    SetMacros(*program, {RB_SkinningActive(), tess.vboVertexAnimation, stage->tcGenEnvironment, stage->tcGenLightmap,
                         depthFade, sprite, alphaTesting});
    program->BindProgram(stage->deformIndex);

    if (stage->tcGenEnvironment || sprite) {
        program->SetUniform_ViewOrigin(backEnd.orientation.viewOrigin);
        program->SetUniform_ViewUp(backEnd.orientation.axis[2]);
    }
    if (alphaTesting) program->SetUniform_AlphaTest(stage->stateBits, RB_EntityAlpha());
    // Only the two vertex modes reach the shader as they are; every other mode becomes constant
    // and takes its value from tess.stageColor. Colour and alpha are decided apart, so inverted
    // vertex colour can go with a constant alpha.
    int colorGen = stage->rgbGen == CGEN_VERTEX || stage->rgbGen == CGEN_ONE_MINUS_VERTEX ? stage->rgbGen : CGEN_CONST;
    int alphaGen =
        stage->alphaGen == AGEN_VERTEX || stage->alphaGen == AGEN_ONE_MINUS_VERTEX ? stage->alphaGen : AGEN_CONST;
    program->SetUniform_ColorModulate(colorGen, alphaGen);
    program->SetUniform_Color(tess.stageColor);
    SetCommonUniforms(*program);
    if (tess.vboVertexAnimation) program->SetUniform_VertexInterpolation(glstate.attribInterpolation);

    GL_SelectTexture(0);
    BindBundleImage(stage->bundle[0]);
    program->SetUniform_TextureMatrix(tess.texMatrices[0]);
    if (depthFade) program->SetUniform_DepthScale(stage->depthFadeValue);
    // The binding follows bindDepth rather than depthFade, so sprites get the image although they
    // set no depth scale.
    if (bindDepth) GL_BindToTMU(1, R_Builtins().currentDepthImage);
    // Render_lightMapping binds this image to unit 9 and may put a probe's cube map on unit 8, so
    // the unit cannot be assumed to hold it from an earlier draw.
    if (r_dynamicLight->integer > 0 && R_Builtins().lighttileRenderImage)
        GL_BindToTMU(8, R_Builtins().lighttileRenderImage);

    program->SetRequiredVertexPointers();
    Tess_DrawElements();
    CheckErrorsUnlessThreaded();
}

// Draws the stage in constant black with depth writes on. Skinning, animation and deformation are
// chosen as for a visible stage, so that the depth laid down matches the surface drawn later.
void Render_depthFill(int stageIndex) {
    const shaderStage_t* stage = tess.surfaceStages[stageIndex];
    GLShader_generic* program = gl_program_generic;
    if (!program) return;
    GL_LogComment("--- Render_depthFill ---\n");
    // Drops the lowest 17 state bits of the stage before adding the depth and colour mask bits.
    // The alpha test below is decided from the stage's own bits, not from this reduced value.
    GL_State((stage->stateBits & ~0x1FFFFu) | GLSTATE_DEPTHMASK_TRUE | GLSTATE_COLORMASK_BITS);
    bool alphaTesting = (stage->stateBits & GLSTATE_ATEST_BITS) != 0;
    // Vertex-animated buffers are decoded also when a single frame shows.
    bool animated = tess.vboVertexAnimation || glstate.attribInterpolation > 0;
    SetMacros(*program,
              {RB_SkinningActive(), animated, stage->tcGenEnvironment, stage->tcGenLightmap, false, false, alphaTesting});
    program->BindProgram(stage->deformIndex);
    if (stage->tcGenEnvironment) program->SetUniform_ViewOrigin(backEnd.orientation.viewOrigin);
    if (alphaTesting) program->SetUniform_AlphaTest(stage->stateBits, RB_EntityAlpha());
    program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
    const vec4_t black = {0, 0, 0, 1};
    program->SetUniform_Color(black);
    SetCommonUniforms(*program);
    if (animated) program->SetUniform_VertexInterpolation(glstate.attribInterpolation);
    GL_SelectTexture(0);
    GL_Bind(stage->bundle[0].image[0]);
    matrix_t identity;
    MatrixIdentity(identity);
    // Where the texture lands matters only if its alpha decides which pixels are kept, so the
    // stage's matrix is used just for alpha testing.
    program->SetUniform_TextureMatrix(alphaTesting ? tess.texMatrices[0] : identity);
    program->SetRequiredVertexPointers();
    Tess_DrawElements();
    CheckErrorsUnlessThreaded();
}

// Binds the permutation with every macro off and no deformation. No uniform is set here, so the
// caller supplies matrices, colour and texture matrix, and must handle a null result when the
// program does not exist.
GLShader_generic* RB_BindPlainGeneric() {
    GLShader_generic* program = gl_program_generic;
    if (!program) return nullptr;
    SetMacros(*program, {});
    program->BindProgram(0);
    return program;
}

void Tess_DrawTris() {
    GLShader_generic* program = gl_program_generic;
    if (!program) return;
    GL_LogComment("--- DrawTris ---\n");
    const shader_t* shader = tess.surfaceShader;
    bool sprite = shader && shader->autoSpriteMode != 0;
    tess.vboVertexSprite = sprite;
    SetMacros(*program, {RB_SkinningActive(), tess.vboVertexAnimation, false, false, false, sprite, false});
    // The lines follow the first stage's deformation so that they lie on the visible surface; a
    // missing shader or stage falls back to no deformation.
    program->BindProgram(shader && shader->numStages && shader->stages[0] ? shader->stages[0]->deformIndex : 0);
    GL_State(GLSTATE_DEPTHMASK_TRUE | GLSTATE_POLYMODE_LINE);
    vec4_t color = {1, 1, 1, 1};
    // With a batch view on, neighbouring batches get different table colours, repeating after
    // eight: batch 10 takes entry 2. Otherwise the buffer decides: red for the batch's own vertex
    // buffer, blue for another one, white when none is bound and the batch has its own.
    if (r_showBatches->integer || r_showLightBatches->integer) {
        const Color::Color& c = Color::ColorTable[drawCounters.c_batches % 8];
        color[0] = c.red, color[1] = c.green, color[2] = c.blue, color[3] = 1;
    } else if (glstate.currentVBO == tess.vbo) {
        color[1] = color[2] = 0;
    } else if (glstate.currentVBO) {
        color[0] = color[1] = 0;
    }
    program->SetUniform_Color(color);
    program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
    SetCommonUniforms(*program);
    GL_BindToTMU(0, R_Builtins().whiteImage);
    program->SetUniform_TextureMatrix(tess.texMatrices[0]);
    program->SetRequiredVertexPointers();
    // Flattens all depths to the nearest value, so the lines show over the surfaces they outline.
    // The full range must be restored after the draw, or everything later would land at the front
    // too.
    glDepthRange(0, 0);
    Tess_DrawElements();
    glDepthRange(0, 1);
}

void RB_ShowImages() {
    GLShader_generic* program = gl_program_generic;
    if (!program) return;
    GL_LogComment("--- RB_ShowImages ---\n");
    if (!backEnd.projection2D) RB_SetGL2D();
    glClear(GL_COLOR_BUFFER_BIT);
    // Waits for earlier work so that it is not counted in the timing; the second glFinish makes
    // the measured span include the drawing itself.
    glFinish();
    SetMacros(*program, {});
    program->BindProgram(0);
    tess.vboVertexSprite = false;
    GL_Cull(CT_TWO_SIDED);
    program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
    const vec4_t white = {1, 1, 1, 1};
    program->SetUniform_Color(white);
    matrix_t identity;
    MatrixIdentity(identity);
    program->SetUniform_TextureMatrix(identity);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    GL_SelectTexture(0);
    int start = ri.Milliseconds();
    // Integer division comes first, so cells are whole pixels: a 1366 pixel wide window gives
    // cells of 68 and leaves 6 pixels over.
    const float w = static_cast<float>(glConfig.windowWidth / 20), h = static_cast<float>(glConfig.windowHeight / 15);
    const auto& images = Image::Images().list;
    for (size_t i = 0; i < images.size(); ++i) {
        image_t* image = images[i].get();
        if (image->type != IMAGE_TARGET_2D) continue;
        // The cell follows the list index, so a skipped image leaves its cell blank. Image 45 goes
        // to column 5 of row 2, counted from zero.
        float x = static_cast<float>(i % 20) * w, y = static_cast<float>(i / 20) * h;
        float width = w, height = h;
        // Mode 2 shows relative sizes, with 512 texels filling a cell: a 256 by 1024 image is half
        // a cell wide and two cells high, overlapping the row below.
        if (r_showImages->integer == 2) {
            width = w * image->uploadWidth / 512.0f;
            height = h * image->uploadHeight / 512.0f;
        }
        GL_Bind(image);
        const vec4_t quad[4] = {{x, y, 0, 1}, {x + width, y, 0, 1}, {x + width, y + height, 0, 1}, {x, y + height, 0, 1}};
        Tess_InstantQuad(quad);
    }
    glFinish();
    Log::Debug("%i msec to draw all images", Sys::MillisecondsBetween(start, ri.Milliseconds()));
    CheckErrorsUnlessThreaded();
}
