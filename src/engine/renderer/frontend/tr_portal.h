// Portal and mirror views: the front end's choice of whether a portal
// surface needs a view, the derivation of that view from the surface and
// its portal entity, and the back end's stencil bracket around it. The
// front-end functions run on the main thread; the commands on the thread
// that holds the GL context.
#pragma once

#include "common/Math.h"
#include "engine/renderer/frontend/tr_scene.h"

// An origin and three axes (forward, left, up) of a surface or a camera.
struct portalOrientation_t {
    vec3_t origin;
    vec3_t axis[3];
};

// Sets up and renders the view a portal surface shows; false when the
// surface is rejected (nesting limit, "r_noportals", off screen, facing
// away, out of range, or no portal entity).
bool R_RenderPortalView(drawSurf_t* drawSurf);
// True when the first portal entity near the surface's plane is a mirror.
bool R_PortalIsMirror(const drawSurf_t* drawSurf);
// The bounds test of a portal surface: true when it is off screen;
// rect (x0, y0, x1, y1) becomes the scissor of the view it shows.
bool R_PortalOffscreenBounds(const drawSurf_t* drawSurf, int rect[4]);

// ---- The geometry, for the view set-up and its tests ----------------------

// The surface's plane in world space, with the current orientation set to
// the surface entity's; returns the surface record built on that plane.
portalOrientation_t R_PortalSurfaceOrientation(const drawSurf_t* drawSurf, plane_t& plane);
// The first scene entity of type portal within 64 units of the plane, or null.
const trRefEntity_t* R_FindPortalEntity(const plane_t& plane);
// The camera of a portal entity (surface.origin may move onto the plane
// under the entity), and whether it is a mirror. time in milliseconds.
portalOrientation_t R_PortalCamera(const refEntity_t& portal, const plane_t& plane, int time,
                                   portalOrientation_t& surface, bool& isMirror);
// A point and a vector carried from the surface's frame into the camera's.
void R_MirrorPoint(const vec3_t in, const portalOrientation_t& surface, const portalOrientation_t& camera,
                   vec3_t out);
void R_MirrorVector(const vec3_t in, const portalOrientation_t& surface, const portalOrientation_t& camera,
                    vec3_t out);
// The five eye-space clip planes of a portal view whose scissor corners are
// rect (x0, y0, x1, y1) in a window of windowWidth x windowHeight, seen
// through the camera; planes are stored as normal . p = dist (plane 4: the
// portal plane, its eye-space equation also in clipPlane as a, b, c, d with
// the visible side positive). Returns the near distance the planes need.
float R_PortalClipPlanes(const viewParms_t& view, const portalOrientation_t& camera, const int rect[4],
                         int windowWidth, int windowHeight, plane_t planes[5], float clipPlane[4]);
// eye = model-view x (point, 1); clip = projection x eye.
void R_ModelToClip(const vec3_t point, const matrix_t modelView, const matrix_t projection, vec4_t eye, vec4_t clip);
// Normalised device coordinates and window pixels (rounded) in the view's viewport.
void R_ClipToWindow(const vec4_t clip, const viewParms_t& view, vec4_t normalized, vec4_t window);
// Frustum 0 of a portal view: its eye-space planes taken into world space.
void R_PortalViewFrustum(viewParms_t& view);
