// Portal and mirror views: the camera and the mirrored eye derived from a
// portal entity, its rotations, the eye-space clip planes and the near
// distance they give, and which entities count for a portal surface.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/renderer/frontend/tr_portal.h"
#include "engine/renderer/tr_local.h"

namespace {

// A mismatch doesn't stop the loop, so one failure reports all the wrong components, with the
// vector's name from the trace.
void ExpectVec(const float* actual, const vec3_t expected, float tolerance, const char* what) {
    SCOPED_TRACE(what);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "component " << k;
}

// The plane x = at facing -x, as the +x wall of a room seen from its middle.
plane_t FacingMinusX(float at) {
    // A point is on the plane where normal · p = dist, so -x = -at gives x = at. With at = 100 the
    // world origin scores 0 - (-100) = 100, which puts it 100 units in front.
    plane_t p{};
    p.normal[0] = -1;
    p.dist = -at;
    // The normal runs along an axis but in its negative direction. An axial type would let plane
    // code take the bare coordinate as the distance, with the wrong sign.
    p.type = PLANE_NON_AXIAL;
    PlaneSetSignBits(p);
    return p;
}

// Builds a right-handed frame on the plane. Axis 0 is the normal and the origin is the plane's
// point nearest the world origin: (-1, 0, 0) * -100 = (100, 0, 0). The roll of axes 1 and 2 about
// the normal is arbitrary, so expected values must not depend on it.
portalOrientation_t SurfaceOn(const plane_t& plane) {
    portalOrientation_t s{};
    VectorCopy(plane.normal, s.axis[0]);
    VectorScale(plane.normal, plane.dist, s.origin);
    VectorPerpendicular(s.axis[1], s.axis[0]);
    CrossProduct(s.axis[0], s.axis[1], s.axis[2]);
    return s;
}

// The camera position travels in previousOrigin. Passing the same point for origin and camera
// describes a mirror, a different point a portal.
refEntity_t PortalEntity(const vec3_t origin, const vec3_t camera) {
    refEntity_t e{};
    e.reType = RT_PORTALSURFACE;
    VectorCopy(origin, e.origin);
    VectorCopy(camera, e.previousOrigin);
    // The camera looks along +y: axis 0 (0, 1, 0), axis 1 (-1, 0, 0), up z.
    VectorSet(e.axis[0], 0, 1, 0);
    VectorSet(e.axis[1], -1, 0, 0);
    VectorSet(e.axis[2], 0, 0, 1);
    return e;
}

// Expected results for a mirror flip x about 100, so x = 20 becomes 180 while y and z stay. For a
// portal, the eye's distance in front of the surface becomes its distance behind the camera along
// +y: 100 units give y = -100, 40 give y = -40.
struct eyeCase_t {
    const char* name;
    vec3_t eye;
    vec3_t forward;
    bool mirror;
    vec3_t expectedOrigin;
    vec3_t expectedForward;
};

TEST(PortalViewGeometry, MirroredEyeAndForwardFollowTheSurfaceAndCamera) {
    // A mirror at x = 100 and a portal on the same plane whose camera stands
    // at (500, 0, 0) looking along +y.
    const eyeCase_t cases[] = {
        {"mirror, straight on", {0, 0, 0}, {1, 0, 0}, true, {200, 0, 0}, {-1, 0, 0}},
        {"mirror, off centre", {20, 10, -30}, {1, 0, 0}, true, {180, 10, -30}, {-1, 0, 0}},
        {"mirror, oblique", {0, 0, 0}, {0.6f, 0.8f, 0}, true, {200, 0, 0}, {-0.6f, 0.8f, 0}},
        {"portal, straight on", {0, 0, 0}, {1, 0, 0}, false, {500, -100, 0}, {0, 1, 0}},
        {"portal, nearer", {60, 0, 0}, {1, 0, 0}, false, {500, -40, 0}, {0, 1, 0}},
    };
    for (const eyeCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        plane_t plane = FacingMinusX(100);
        portalOrientation_t surface = SurfaceOn(plane);
        const vec3_t onPlane = {100, 0, 0}, camera = {500, 0, 0};
        refEntity_t e = PortalEntity(onPlane, c.mirror ? onPlane : camera);
        bool isMirror = false;
        // This call comes before the mirroring because it may move surface.origin, which the two
        // calls below read.
        portalOrientation_t cam = R_PortalCamera(e, plane, 0, surface, isMirror);
        EXPECT_EQ(c.mirror, isMirror);
        vec3_t origin, forward;
        R_MirrorPoint(c.eye, surface, cam, origin);
        // A direction takes no part in the offset between the origins, only in the change of axes.
        // In the portal cases (1, 0, 0) is -1 along surface axis 0, so it leaves as -1 times the
        // camera's axis 0 (0, -1, 0), which is (0, 1, 0).
        R_MirrorVector(c.forward, surface, cam, forward);
        ExpectVec(origin, c.expectedOrigin, 1e-3f, "origin");
        ExpectVec(forward, c.expectedForward, 1e-4f, "forward");
    }
}

TEST(PortalViewGeometry, TheSurfaceOriginMovesUnderThePortalEntity) {
    plane_t plane = FacingMinusX(100);
    portalOrientation_t surface = SurfaceOn(plane);
    // The entity is 30 units behind the plane: -130 + 100 = -30. Removing that offset along the
    // normal brings x from 130 to 100 and keeps y and z, which differ from the starting origin
    // (100, 0, 0).
    const vec3_t nearPlane = {130, 40, -8}, camera = {500, 0, 0};
    refEntity_t e = PortalEntity(nearPlane, camera);
    // Starts true so that the check below proves the call clears it for a portal.
    bool isMirror = true;
    R_PortalCamera(e, plane, 0, surface, isMirror);
    EXPECT_FALSE(isMirror);
    const vec3_t projected = {100, 40, -8};
    ExpectVec(surface.origin, projected, 1e-4f, "surface origin");
}

// Time is in milliseconds. With previousFrame 0 the roll is portalAngle; otherwise a nonzero frame
// is a speed in degrees per second, and a zero frame swings 4 degrees either side of portalAngle.
// At 524 ms the sine's argument is 1.572, close to a quarter period, so the roll is about 14
// degrees.
struct rotationCase_t {
    const char* name;
    int previousFrame, frame, portalAngle, time;
    float expectedDegrees;
};

TEST(PortalViewGeometry, PortalCamerasRotateAboutTheirForwardAxis) {
    const rotationCase_t cases[] = {
        {"no rotation", 0, 0, 0, 5000, 0},
        {"fixed angle", 0, 0, 30, 5000, 30},
        {"spinning, a quarter turn per second: 0 s", 1, 90, 0, 0, 0},
        {"spinning: 1 s", 1, 90, 0, 1000, 90},
        {"spinning: 2 s", 1, 90, 0, 2000, 180},
        {"swinging about its centre at time 0", 1, 0, 10, 0, 10},
        {"swinging at the top of the swing", 1, 0, 10, 524, 10 + 4 * std::sin(524 * 0.003f)},
    };
    for (const rotationCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        plane_t plane = FacingMinusX(100);
        portalOrientation_t surface = SurfaceOn(plane);
        const vec3_t onPlane = {100, 0, 0}, camera = {500, 0, 0};
        refEntity_t e = PortalEntity(onPlane, camera);
        e.previousFrame = c.previousFrame;
        e.frame = c.frame;
        e.portalAngle = c.portalAngle;
        bool isMirror;
        portalOrientation_t cam = R_PortalCamera(e, plane, c.time, surface, isMirror);
        // Axis 0 stays -entity axis 0; axis 1 starts at -entity axis 1 = (1, 0, 0).
        const vec3_t forward = {0, -1, 0};
        ExpectVec(cam.axis[0], forward, 1e-5f, "axis 0");
        const vec3_t start = {1, 0, 0};
        // Both vectors have unit length, so the dot product is the cosine of the roll: about 0.866
        // for 30 degrees and -1 for 180, whichever way it turns.
        float cosine = DotProduct(cam.axis[1], start);
        EXPECT_NEAR(std::cos(DegToRad(c.expectedDegrees)), cosine, 1e-4f);
        EXPECT_NEAR(0, DotProduct(cam.axis[1], cam.axis[0]), 1e-5f);
        vec3_t up;
        CrossProduct(cam.axis[0], cam.axis[1], up);
        ExpectVec(cam.axis[2], up, 1e-5f, "axis 2 = axis 0 x axis 1");
    }
}

// The expected near distance is the length of the ray from the eye to a window corner on the
// mirror plane. At 90 x 60 the corner is at (1, 1 / sqrt 3, 1) times the mirror distance, hence
// sqrt(2 + 1/3). For a mirror 1 unit ahead that is 1.73, below the minimum of 3.
struct clipCase_t {
    const char* name;
    float mirrorAt;
    float fovY;
    float expectedNear;
};

TEST(PortalViewGeometry, ClipPlanesBoundTheScissorAndTheMirror) {
    // The eye at the origin looks along +x at a mirror x = at that fills the
    // window; the mirror view looks back along -x from x = 2 at.
    const clipCase_t cases[] = {
        {"mirror 100 ahead, 90 x 90", 100, 90, 100 * std::sqrt(3.0f)},
        {"mirror 50 ahead, 90 x 90", 50, 90, 50 * std::sqrt(3.0f)},
        {"mirror 100 ahead, 90 x 60", 100, 60, 100 * std::sqrt(2 + 1 / 3.0f)},
        {"mirror 1 ahead: r_znear wins", 1, 90, 3},
    };
    const int width = 640, height = 480;
    for (const clipCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        viewParms_t view{};
        view.fovX = 90;
        view.fovY = c.fovY;
        MatrixPerspectiveProjectionFovXY(view.projectionMatrix, view.fovX, view.fovY, 3, 4096);
        VectorSet(view.orientation.origin, 2 * c.mirrorAt, 0, 0);
        VectorSet(view.orientation.axis[0], -1, 0, 0);
        VectorSet(view.orientation.axis[1], 0, 1, 0);
        VectorSet(view.orientation.axis[2], 0, 0, 1);
        portalOrientation_t camera{};
        VectorSet(camera.origin, c.mirrorAt, 0, 0);
        // Axis 0 points back towards the mirrored eye at x = 2 at, so the half-space to keep is on
        // the opposite side, x < at.
        VectorSet(camera.axis[0], 1, 0, 0);
        const int rect[4] = {0, 0, width, height};
        plane_t planes[5];
        float clip[4];
        float zNear = R_PortalClipPlanes(view, camera, rect, width, height, planes, clip);
        // The tolerance is one percent of the expected distance, so near and far mirrors are held
        // to the same relative precision.
        EXPECT_NEAR(c.expectedNear, zNear, 0.01f * c.expectedNear);

        // Side planes through the eye face inwards: the view axis is inside.
        const vec3_t ahead = {0, 0, -1};
        for (int i = 0; i < 4; ++i) {
            EXPECT_GT(DotProduct(planes[i].normal, ahead), 0) << "plane " << i;
            EXPECT_NEAR(1, VectorLength(planes[i].normal), 1e-4f);
        }
        // Left plane of a 90 degree view: normal (1, 0, -1) / sqrt 2.
        EXPECT_NEAR(std::sqrt(0.5f), planes[0].normal[0], 1e-3f);
        EXPECT_NEAR(-std::sqrt(0.5f), planes[0].normal[2], 1e-3f);
        // The mirror lies at eye-space z = -at; what is beyond it is kept.
        const float expectedClip[4] = {0, 0, -1, -c.mirrorAt};
        // The clip vector holds the normal and the negated distance. For a mirror at 100, the
        // point z = -200 gives 200 - 100 = 100 and is kept, while z = -50 gives -50 and is cut.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(expectedClip[k], clip[k], 1e-4f) << "clip " << k;
        const vec3_t behindMirror = {0, 0, -2 * c.mirrorAt}, beforeMirror = {0, 0, -0.5f * c.mirrorAt};
        EXPECT_GT(DotProduct(planes[4].normal, behindMirror) - planes[4].dist, 0);
        EXPECT_LT(DotProduct(planes[4].normal, beforeMirror) - planes[4].dist, 0);
    }
}

TEST(PortalViewGeometry, PortalEntitiesCountWithin64UnitsOfThePlane) {
    trRefEntity_t entities[3]{};
    // The scene is shared state and is about to point at a local array, so it must be restored
    // before this test returns. The checks are non-fatal, which lets the last line run even after
    // a mismatch.
    trRefdef_t savedRefdef = trf.refdef;
    const float offsets[] = {65, 64, 0};
    for (int i = 0; i < 3; ++i) {
        entities[i].e.reType = RT_PORTALSURFACE;
        // The entities stand at x = 35, 36 and 100, in front of the plane or on it.
        VectorSet(entities[i].e.origin, 100 - offsets[i], 0, 0);
    }
    trf.refdef.entities = entities;
    trf.refdef.numEntities = 3;
    plane_t plane = FacingMinusX(100);
    // The first match in list order wins, not the nearest: entity 2 lies on the plane itself, yet
    // entity 1 is returned.
    EXPECT_EQ(&entities[1], R_FindPortalEntity(plane)) << "65 units off is too far; 64 counts";
    entities[1].e.reType = RT_MODEL;
    EXPECT_EQ(&entities[2], R_FindPortalEntity(plane)) << "only portal entities count";
    // Leaves just the entity 65 units off in the list, so the search ends without a match.
    trf.refdef.numEntities = 1;
    EXPECT_EQ(nullptr, R_FindPortalEntity(plane));
    trf.refdef = savedRefdef;
}

} // namespace
