// Expressions, waveforms and texture matrices at the back end's scene time.
#include "engine/renderer/backend/tr_exp_eval.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/LegacyString.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// The light's colour with the fourth parameter's 1.0.
float lightParms[4];
// The batch material's name, copied: the context outlives the materials.
char shaderName[64];

// Maps v into 0 to 1, negatives too: -0.25 gives 0.75, not -0.25. The comparison is negated so
// that NaN, which fails it, also yields 0.
float Frac(float v) {
    // Floats this large have no fractional part (and floor would not help).
    if (!(std::fabs(v) < 8388608.0f)) return 0.0f;
    return v - std::floor(v);
}

// Applies inner about the point (0.5, 0.5) instead of the corner (0, 0). With a scale of 2,
// coordinate 0.5 stays put and 1 becomes (1 - 0.5) * 2 + 0.5 = 1.5. The two translations must stay
// on either side of the multiply, since they cancel only when inner is the identity.
void MultiplyCentred(matrix_t m, const matrix_t inner) {
    MatrixMultiplyTranslation(m, 0.5f, 0.5f, 0.0f);
    MatrixMultiply2(m, inner);
    MatrixMultiplyTranslation(m, -0.5f, -0.5f, 0.0f);
}

void CentredScale(matrix_t m, float s, float t) {
    matrix_t scale;
    MatrixIdentity(scale);
    MatrixMultiplyScale(scale, s, t, 0.0f);
    MultiplyCentred(m, scale);
}

void CentredRotation(matrix_t m, float degrees) {
    matrix_t rotation;
    MatrixIdentity(rotation);
    MatrixMultiplyZRotation(rotation, degrees);
    MultiplyCentred(m, rotation);
}

// An inactive expression counts as 0, which means no shift for a scroll or shear but a factor of 0
// for a scale.
float ExpressionValue(const shaderExpression_t& exp) {
    return exp.active ? RB_EvalExpression(&exp, 0.0f) : 0.0f;
}

} // namespace

// Fills the shared context from tess and backEnd, so the batch's material, light and entity must
// be set first. The context keeps pointers to this file's statics, and the next call overwrites
// what they point to.
void RB_SetupExpressionContext() {
    expressionContext_t& context = RB_ExpressionContext();
    Q_strncpyz(shaderName, tess.surfaceShader ? tess.surfaceShader->name : "", sizeof(shaderName));
    context.shaderName = shaderName;
    context.time = backEnd.refdef.floatTime;
    // The context is reused from call to call, so the light, entity time and colour are reset here
    // before the cases below fill in what applies.
    context.lightParms = nullptr;
    context.entityTime = 0.0f;
    std::memset(context.entityColor, 255, sizeof(context.entityColor));
    // A current light wins over the entity: the entity's colour then stays at 255 in every byte
    // and only the light's parameters are supplied.
    if (backEnd.currentLight) {
        lightParms[0] = backEnd.currentLight->l.color[0];
        lightParms[1] = backEnd.currentLight->l.color[1];
        lightParms[2] = backEnd.currentLight->l.color[2];
        lightParms[3] = 1.0f;
        context.lightParms = lightParms;
    } else if (backEnd.currentEntity) {
        std::memcpy(context.entityColor, backEnd.currentEntity->e.materialColor, sizeof(context.entityColor));
    }
    // Stands outside the choice above, so the entity's time is passed on even while a light is
    // current.
    if (backEnd.currentEntity) context.entityTime = backEnd.currentEntity->e.materialTime;
}

// Looks the wave up in a table that holds one period. Any function without a case of its own reads
// the sine table.
float RB_WaveValue(const waveParams_t& wave) {
    const float* table;
    switch (wave.func) {
    case GF_SQUARE: table = tr.squareTable; break;
    case GF_TRIANGLE: table = tr.triangleTable; break;
    case GF_SAWTOOTH: table = tr.sawToothTable; break;
    case GF_INVERSE_SAWTOOTH: table = tr.inverseSawToothTable; break;
    default: table = tr.sinTable; break;
    }
    // Phase counts in periods here: time 2, frequency 3 and phase 0.5 make 6.5 periods, which
    // lands halfway through the table. The product is formed in double to keep the position within
    // the period at large times.
    double argument = (static_cast<double>(backEnd.refdef.floatTime) * wave.frequency + wave.phase) * WAVEFORM_TABLE_SIZE;
    // Out-of-range arguments would make the conversion undefined; they read entry 0.
    int64_t index = std::fabs(argument) < 9.0e18 ? static_cast<int64_t>(argument) : 0;
    // The mask wraps the index to one period and needs a power-of-two table size. A negative index
    // wraps from the end, so -1 reads the last entry.
    return table[static_cast<uint64_t>(index) & (WAVEFORM_TABLE_SIZE - 1)] * wave.amplitude + wave.base;
}

// Blends linearly between pseudo-random values placed at whole numbers of t, so the result has no
// jump where t passes from one whole number to the next.
float RB_NoiseValue(const waveParams_t& wave) {
    // Phase is added before the multiply, unlike in RB_WaveValue, so it shifts time itself. Time
    // 2, phase 0.5 and frequency 3 give 7.5, the midpoint between the values for 7 and 8.
    double t = (static_cast<double>(backEnd.refdef.floatTime) + wave.phase) * wave.frequency;
    double whole = std::isfinite(t) ? std::floor(t) : 0.0;
    float f = static_cast<float>(std::isfinite(t) ? t - whole : 0.0);
    // The bound also leaves room for the i + 1 below without overflow.
    int64_t i = std::fabs(whole) < 9.0e18 ? static_cast<int64_t>(whole) : 0;
    // Four passes through the permutation scramble the low eight bits of k, so the noise repeats
    // after 256 steps.
    auto hash = [](int64_t k) {
        int h = static_cast<int>(k & 255);
        for (int n = 0; n < 4; ++n) h = noisePermutation[h & 255];
        return h & 255;
    };
    float v = (1.0f - f) * noiseValues[hash(i)] + f * noiseValues[hash(i + 1)];
    return v * wave.amplitude + wave.base;
}

// Starts from the identity and multiplies the modifiers in, in list order; reordering them changes
// the result.
void RB_BuildTextureMatrix(const textureBundle_t& bundle, matrix_t out) {
    MatrixIdentity(out);
    const float time = backEnd.refdef.floatTime;
    for (int k = 0; k < bundle.numTexMods && k < TR_MAX_TEXMODS; ++k) {
        const texModInfo_t& mod = bundle.texMods[k];
        switch (mod.type) {
        // Ends the list: modifiers after it are not applied, whereas an unknown type is merely
        // skipped.
        case TMOD_NONE: return;
        case TMOD_TRANSFORM: MatrixMultiply2(out, mod.matrix); break;
        case TMOD_TURBULENT: {
            // This phase is in radians, as it goes straight to std::sin instead of a table. With
            // base 0 and amplitude 0.4 the scales swing between 0.9 and 1.1, t running 0.25
            // radians ahead of s.
            float h = time * mod.wave.frequency + mod.wave.phase;
            float sx = 1.0f + (mod.wave.base + mod.wave.amplitude * std::sin(h)) * 0.25f;
            float sy = 1.0f + (mod.wave.base + mod.wave.amplitude * std::sin(h + 0.25f)) * 0.25f;
            MatrixMultiplyScale(out, sx, sy, 0.0f);
            break;
        }
        case TMOD_SCROLL:
            MatrixMultiplyTranslation(out, Frac(mod.scroll[0] * time), Frac(mod.scroll[1] * time), 0.0f);
            break;
        case TMOD_SCALE: MatrixMultiplyScale(out, mod.scale[0], mod.scale[1], 0.0f); break;
        case TMOD_STRETCH: {
            // The reciprocal makes a larger wave value enlarge the image: a value of 2 halves the
            // coordinates' span around the centre.
            float p = 1.0f / RB_WaveValue(mod.wave);
            CentredScale(out, p, p);
            break;
        }
        // The speed is negated, so 90 degrees a second gives -180 after two seconds. TMOD_ROTATE2
        // below uses its expression's sign as it is.
        case TMOD_ROTATE: CentredRotation(out, -mod.rotateSpeed * time); break;
        case TMOD_ENTITY_TRANSLATE: {
            const float* st = backEnd.currentEntity ? backEnd.currentEntity->e.materialTexCoord : nullptr;
            float s = st ? Frac(st[0] * time) : 0.0f, t = st ? Frac(st[1] * time) : 0.0f;
            MatrixMultiplyTranslation(out, s, t, 0.0f);
            break;
        }
        case TMOD_SCROLL2:
            MatrixMultiplyTranslation(out, Frac(ExpressionValue(mod.sExp)), Frac(ExpressionValue(mod.tExp)), 0.0f);
            break;
        case TMOD_SCALE2: MatrixMultiplyScale(out, ExpressionValue(mod.sExp), ExpressionValue(mod.tExp), 0.0f); break;
        case TMOD_CENTERSCALE: CentredScale(out, ExpressionValue(mod.sExp), ExpressionValue(mod.tExp)); break;
        case TMOD_SHEAR: {
            matrix_t shear;
            MatrixIdentity(shear);
            // These off-diagonal elements add a share of one coordinate to the other, and
            // MultiplyCentred keeps the middle of the texture in place.
            shear[4] = ExpressionValue(mod.sExp);
            shear[1] = ExpressionValue(mod.tExp);
            MultiplyCentred(out, shear);
            break;
        }
        case TMOD_ROTATE2: CentredRotation(out, ExpressionValue(mod.rExp)); break;
        default: break;
        }
    }
}

// Never below 1, so the scaling in Tess_ComputeTexMatrices leaves the matrix alone when there is
// no atlas.
int R_LightmapAtlasStep() { return tr.fatLightmapStep > 0 ? tr.fatLightmapStep : 1; }

void Tess_ComputeTexMatrices(const shaderStage_t* stage) {
    GL_LogComment("--- Tess_ComputeTexMatrices ---\n");
    for (int i = 0; i < MAX_TEXTURE_BUNDLES; ++i) {
        RB_BuildTextureMatrix(stage->bundle[i], tess.texMatrices[i]);
        // Only bundle 0 is rescaled, after its own modifiers. With four lightmaps per row, a span
        // of 0.25 becomes 1.
        if (i == 0 && stage->tcGenLightmap) {
            float n = static_cast<float>(R_LightmapAtlasStep());
            MatrixMultiplyScale(tess.texMatrices[0], n, n, n);
        }
    }
}
