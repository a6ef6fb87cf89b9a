// The flare records: a fixed pool, so a map with many flares never
// allocates while it is drawn; records not seen for a frame go back to the
// free list.
#include "engine/renderer/backend/tr_flares.h"

#include <cstring>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// After R_InitFlares each record is on exactly one of the two lists. Before it both lists are
// empty, and FindOrTake finds nothing to hand out.
trFlares_t flares;

// Records last seen before the previous frame are released.
void ReleaseStale(int frame) {
    // Walking by the address of the link lets a record be cut out without tracking its
    // predecessor, the head included.
    flare_t** link = &flares.active;
    while (flare_t* f = *link) {
        // At frame 10, records seen in frame 9 or 10 stay and one last seen in frame 8 goes.
        if (f->addedFrame >= frame - 1) {
            link = &f->next;
            continue;
        }
        *link = f->next;
        f->next = flares.free;
        flares.free = f;
    }
}

// The scene and portal level belong to the key, so a surface seen both directly and through a
// portal has a record for each. Returns null when the pool is used up.
flare_t* FindOrTake(const void* surface) {
    const viewParms_t& view = backEnd.viewParms;
    for (flare_t* f = flares.active; f; f = f->next)
        if (f->surface == surface && f->frameSceneNum == view.frameSceneNum && f->portalLevel == view.isPortal) return f;
    flare_t* f = flares.free;
    if (!f) return nullptr;
    // The free list must move on before the memset, which wipes f->next.
    flares.free = f->next;
    std::memset(f, 0, sizeof(*f));
    f->surface = surface;
    f->frameSceneNum = view.frameSceneNum;
    f->portalLevel = view.isPortal;
    f->next = flares.active;
    flares.active = f;
    return f;
}

} // namespace

trFlares_t& R_Flares() { return flares; }

void R_InitFlares() {
    std::memset(&flares, 0, sizeof(flares));
    for (int i = 0; i < MAX_FLARES; ++i) flares.flares[i].next = i + 1 < MAX_FLARES ? &flares.flares[i + 1] : nullptr;
    flares.free = &flares.flares[0];
    flares.active = nullptr;
}

bool RB_AddFlare(const void* surface, const vec3_t point, const vec3_t color, const vec3_t normal) {
    const viewParms_t& view = backEnd.viewParms;
    drawCounters.c_flareTests++;
    vec3_t ray;
    VectorSubtract(point, view.orientation.origin, ray);
    // A viewer exactly at the point has no view ray to compare with the normal.
    if (VectorNormalize(ray) == 0) return false;
    // The ray runs away from the viewer, hence the minus: 1 is head-on, and 0, edge-on, is still
    // accepted.
    const float facing = -DotProduct(normal, ray);
    if (facing < 0) return false;

    vec4_t world = {point[0], point[1], point[2], 1}, eye, clip;
    MatrixTransform4(view.world.modelViewMatrix, world, eye);
    MatrixTransform4(view.projectionMatrix, eye, clip);
    // Rejects points behind the eye and keeps the divisions by clip[3] below from dividing by
    // zero.
    if (clip[3] <= 0) return false;

    drawCounters.c_flareAdds++;
    // Runs before FindOrTake so that records just released can serve this sighting.
    ReleaseStale(view.frameCount);
    flare_t* f = FindOrTake(surface);
    if (!f) return true;
    f->addedFrame = view.frameCount;
    // Maps -1..1 to pixels: a ratio of 0.5 becomes 0.75, which is 600 in an 800-wide viewport
    // starting at 0.
    f->windowX = view.viewportX + (clip[0] / clip[3] * 0.5f + 0.5f) * view.viewportWidth;
    f->windowY = view.viewportY + (clip[1] / clip[3] * 0.5f + 0.5f) * view.viewportHeight;
    // Eye space looks down negative z, so the sign is flipped to give a positive distance.
    f->eyeZ = -eye[2];
    f->intensity = facing;
    VectorCopy(color, f->color);
    return true;
}

void Tess_SurfaceFlare(const void* surface) {
    GL_LogComment("--- Tess_SurfaceFlare ---\n");
    Tess_UseBuffers(tess.vbo, tess.ibo);
    const auto* flare = static_cast<const flareSurface_t*>(surface);
    vec3_t point, ray;
    VectorMA(flare->origin, 2, flare->normal, point);
    // Two units off its wall, then "r_ignore" units on along the view ray.
    VectorSubtract(point, backEnd.viewParms.orientation.origin, ray);
    VectorNormalize(ray);
    VectorMA(point, r_ignore ? r_ignore->value : 0.0f, ray, point);
    // The surface's address serves as the record's identity, while the moved point is what gets
    // tested and projected.
    RB_AddFlare(surface, point, flare->color, flare->normal);
}
