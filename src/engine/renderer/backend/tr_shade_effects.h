// The stage renderers of the screen-space and environment stages (sky box,
// screen, portal, heat haze, liquid) and the fog passes of surfaces inside
// fog volumes and of the world's global fog. Each draws the current batch
// of tess; all run on the thread that holds the GL context.
#pragma once

#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/materials/tr_shader.h"

struct worldFog_t;

void Render_skybox(int stage);
void Render_screen(int stage);
void Render_portal(int stage);
// Two passes through the main frame buffers; one over a copy when the view
// draws straight into the window.
void Render_heatHaze(int stage);
void Render_liquid(int stage);
// The normal-map scale of a stage: its per-axis scale, the first two axes
// times the normal intensity expression, the third times "r_normalScale".
void Tess_ComputeNormalScale(int stage, float out[3]);
// A relief-mapped stage's depth scale (its expression, by default
// "r_reliefDepthScale", times the material's scale where it sets one) and
// the material's offset bias.
void Tess_ComputeRelief(const shaderStage_t& stage, float& depthScale, float& offsetBias);
// The relief step of a stage's program: its depth scale and offset bias,
// and the height map on unit 15 unless the normal map's alpha holds it.
template <typename Program> void Tess_SetupRelief(Program& program, const shaderStage_t& stage) {
    float depthScale, offsetBias;
    Tess_ComputeRelief(stage, depthScale, offsetBias);
    program.SetUniform_ReliefDepthScale(depthScale);
    program.SetUniform_ReliefOffsetBias(offsetBias);
    if (!stage.isHeightMapInNormalMap) GL_BindToTMU(15, stage.bundle[2].image[0]);
}

// Whether the generic iterator ends its batch with Render_fog.
bool Tess_BatchTakesFogPass();
// The fog pass of tess.fogNum; a fog index outside the world draws nothing.
void Render_fog();
// The view's global fog over everything drawn so far, from the depth buffer.
void RB_RenderGlobalFog();

// The vectors of the fog volume pass for the current orientation
// (backEnd.orientation) seen from the view's eye: texture s along the eye's
// depth, texture t along the fog plane.
struct fogVectors_t {
    float distance[4];
    float depth[4];
    float eyeT;
};
fogVectors_t R_FogVectors(const worldFog_t& fog);
// What the view holds so far: its colour image and its depth image. A view
// drawn straight into the window is copied into main frame buffer 0 first.
struct image_t;
image_t* RB_CurrentRenderImage();
image_t* RB_CurrentDepthImage();
// Window pixels (and depth 0..1) to world points for the view in
// backEnd.viewParms.
void RB_ViewUnprojectionMatrix(float out[16]);
