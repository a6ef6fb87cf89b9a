// The back end's stencil bracket around a portal or mirror view: the portal
// surface marks its pixels with the next stencil level and gets a far depth,
// so the portal view draws only there; afterwards the level is taken back.
#include <GL/glew.h>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// No colour writes, depth test on, no depth writes.
constexpr uint32_t STATE_MARK = GLSTATE_COLORMASK_BITS;
// No colour writes, depth test off, depth writes on.
constexpr uint32_t STATE_DEPTH_RESET = GLSTATE_COLORMASK_BITS | GLSTATE_DEPTHTEST_DISABLE | GLSTATE_DEPTHMASK_TRUE;

void BeginPortalCommand(const PortalCommand& command) {
    if (tess.numIndexes) Tess_End();
    backEnd.refdef = command.refdef;
    backEnd.viewParms = command.viewParms;
    backEnd.projection2D = false;
    GL_ApplyViewParms();
    trRefEntity_t* entity = command.surface ? command.surface->entity : nullptr;
    backEnd.currentEntity = entity;
    if (!entity || entity == &trWorldEntity) {
        backEnd.orientation = backEnd.viewParms.world;
    } else {
        R_EntityOrientation(entity, &backEnd.viewParms, &backEnd.orientation);
    }
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
}

// One batch of the portal surface with the state forced for all its stages.
void DrawPortalSurface(const drawSurf_t* ds, uint32_t forcedState) {
    if (!ds || !ds->surface || !ds->shader) return;
    GL_State(forcedState);
    glstate.glStateBitsMask = ~0u;
    Tess_Begin(&Tess_StageIteratorGeneric, nullptr, ds->shader, nullptr, false, false, -1, -1, ds->bspSurface);
    Tess_Surface(ds->surface);
    Tess_End();
    glstate.glStateBitsMask = 0;
}

void EndPortalCommand() {
    backEnd.currentEntity = nullptr;
    backEnd.orientation = backEnd.viewParms.world;
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
}

} // namespace

const RenderCommand* PreparePortalCommand::ExecuteSelf() const {
    GL_LogComment("--- PreparePortalCommand::ExecuteSelf ---\n");
    BeginPortalCommand(*this);
    int level = viewParms.isPortal;
    if (level == 0) {
        glEnable(GL_STENCIL_TEST);
        glStencilMask(0xFF);
    }
    glStencilFunc(GL_EQUAL, level, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    DrawPortalSurface(surface, STATE_MARK);

    // The far depth inside the portal lets its view draw over the surface.
    glDepthRange(1, 1);
    glStencilFunc(GL_EQUAL, level + 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    DrawPortalSurface(surface, STATE_DEPTH_RESET);
    glDepthRange(0, 1);
    EndPortalCommand();
    return Next();
}

const RenderCommand* FinalisePortalCommand::ExecuteSelf() const {
    GL_LogComment("--- FinalisePortalCommand::ExecuteSelf ---\n");
    BeginPortalCommand(*this);
    int level = viewParms.isPortal;
    glDepthRange(1, 1);
    glStencilFunc(GL_EQUAL, level + 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    DrawPortalSurface(surface, STATE_DEPTH_RESET);
    glDepthRange(0, 1);
    if (level == 0) glDisable(GL_STENCIL_TEST);
    EndPortalCommand();
    return Next();
}
