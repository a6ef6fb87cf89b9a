// Cube probes: points of the loaded world where a small cube map of the
// surroundings is rendered ("buildcubemaps"), kept in a spatial hash so that
// reflective surfaces find the probe nearest to them. Building runs on the
// main thread through the normal frame path; the binding on the thread that
// holds the GL context.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Math.h"

struct image_t;

constexpr int CUBE_PROBE_HASH_SIZE = 7919;
constexpr int CUBE_PROBE_SIZE = 32;
// Probes closer than this to one in their hash bucket are not made.
constexpr float CUBE_PROBE_SPACING = 256;

struct cubemapProbe_t {
    vec3_t origin;
    image_t* cubemap;
};

// Where the post-process command copies a finished view while a face is
// being rendered: a width x height RGBA buffer, or null.
struct cubeReadBack_t {
    uint8_t* buffer;
    int width, height;
};
cubeReadBack_t R_CubeReadBackTarget();

// Renders a face's scene as one whole frame; installed by the front end as
// the program starts (null: the faces stay white).
struct refSceneDef_t;
using CubeFaceRenderer = void (*)(const refSceneDef_t& scene);
void R_SetCubeFaceRenderer(CubeFaceRenderer render);

// Bucket 0 .. 7918 of a position.
uint32_t R_CubeProbeHash(const vec3_t position);

// The "buildcubemaps" command: places the probes and renders their faces;
// does nothing without a loaded world.
void R_BuildCubeMaps();
// Placement alone (step one of a build): one probe per leaf centre of an
// area, none within 256 units of a probe in the same bucket, one at the
// origin when no leaf qualifies. Replaces the probes and the hash.
void R_PlaceCubeProbes();
// The six faces of the last probe rendered, RGBA, for inspection.
const std::vector<uint8_t>& R_CubeProbeFace(int face);

const std::vector<cubemapProbe_t*>& R_CubeProbes();
bool R_HasCubeProbeHash();
// The two nearest probes of the position's bucket; null where there are none.
void R_FindTwoNearestCubeMaps(const vec3_t position, cubemapProbe_t** nearest, cubemapProbe_t** second);
// Binds the cube map of the nearest probe in the position's bucket on the
// active unit ("_autoCube" when the bucket is empty); binds nothing with
// "r_reflectionMapping" off, without a position or without probes.
void R_BindNearestCubeMap(const vec3_t position);
image_t* R_CurrentCubeImage();
// Drops the probes and the hash (renderer shutdown, world change).
void R_ShutdownCubeProbes();
