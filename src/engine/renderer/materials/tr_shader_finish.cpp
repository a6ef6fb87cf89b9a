// Material finishing: sort decisions, light stages, image checks, collapsing
// of separate maps into one lit stage, per-stage lighting features, the depth
// pre-pass material and the alternative materials.
#include "engine/renderer/materials/tr_shader.h"

#include <cstring>
#include <utility>

#include "engine/core/LegacyString.h"
#include "engine/renderer/materials/tr_shader_local.h"

namespace {

// Nested alternative-material lookups ("when" chains) allowed before the
// rest resolve to the default: each level finishes one more material.
constexpr int MAX_ALT_SHADER_DEPTH = 32;
// Counts the R_FindShader calls in progress that ResolveAltShaders started. It must return to its
// earlier value after each lookup, because nested materials share this one counter.
int altShaderDepth = 0;

bool HasImage(const shaderStage_t& stage, int bundle = 0) { return stage.bundle[bundle].image[0] != nullptr; }

// Puts a built-in image in the first slot of a bundle. An empty bundle then counts as holding one
// image; a count that is already set is kept.
void SetImage(shaderStage_t& stage, int bundle, const char* builtin) {
    stage.bundle[bundle].image[0] = BuiltinImage(builtin);
    if (stage.bundle[bundle].numImages == 0) stage.bundle[bundle].numImages = 1;
}

void FillMissingImage(shaderStage_t& stage, const char* warning, const char* builtin) {
    if (HasImage(stage)) return;
    ShaderWarn(warning, shader.name);
    SetImage(stage, 0, builtin);
}

// Copies the whole first bundle, including its texMods pointer, so both stages then refer to the
// same modifier storage. Callers in MergeStages switch the source stage off.
void MoveMap(shaderStage_t& from, shaderStage_t& to, int bundle) { to.bundle[bundle] = from.bundle[0]; }

// Swaps whole records, so each texMods pointer travels with its stage and no two stages end up
// writing to the same modifier row. Afterwards a stage's position no longer tells which row of
// texMods it uses.
void SwapShaderStages(int a, int b) { std::swap(stages[a], stages[b]); }

// Gives a light material the layout of one z attenuation stage at index 0 followed by xy stages.
// If the first stage already is a z stage, nothing is shifted and only the types of the stages
// after it are set.
void SetupLightStages() {
    if (stages[0].type != ST_ATTENUATIONMAP_Z) {
        // The shift overwrites the last record, so its modifier storage is the one row no stage
        // will point to. It is saved here and handed to the new stage 0, which would otherwise
        // share a row with the old first stage, now at index 1.
        texModifier_t* spare = stages[MAX_SHADER_STAGES - 1].bundle[0].texMods;
        // Runs from the top down because each record is read before it is overwritten; counting
        // upwards would copy stage 0 into every slot.
        for (int i = MAX_SHADER_STAGES - 1; i > 0; i--) stages[i] = stages[i - 1];
        shaderStage_t& s = stages[0];
        s = shaderStage_t{};
        s.bundle[0].texMods = spare;
        s.active = true;
        s.type = ST_ATTENUATIONMAP_Z;
        s.rgbGen = CGEN_IDENTITY;
        s.stateBits = GLS_DEPTHMASK_TRUE;
        s.hasWrapType = true;
        s.wrapType = WRAP_EDGE_CLAMP;
        ShaderDebug("loading '%s' image as shader", "lights/squarelight1a");
        LoadMap(&s, "lights/squarelight1a", 0);
    }
    for (int i = 1; i < MAX_SHADER_STAGES && stages[i].active; i++) stages[i].type = ST_ATTENUATIONMAP_XY;
}

// Checks images stage by stage and settles the sort order if nothing has set it yet. Lit map types
// get a built-in replacement, while attenuation and colour stages without an image are switched
// off. The gaps this leaves are closed later by CompactStages.
void CheckStages() {
    for (int i = 0; i < MAX_SHADER_STAGES && stages[i].active; i++) {
        shaderStage_t& s = stages[i];
        switch (s.type) {
        case ST_DIFFUSEMAP:
            if (!shader.isSky) shader.interactLight = true;
            FillMissingImage(s, "Shader %s has a diffusemap stage with no image", "_default");
            break;
        case ST_NORMALMAP:
            if (!shader.isSky) shader.interactLight = true;
            FillMissingImage(s, "Shader %s has a normalmap stage with no image", "_flat");
            break;
        case ST_SPECULARMAP:
            FillMissingImage(s, "Shader %s has a specularmap stage with no image", "_black");
            break;
        case ST_ATTENUATIONMAP_XY:
        case ST_ATTENUATIONMAP_Z:
            if (!HasImage(s)) {
                ShaderWarn(s.type == ST_ATTENUATIONMAP_XY ? "Shader %s has a xy attenuationmap stage with no image"
                                                          : "Shader %s has a z attenuationmap stage with no image",
                           shader.name);
                s.active = false;
                continue;
            }
            break;
        case ST_LIQUIDMAP:
        case ST_LIGHTMAP: break;
        default:
            if (!HasImage(s)) {
                ShaderWarn("Shader %s has a colormap stage with no image", shader.name);
                s.active = false;
                continue;
            }
            break;
        }

        if (shader.forceOpaque) s.stateBits |= GLS_DEPTHMASK_TRUE;
        if (shader.isSky && s.noFog) shader.sort = SS_ENVIRONMENT_NOFOG;
        // A blended stage decides the sort only when stage 0 blends too. An opaque base with a
        // blended layer on top therefore keeps sort 0 here and becomes SS_OPAQUE after the loop,
        // unless the material is translucent. The first stage that qualifies wins, since sort is
        // then no longer 0.
        const uint32_t blendBits = GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS;
        if (shader.sort == 0 && (s.stateBits & blendBits) && (stages[0].stateBits & blendBits))
            shader.sort = (s.stateBits & GLS_DEPTHMASK_TRUE) ? SS_SEE_THROUGH : SS_BLEND0;
    }
    // Sort 0 means undecided up to this point. A translucent material without blending lands in
    // SS_DECAL, and forceOpaque overrules translucent.
    if (shader.sort == 0) shader.sort = (shader.translucent && !shader.forceOpaque) ? SS_DECAL : SS_OPAQUE;
    // With cg_shadows above 1, an alpha-tested material casts shadows even though its definition
    // says noShadows.
    if (ShaderCvarInt("cg_shadows") > 1 && shader.noShadows && shader.alphaTest) shader.noShadows = false;
}

// Holds indices into stages, with -1 for a kind that was not found. Swapping stages makes the
// indices stale, so code that swaps before it has finished with them must update them too, as
// KeepGlowSeparate does.
struct Remembered {
    int diffuse = -1, normal = -1, specular = -1, physical = -1, reflection = -1, glow = -1, lightmap = -1;
};

// Keeps the first stage of a kind. A later one only causes a warning: it stays active as a stage
// of its own and takes no part in the merge.
void Remember(int& slot, int i, const char* what) {
    if (slot < 0) {
        slot = i;
        return;
    }
    ShaderWarn("more than one %s map stage in shader '%s'", what, shader.name);
}

// Finds the separate map stages that MergeStages can join. It takes two passes, because the second
// must know whether there is a lightmap stage anywhere, even one that comes after the stage being
// adjusted.
Remembered ClassifyStages() {
    Remembered r;
    int numLightmaps = 0;
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        shaderStage_t& s = stages[i];
        if (!s.active) continue;
        // A stage that the parser already collapsed only gets its matching type here. The continue
        // keeps it out of the remembered indices, so its maps are not merged a second time.
        switch (s.collapseType) {
        case COLLAPSE_none: break;
        case COLLAPSE_lighting_PHONG: s.type = ST_COLLAPSE_lighting_PHONG; continue;
        case COLLAPSE_reflection_CB: s.type = ST_COLLAPSE_reflection_CB; continue;
        default: s.type = ST_COLLAPSE_lighting_PBR; continue;
        }
        switch (s.type) {
        case ST_DIFFUSEMAP: Remember(r.diffuse, i, "diffuse"); break;
        case ST_NORMALMAP: Remember(r.normal, i, "normal"); break;
        case ST_SPECULARMAP: Remember(r.specular, i, "specular"); break;
        case ST_PHYSICALMAP: Remember(r.physical, i, "physical"); break;
        case ST_REFLECTIONMAP: Remember(r.reflection, i, "reflection"); break;
        case ST_GLOWMAP: Remember(r.glow, i, "glow"); break;
        case ST_LIGHTMAP:
            if (numLightmaps++ == 0) r.lightmap = i;
            break;
        default: break;
        }
    }
    if (numLightmaps > 1) ShaderDebug("found %d light map stages in shader '%s'", numLightmaps, shader.name);

    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        shaderStage_t& s = stages[i];
        if (!s.active) continue;
        // These two types have their image in bundle 1, so the parsed bundle moves there. The
        // emptied bundle 0 gets its modifier pointer back, since clearing the bundle would leave
        // it without storage.
        if (s.type == ST_HEATHAZEMAP || s.type == ST_LIQUIDMAP) {
            s.bundle[1] = s.bundle[0];
            s.bundle[0] = stageBundle_t{};
            s.bundle[0].texMods = s.bundle[1].texMods;
        }
        // A collapsed stage and an explicit lightmap stage would light the surface twice. Normally
        // the explicit stage wins; for a dpMaterial stage the implicit lightmap wins, and the
        // index is reset so that MergeStages no longer sees the disabled stage.
        if (r.lightmap >= 0 && s.collapseType != COLLAPSE_none) {
            if (!s.dpMaterial) {
                ShaderDebug("found custom lightmap stage in '%s' shader, disabling implicit one", shader.name);
                s.implicitLightmap = false;
            } else {
                ShaderDebug("found custom lightmap stage in DarkPlaces '%s' shader, disable it and enable implicit "
                            "one instead",
                            shader.name);
                s.implicitLightmap = true;
                stages[r.lightmap].active = false;
                r.lightmap = -1;
            }
        }
    }
    return r;
}

// The glow map stays a stage of its own: diffuse, lightmap, glow in order.
void KeepGlowSeparate(Remembered& r) {
    ShaderDebug("found glow map with custom lightmap stage in '%s' shader, not collapsing", shader.name);
    stages[r.glow].type = ST_COLORMAP;
    // Takes whichever of lightmap and glow comes first and swaps it with the diffuse stage if it
    // precedes it. With glow 0, diffuse 1, lightmap 2, the first swap gives diffuse 0, glow 1, and
    // the second gives lightmap 1, glow 2.
    int first = r.lightmap >= 0 && r.lightmap < r.glow ? r.lightmap : r.glow;
    if (first < r.diffuse) {
        SwapShaderStages(first, r.diffuse);
        int& moved = first == r.glow ? r.glow : r.lightmap;
        moved = r.diffuse;
        r.diffuse = first;
    }
    if (r.lightmap >= 0 && r.glow < r.lightmap) {
        SwapShaderStages(r.glow, r.lightmap);
        std::swap(r.glow, r.lightmap);
    }
}

// Folds the remembered stages into the diffuse stage: normal map in bundle 1, specular or physical
// map in bundle 3, glow map in bundle 4. Each folded stage is switched off but keeps its record
// until CompactStages. Without a diffuse stage, only the reflection and normal pair can be joined.
void MergeStages(Remembered r) {
    bool lit = false;
    if (r.reflection >= 0 && r.normal >= 0) {
        ShaderDebug("found reflection collapsable stage in shader '%s':", shader.name);
        shaderStage_t& refl = stages[r.reflection];
        refl.type = ST_COLLAPSE_reflection_CB;
        refl.collapseType = COLLAPSE_reflection_CB;
        stages[r.normal].active = false;
        MoveMap(stages[r.normal], refl, 1);
        // The normal map now belongs to the reflection stage. Clearing the index means the diffuse
        // stage is collapsed without a normal map.
        r.normal = -1;
        if (r.diffuse < 0) return;
        lit = true;
    } else {
        if (r.diffuse < 0) return;
        lit = r.specular >= 0 || r.normal >= 0 || r.physical >= 0 || r.lightmap >= 0 || r.glow >= 0;
    }
    if (!lit) return;

    // Both maps would go to bundle 3, so the merge stops before the diffuse stage is changed and
    // the stages stay separate.
    if (r.physical >= 0 && r.specular >= 0) {
        ShaderWarn("Supposedly you shouldn't have both specularMap and physicalMap (in shader '%s')?", shader.name);
        return;
    }
    shaderStage_t& diffuse = stages[r.diffuse];
    if (r.physical < 0) {
        ShaderDebug("found Phong lighting collapsible stage in shader '%s'", shader.name);
        diffuse.type = ST_COLLAPSE_lighting_PHONG;
        diffuse.collapseType = COLLAPSE_lighting_PHONG;
    } else {
        ShaderDebug("found PBR lighting collapsible stage in shader '%s'", shader.name);
        diffuse.type = ST_COLLAPSE_lighting_PBR;
        diffuse.collapseType = COLLAPSE_lighting_PBR;
    }
    if (r.normal >= 0) {
        shaderStage_t& normal = stages[r.normal];
        MoveMap(normal, diffuse, 1);
        diffuse.normalIntensityExp = normal.normalIntensityExp;
        diffuse.isHeightMapInNormalMap = normal.isHeightMapInNormalMap;
        diffuse.hasNormalFormat = normal.hasNormalFormat;
        diffuse.hasNormalScale = normal.hasNormalScale;
        std::memcpy(diffuse.normalFormat, normal.normalFormat, sizeof(diffuse.normalFormat));
        std::memcpy(diffuse.normalScale, normal.normalScale, sizeof(diffuse.normalScale));
        normal.active = false;
    }
    if (r.specular >= 0) {
        shaderStage_t& specular = stages[r.specular];
        MoveMap(specular, diffuse, 3);
        diffuse.specularExponentMinExp = specular.specularExponentMinExp;
        diffuse.specularExponentMaxExp = specular.specularExponentMaxExp;
        specular.active = false;
    }
    if (r.physical >= 0) {
        stages[r.physical].active = false;
        MoveMap(stages[r.physical], diffuse, 3);
    }

    if (r.lightmap < 0) {
        if (r.glow < 0) return;
        if (!diffuse.implicitLightmap) {
            KeepGlowSeparate(r);
            return;
        }
    } else {
        // A lightmap stage that multiplies what is already drawn (destination colour times source,
        // plus zero) does the same as the implicit lightmap, so it is replaced by that. Any other
        // blend has to stay a stage of its own, with the implicit lightmap off.
        const uint32_t blend = stages[r.lightmap].stateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS);
        if (blend == (GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO)) {
            stages[r.lightmap].active = false;
            diffuse.implicitLightmap = true;
            if (r.glow < 0) return;
        } else {
            ShaderDebug("found custom lightmap stage in '%s' shader, not collapsing", shader.name);
            diffuse.implicitLightmap = false;
            if (r.glow < 0) return;
            KeepGlowSeparate(r);
            return;
        }
    }
    stages[r.glow].active = false;
    MoveMap(stages[r.glow], stages[r.diffuse], 4);
}

// Moves active stages to the front without changing their order, and sets numStages, which later
// steps use as their loop limit. With stages 0, 2 and 3 active, it swaps 1 with 2, then 2 with 3,
// and numStages becomes 3.
void CompactStages() {
    int numActive = 0;
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        if (!stages[i].active) continue;
        if (i != numActive) SwapShaderStages(numActive, i);
        numActive++;
    }
    shader.numStages = static_cast<uint8_t>(numActive);
}

void SetStageFeatures() {
    for (int i = 0; i < shader.numStages; i++) {
        shaderStage_t& s = stages[i];
        // These flags must be read before the built-in images are filled in below; afterwards a
        // flat or black replacement would pass for a map of the material's own.
        s.hasNormalMap = HasImage(s, 1);
        s.hasHeightMap = HasImage(s, 2);
        s.hasMaterialMap = HasImage(s, 3);
        s.hasGlowMap = HasImage(s, 4);
        s.isMaterialPhysical = s.collapseType == COLLAPSE_lighting_PBR;
        s.isHeightMapInNormalMap = s.isHeightMapInNormalMap && s.hasNormalMap;

        s.enableNormalMapping = ShaderCvarOn("r_normalMapping") && s.hasNormalMap;
        s.enableDeluxeMapping = ShaderCvarOn("r_deluxeMapping") && s.hasNormalMap;
        s.enableReliefMapping = ShaderCvarOn("r_reliefMapping") && !shader.disableReliefMapping &&
                                (s.hasHeightMap || s.isHeightMapInNormalMap);
        s.enablePhysicalMapping = ShaderCvarOn("r_physicalMapping") && s.isMaterialPhysical && s.hasMaterialMap;
        s.enableSpecularMapping = ShaderCvarOn("r_specularMapping") && s.hasMaterialMap && !s.isMaterialPhysical;
        s.enableGlowMapping = ShaderCvarOn("r_glowMapping") && s.hasGlowMap;

        // Any state bit besides GLS_DEPTHMASK_TRUE turns relief mapping off, so blended stages
        // lose it as well as alpha-tested ones.
        if (s.enableReliefMapping && (s.stateBits & ~static_cast<uint32_t>(GLS_DEPTHMASK_TRUE))) {
            ShaderDebug("Workaround: disabling relief mapping for stage %d in shader '%s' because of alpha mask", i,
                        shader.name);
            s.enableReliefMapping = false;
        }

        // A normal map that also carries height is still needed when only relief mapping is on, so
        // it is replaced by the flat image only if both normal and relief mapping are off.
        bool heightCounts = false;
        if (s.isHeightMapInNormalMap) {
            heightCounts = s.enableNormalMapping || s.enableReliefMapping;
            if (!heightCounts) {
                s.isHeightMapInNormalMap = false;
                SetImage(s, 1, "_flat");
            }
        } else if (!s.enableNormalMapping) {
            SetImage(s, 1, "_flat");
        }
        if (!s.enablePhysicalMapping && !s.enableSpecularMapping) SetImage(s, 3, "_black");
        if (!s.enableGlowMapping) SetImage(s, 4, "_black");

        for (int c = 0; c < 3; c++) {
            if (!s.hasNormalMap) {
                s.normalScale[c] = 1.0f;
                continue;
            }
            float scale = s.hasNormalScale ? s.normalScale[c] : 1.0f;
            // A stage without a format keeps the map's own signs.
            float sign = s.hasNormalFormat ? s.normalFormat[c] : 1.0f;
            // Combines scale and sign into one factor for each axis. The z sign counts only while
            // the map's height is in use: with scale 2 and format -1, z becomes -2 with height and
            // stays 2 without it.
            s.normalScale[c] = (c == 2 && !heightCounts) ? scale : scale * sign;
        }
    }
}

// Links a depth-only material to ret. It reshapes the parse-time records for this, so ret must
// already have been generated from them. Skies, 2D materials, polygon offset materials and those
// whose first stage does not write depth, or tests for equal depth, get none.
void MakeDepthShader(shader_t* ret) {
    const shaderStage_t& first = stages[0];
    if (shader.isSky || shader.numStages == 0) return;
    if ((first.stateBits & (GLS_DEPTHMASK_TRUE | GLS_DEPTHFUNC_EQUAL)) != GLS_DEPTHMASK_TRUE) return;
    if (shader.type == SHADER_2D || shader.polygonOffset) return;

    Q_strcat(shader.name, sizeof(shader.name), "$depth");
    stages[1].active = false;
    shader.numStages = 1;
    shaderStage_t& s = stages[0];
    bool alphaTested = (s.stateBits & GLS_ATEST_BITS) != 0;
    // A plain front-sided surface without alpha test or deforms needs nothing of its own, so it
    // shares the default material's depth material. While no default exists yet, one is built
    // instead.
    if (!alphaTested && shader.cullType == CT_FRONT_SIDED && shader.numDeforms == 0 && trShaders.defaultShader) {
        ret->depthShader = trShaders.defaultShader->depthShader;
    } else {
        shader.sort = SS_DEPTH;
        s.stateBits = (s.stateBits & ~static_cast<uint32_t>(GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) | GLS_COLORMASK_BITS;
        s.type = ST_COLORMAP;
        // Without alpha test only the shape matters, so texture, modifiers and colour are reduced
        // to plain white. An alpha-tested stage keeps them, because its holes must match those of
        // the visible material.
        if (!alphaTested) {
            s.bundle[0].numTexMods = 0;
            s.tcGenEnvironment = s.tcGenLightmap = false;
            s.bundle[0].image[0] = BuiltinImage("_white");
            s.rgbGen = CGEN_IDENTITY;
            s.alphaGen = AGEN_IDENTITY;
        }
        shader_t* depth = GeneratePermanentShader();
        // Out of room: no pre-pass rather than the default material drawn as one.
        if (depth == trShaders.defaultShader) return;
        ret->depthShader = depth;
    }
    // The pre-pass now lays down the depth, so the first stage of the real material no longer
    // writes it.
    if (ret->numStages > 0 && ret->stages[0]) ret->stages[0]->stateBits &= ~static_cast<uint32_t>(GLS_DEPTHMASK_TRUE);
}

// Turns the names stored by ParseWhen into material indices, where 0 stands for the default. Each
// lookup may parse and finish another material in the shared records, so this reads only ret,
// never shader or stages, and has to be the last step.
void ResolveAltShaders(shader_t* ret) {
    for (int i = 1; i < MAX_ALT_SHADERS; i++) {
        if (!ret->altShaders[i].name) continue;
        if (altShaderDepth >= MAX_ALT_SHADER_DEPTH) {
            ShaderWarn("alternative shader chain too deep at '%s' in shader '%s'", ret->altShaders[i].name, ret->name);
            ret->altShaders[i].index = 0;
            continue;
        }
        altShaderDepth++;
        shader_t* alt = R_FindShader(ret->altShaders[i].name, ret->type, ret->registerFlags);
        altShaderDepth--;
        ret->altShaders[i].index = alt->defaultShader ? 0 : alt->index;
    }
}

} // namespace

// Turns the parse-time records into a registered material. The order counts: light stages must be
// in place before CheckStages, MergeStages works on the indices ClassifyStages has just collected,
// and SetStageFeatures needs numStages from CompactStages. The depth material and the alternatives
// reuse the records, so they follow GeneratePermanentShader.
shader_t* R_FinishShader() {
    if (shader.isSky) shader.sort = shader.noFog ? SS_ENVIRONMENT_NOFOG : SS_ENVIRONMENT_FOG;
    if (shader.forceOpaque) {
        shader.sort = SS_OPAQUE;
    } else if (shader.polygonOffset && shader.sort == 0) {
        shader.sort = SS_DECAL;
    }
    if (shader.type == SHADER_LIGHT) SetupLightStages();
    CheckStages();
    MergeStages(ClassifyStages());
    CompactStages();
    SetStageFeatures();
    // A material left without any stage, sky aside, is treated as fog, whatever sort was chosen
    // before.
    if (shader.numStages == 0 && !shader.isSky) shader.sort = SS_FOG;
    if (shader.numDeforms > 0) {
        for (int i = 0; i < shader.numStages; i++)
            stages[i].deformIndex = Services().DeformShaderIndex(shader.deforms, shader.numDeforms);
    }

    shader_t* ret = GeneratePermanentShader();
    if (ret == trShaders.defaultShader) return ret;
    MakeDepthShader(ret);
    ResolveAltShaders(ret);
    return ret;
}

// Looks up the deform index again for finished materials and writes it to their stages. Depth
// materials are updated along with their owner, so that both passes move the vertices in the same
// way.
void R_RefreshShaderDeforms() {
    auto refresh = [](shader_t* s) {
        if (!s || s->numDeforms == 0) return;
        int index = Services().DeformShaderIndex(s->deforms, s->numDeforms);
        for (int i = 0; i < s->numStages && s->stages[i]; i++)
            s->stages[i]->deformIndex = index;
    };
    for (int i = 0; i < trShaders.numShaders; i++) {
        refresh(trShaders.shaders[i]);
        if (trShaders.shaders[i]) refresh(trShaders.shaders[i]->depthShader);
    }
}
