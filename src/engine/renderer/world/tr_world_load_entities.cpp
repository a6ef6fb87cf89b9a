// The map's entity text: world-wide lighting keys of the worldspawn entity and
// the static lights of the light entities.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/Parse.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// Longer keys, values and tokens are cut to 1023 characters, since Q_strncpyz keeps one byte for
// the terminator.
constexpr int MAX_KEY_CHARS = 1024;

struct KeyValue {
    char key[MAX_KEY_CHARS];
    char value[MAX_KEY_CHARS];
};

// The next key and its value on the same line. False at "}" or the end of
// the text (token then says which); a key without value has an empty value.
bool NextKeyValue(const char** p, KeyValue& kv, char* token, int tokenSize) {
    // The 1 lets the parser cross line ends to find a key. The 0 for the value below holds it to
    // the key's line, so a key without a value does not swallow the next key.
    const char* t = COM_ParseExt(p, 1);
    Q_strncpyz(token, t, tokenSize);
    if (!token[0] || !strcmp(token, "}")) return false;
    Q_strncpyz(kv.key, token, sizeof(kv.key));
    Q_strncpyz(kv.value, COM_ParseExt(p, 0), sizeof(kv.value));
    return true;
}

// A component that sscanf cannot read keeps its old value, so the caller must set out beforehand.
// With the default grid size of 64 64 128, the text "32" gives 32 64 128.
void ReadVec3(const char* text, vec3_t out) { sscanf(text, "%f %f %f", &out[0], &out[1], &out[2]); }

// Moves the caller's cursor past the worldspawn's closing brace, which is where WalkEntities takes
// over. The results go to the loading world and to tr, where the lightmap and light grid loaders
// read them later.
void ParseWorldspawn(const char** p) {
    world_t& w = *R_LoadingWorld();
    worldLoadSettings_t settings = R_WorldLoadSettings();
    for (;;) {
        const char* token = COM_ParseExt(p, 1);
        if (!token[0]) {
            Log::Warn("unexpected end of entities string while parsing worldspawn");
            return;
        }
        if (!strcmp(token, "{")) continue;
        if (!strcmp(token, "}")) return;
        KeyValue kv;
        Q_strncpyz(kv.key, token, sizeof(kv.key));
        Q_strncpyz(kv.value, COM_ParseExt(p, 0), sizeof(kv.value));
        // An empty value is skipped before any key is tested, so it leaves the defaults alone.
        if (!kv.value[0]) continue;
        if (!Q_strncmp("vertexremapshader", kv.key, 17)) {
            char* s = strchr(kv.value, ';');
            if (!s) {
                Log::Warn("no semi colon in vertexshaderremap '%s'", kv.value);
                return;
            }
            *s = '\0';
            continue;
        }
        // Only the first 11 characters are compared, so numbered keys such as "remapshader2" match
        // too. Unlike the Q_stricmp tests below, this one is case-sensitive.
        if (!Q_strncmp("remapshader", kv.key, 11)) {
            char* s = strchr(kv.value, ';');
            if (!s) {
                Log::Warn("no semi colon in shaderremap '%s'", kv.value);
                return;
            }
            *s++ = '\0';
            R_WorldRemapShader(kv.value, s, "0");
            continue;
        }
        if (!Q_stricmp(kv.key, "gridsize")) {
            ReadVec3(kv.value, w.lightGridSize);
            continue;
        }
        if (!Q_stricmp(kv.key, "_color") || !Q_stricmp(kv.key, "ambientColor")) {
            // A forced ambient setting above zero wins over the map, so both keys are then
            // ignored. Otherwise the later of the two keys stands, since each overwrites the whole
            // colour.
            if (settings.forceAmbient <= 0) {
                ReadVec3(kv.value, tr.worldEntityAmbientLight);
                VectorScale(tr.worldEntityAmbientLight, settings.ambientScale, tr.worldEntityAmbientLight);
            }
            continue;
        }
        // Either the explicit key or the map compiler's recorded command line turns deluxe mapping
        // on. R_LoadLightmaps depends on the flag to tell how the image files are arranged.
        bool deluxe = (!Q_stricmp(kv.key, "deluxeMapping") && !Q_stricmp(kv.value, "1")) ||
                      (!Q_stricmp(kv.key, "_q3map2_cmdline") && strstr(kv.value, "-deluxe"));
        if (deluxe) {
            Log::Debug("map features directional light mapping");
            tr.worldDeluxeMapping = true;
            continue;
        }
        if (!Q_stricmp(kv.key, "mapOverBrightBits")) {
            double bits = strtod(kv.value, nullptr);
            // The clamp comes before the cast because casting an out-of-range double to int is
            // undefined. Written as !(bits > 0), the test also sends NaN to 0. "2.7" gives 2, "9"
            // gives 3, and "-1" or plain text gives 0.
            tr.mapOverBrightBits = static_cast<int>(!(bits > 0) ? 0 : bits > 3 ? 3 : bits);
            continue;
        }
        if (!Q_stricmp(kv.key, "hdrRGBE")) {
            if (!Q_stricmp(kv.value, "1")) {
                Log::Debug("map features HDR light mapping");
                tr.worldHDR_RGBE = true;
            }
            continue;
        }
        if (!Q_stricmp(kv.key, "classname") && Q_stricmp(kv.value, "worldspawn"))
            Log::Warn("expected worldspawn found '%s'", kv.value);
    }
}

// The identity quaternion, with its real part last.
void SetDefaultRotation(trStaticLight_t& light) {
    light.rotation[0] = light.rotation[1] = light.rotation[2] = 0;
    light.rotation[3] = 1;
}

// Values for keys that a light entity leaves out. They must be in place before the second pass,
// since ApplyLightKey writes only what it finds.
void SetLightDefaults(trStaticLight_t& light, float lightScale) {
    light.rlType = RL_OMNI;
    SetDefaultRotation(light);
    VectorSet(light.color, 1, 1, 1);
    light.scale = lightScale;
    light.radius = 300;
    light.isStatic = true;
    light.additive = true;
}

// The classname may stand anywhere among an entity's keys, so the kind of an entity is certain
// only at its end.
bool IsLightEntity(const KeyValue& kv) { return !Q_stricmp(kv.key, "classname") && !Q_stricmp(kv.value, "light"); }

// Stores one key in the light; unknown keys fall through without effect. The light type follows
// the last key that sets it, so "parallel" "1" followed by light_target ends as RL_PROJ.
void ApplyLightKey(trStaticLight_t& light, const KeyValue& kv, float lightScale) {
    const char* k = kv.key;
    const char* v = kv.value;
    if (!Q_stricmp(k, "origin") || !Q_stricmp(k, "light_origin")) {
        ReadVec3(v, light.origin);
    } else if (!Q_stricmp(k, "rotation") || !Q_stricmp(k, "light_rotation")) {
        // Nine numbers, row by row. Elements missing from the text stay zero.
        float m[3][3] = {};
        sscanf(v, "%f %f %f %f %f %f %f %f %f", &m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0],
               &m[2][1], &m[2][2]);
        R_MatrixToQuat(m, light.rotation);
    } else if (!Q_stricmp(k, "light_center")) {
        ReadVec3(v, light.center);
    } else if (!Q_stricmp(k, "_color")) {
        ReadVec3(v, light.color);
    } else if (!Q_stricmp(k, "light_scale")) {
        // The load setting is a ceiling as well as the default: with lightScale 2, a key of 3
        // gives 2 and a key of 0.5 stays 0.5.
        light.scale = std::fmin(static_cast<float>(strtod(v, nullptr)), lightScale);
    } else if (!Q_stricmp(k, "light") || !Q_stricmp(k, "_light")) {
        light.radius = static_cast<float>(strtod(v, nullptr));
    } else if (!Q_stricmp(k, "light_radius")) {
        // Zeroed first because ReadVec3 may fill only part of it. Only the first number becomes
        // the radius: "200 100 100" warns and gives 200.
        vec3_t r = {0, 0, 0};
        ReadVec3(v, r);
        if (r[0] != r[1] || r[0] != r[2]) Log::Warn("non-spherical light\n");
        light.radius = r[0];
    } else if (!Q_stricmp(k, "light_target")) {
        ReadVec3(v, light.projTarget);
        light.rlType = RL_PROJ;
    } else if (!Q_stricmp(k, "light_right")) {
        ReadVec3(v, light.projRight);
        light.rlType = RL_PROJ;
    } else if (!Q_stricmp(k, "light_up")) {
        ReadVec3(v, light.projUp);
        light.rlType = RL_PROJ;
    } else if (!Q_stricmp(k, "light_start")) {
        ReadVec3(v, light.projStart);
        light.rlType = RL_PROJ;
    } else if (!Q_stricmp(k, "light_end")) {
        ReadVec3(v, light.projEnd);
        light.rlType = RL_PROJ;
    } else if (!Q_stricmp(k, "parallel") && !Q_stricmp(v, "1")) {
        light.rlType = RL_DIRECTIONAL;
    } else if (!Q_stricmp(k, "texture")) {
        light.attenuationShader = R_WorldRegisterLightShader(v);
    } else if (!Q_stricmp(k, "noshadows") && !Q_stricmp(v, "1")) {
        light.noShadows = true;
    } else if (!Q_stricmp(k, "noradiosity") && !Q_stricmp(v, "1")) {
        light.noRadiosity = true;
    }
}

// One pass over the entities after the worldspawn. The visitor sees each key
// of an entity and its end; false from the pass means it stopped on a fault.
template <typename OnKey, typename OnEnd> void WalkEntities(const char* p, OnKey onKey, OnEnd onEnd) {
    // The cursor is passed by value, so R_LoadEntities can walk the same text twice from one
    // start. NextKeyValue leaves in token the reason why an entity's keys ended.
    char token[MAX_KEY_CHARS];
    for (;;) {
        const char* t = COM_ParseExt(&p, 1);
        if (!t[0]) return;
        if (strcmp(t, "{")) {
            Log::Warn("expected { found '%s'", t);
            return;
        }
        bool isLight = false;
        KeyValue kv;
        while (NextKeyValue(&p, kv, token, sizeof(token))) {
            // Keys without a value never reach onKey or the classname test, so both passes agree
            // on which entities are lights.
            if (!kv.value[0]) {
                Log::Warn("missing value for key '%s'", kv.key);
                continue;
            }
            if (IsLightEntity(kv)) isLight = true;
            onKey(kv);
        }
        if (!token[0]) Log::Warn("EOF without closing bracket");
        // NextKeyValue fails only at "}" or the end of the text, so this branch means the text ran
        // out. The unfinished entity gets no onEnd call and is not counted.
        if (strcmp(token, "}")) {
            Log::Warn("expected } found '%s'", token);
            return;
        }
        onEnd(isLight);
    }
}

} // namespace

// The first walk counts the lights so that the hunk array can be sized, and the second fills it.
void R_LoadEntities(const bspLump_t& l) {
    world_t& w = *R_LoadingWorld();
    float lightScale = R_WorldLoadSettings().lightScale;
    Log::Debug("...loading entities");
    // Set before the worldspawn is parsed, so that a gridsize key can replace it.
    VectorSet(w.lightGridSize, 64, 64, 128);
    // The extra byte holds the terminator that the parser needs; the lump's length does not count
    // one.
    w.entityString = static_cast<char*>(R_HunkBytes(static_cast<int64_t>(l.length) + 1));
    memcpy(w.entityString, l.data, l.length);
    w.entityString[l.length] = '\0';
    w.entityCursor = w.entityString;

    const char* p = w.entityString;
    ParseWorldspawn(&p);
    const char* afterWorldspawn = p;

    // Starts at 1 for the worldspawn, which the walk does not visit.
    int numEntities = 1, numLights = 0;
    WalkEntities(
        afterWorldspawn, [](const KeyValue&) {},
        [&](bool isLight) {
            numEntities++;
            if (isLight) numLights++;
        });
    Log::Debug("%i total entities counted", numEntities);
    Log::Debug("%i total lights counted", numLights);

    w.numLights = numLights;
    // The spare element takes the keys of entities that follow the last light, as current then
    // equals numLights. It also keeps the array from being empty on a map without lights.
    w.lights = R_HunkArray<trStaticLight_t>(static_cast<int64_t>(numLights) + 1);
    for (int i = 0; i < numLights; i++)
        SetLightDefaults(w.lights[i], lightScale);

    int current = 0, numParsed = 0, numOmni = 0, numProj = 0, numDirectional = 0;
    WalkEntities(
        afterWorldspawn, [&](const KeyValue& kv) { ApplyLightKey(w.lights[current], kv, lightScale); },
        [&](bool isLight) {
            numParsed++;
            if (!isLight || current >= numLights) {
                // Keys are stored before the entity's kind is known, so an entity that is no light
                // has written to this slot. The slot is used again, and a door's rotation must not
                // pass to the next light.
                SetDefaultRotation(w.lights[current]);
                return;
            }
            switch (w.lights[current].rlType) {
            case RL_PROJ: numProj++; break;
            case RL_DIRECTIONAL: numDirectional++; break;
            default: numOmni++; break;
            }
            current++;
        });
    int total = numOmni + numProj + numDirectional;
    // Both walks read the same text by the same rules, so the totals must agree. A difference
    // means the array and its count do not match.
    if (total != numLights) Sys::ThrowDropError("counted %i lights and parsed %i lights", numLights, total);
    Log::Debug("%i total entities parsed", numParsed + 1);
    Log::Debug("%i total lights parsed", total);
    Log::Debug("%i omni-directional lights parsed", numOmni);
    Log::Debug("%i projective lights parsed", numProj);
    Log::Debug("%i directional lights parsed", numDirectional);
}
