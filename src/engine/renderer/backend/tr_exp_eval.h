// Material run-time effects while a batch is drawn: the expression context
// taken from the back end, waveforms, the noise waveform and texture
// matrices. Back-end thread; nothing keeps state between calls.
#pragma once

#include "common/Math.h"

struct waveParams_t;
struct stageBundle_t;
using textureBundle_t = stageBundle_t;
struct shaderStage_t;

// Points the expression evaluator at the back end's scene time, current
// light or entity, and the batch's material name.
void RB_SetupExpressionContext();
// A periodic waveform at the back end's scene time, unclamped.
float RB_WaveValue(const waveParams_t& wave);
// The noise waveform at the back end's scene time.
float RB_NoiseValue(const waveParams_t& wave);
void RB_BuildTextureMatrix(const textureBundle_t& bundle, matrix_t out);
// tess.texMatrices for the stage's five bundles.
void Tess_ComputeTexMatrices(const shaderStage_t* stage);
// Lightmaps per atlas row of the loaded world (1 without an atlas).
int R_LightmapAtlasStep();
