// Shared fixture of the front-end tests: a world fixture with the renderer's
// cvars registered, the front end fresh, and every finished view recorded.
#pragma once

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/RendererTestImports.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/world/WorldTestHelpers.h"

namespace FrontEndTest {

// FrontEndShaders.cpp: materials of a given sort put in the material
// registry (handle = sorted index = the order added, from 1; a default
// material is handle 0), and the registry as it was before.
shader_t* AddTestShader(const char* name, float sort);
void RestoreTestShaders();
void SetShaderCullType(shader_t* shader, int cullType);

// One recorded draw-view: the pass flag and the view's sorted surfaces.
struct RecordedView {
    bool pass;
    std::vector<drawSurf_t> surfaces;
};
inline std::vector<RecordedView>& Views() {
    static std::vector<RecordedView> views;
    return views;
}
inline void RecordView(const viewParms_t& view, const trRefdef_t&, bool pass) {
    Views().push_back({pass, std::vector<drawSurf_t>(view.drawSurfs, view.drawSurfs + view.numDrawSurfs)});
}

class FrontEndFixture : public WorldTest::WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        refImports_t imports = RendererTest::EngineImports();
        ASSERT_NE(GetRefAPI(REF_API_VERSION, &imports), nullptr);
        R_Register();
        for (const char* name : ChangedCvars()) Set(name, Cvar::FindLegacyCvar(name)->resetString);
        R_InitFrontEnd();
        tr.registered = true;
        glConfig.windowHeight = 480;
        Views().clear();
        R_SetDrawViewSink(&RecordView);
    }
    void TearDown() override {
        R_SetDrawViewSink(nullptr);
        for (const char* name : ChangedCvars()) Set(name, Cvar::FindLegacyCvar(name)->resetString);
        RestoreShaders();
        tr.registered = false;
        R_InitFrontEnd();
        WorldFixture::TearDown();
    }
    static const std::vector<const char*>& ChangedCvars() {
        static const std::vector<const char*> names = {"r_novis",   "r_lockpvs",       "r_nocull", "r_lodBias",
                                                       "r_lodScale", "r_facePlaneCull", "r_zfar",   "r_drawworld",
                                                       "r_dynamicLightCastShadows", "r_lightScale", "r_showcluster", "r_norefresh"};
        return names;
    }

    // Material records that scene handles 1.. resolve to, without scripts.
    static shader_t* AddShader(const char* name, float sort) { return AddTestShader(name, sort); }
    static void RestoreShaders() { RestoreTestShaders(); }

    // A scene looking along forward from eye, 90 degrees both ways.
    static refSceneDef_t Scene(const vec3_t eye, const vec3_t forward, int flags = 0) {
        return FrameCheck::LevelScene(eye, forward, flags, 90);
    }

    // The sorted surfaces of the last view queued (none: no view).
    static std::vector<drawSurf_t> LastViewSurfaces() {
        return Views().empty() ? std::vector<drawSurf_t>{} : Views().back().surfaces;
    }

};

} // namespace FrontEndTest
