// Fuzzes the scene interface the way a game module reaches it: raw entity,
// light, polygon, visibility-test and scene records, then the view built from
// them over a small loaded world. Bad records must be refused or dropped,
// never crash the front end or leave it writing past a list.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/Log.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/tr_local.h"
#include "tools/bsp/BspWriter.h"

namespace {

int64_t fakeNow = 0;
int64_t SpacedClock() { return fakeNow += 1000000000LL; }

struct Setup {
    std::vector<unsigned char> hunk = std::vector<unsigned char>(96u << 20);
    Setup() {
        Sys::SetDropClock(&SpacedClock);
        Hunk::UseBlock(hunk.data(), hunk.size());
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        Cvar::SetCheatsAllowed(true);
        refImports_t imports = CL_RendererImports();
        GetRefAPI(REF_API_VERSION, &imports);
        R_Register();
        Hunk_Clear();
        R_InitWorldState();
        RE_LoadWorldMapFromMemory("maps/fuzz.bsp", Bsp::LitRoomMap().Bytes());
        R_InitFrontEnd();
        tr.registered = true;
        glConfig.windowHeight = 480;
    }
};

using Input = FuzzInput::Reader;

void AddPolys(Input& in) {
    struct {
        int16_t shader, numVerts;
        uint8_t numPolys;
    } h = in.Record<decltype(h)>(5);
    int numVerts = h.numVerts, numPolys = h.numPolys;
    // The caller's array holds numPolys x numVerts vertices: fewer polygons
    // when the input has no more.
    size_t per = numVerts > 0 ? static_cast<size_t>(numVerts) * sizeof(refPolyVert_t) : 0;
    if (per && static_cast<size_t>(numPolys) * per > in.Left()) numPolys = static_cast<int>(in.Left() / per);
    std::vector<refPolyVert_t> verts(numVerts > 0 ? static_cast<size_t>(numVerts) * numPolys + 1 : 1);
    for (size_t i = 0; i + 1 < verts.size(); i++) verts[i] = in.Record<refPolyVert_t>();
    RE_AddPolysToScene(h.shader, numVerts, verts.data(), numPolys);
}

void Step(Input& in) {
    switch (in.Byte() % 9) {
    case 0: {
        // Entities are mostly their skeleton: the leading fields matter most.
        auto e = std::make_unique<refEntity_t>(in.Record<refEntity_t>(160));
        RE_AddRefEntityToScene(e.get());
        break;
    }
    case 1: {
        refLight_t l = in.Record<refLight_t>();
        RE_AddRefLightToScene(&l);
        break;
    }
    case 2:
        AddPolys(in);
        break;
    case 3: {
        struct {
            float origin[3], radius, intensity, r, g, b;
            int32_t flags;
        } d = in.Record<decltype(d)>();
        RE_AddLightToSceneWithFlags(d.origin, d.radius, d.intensity, d.r, d.g, d.b, 0, d.flags);
        break;
    }
    case 4:
        RE_RegisterVisTest();
        break;
    case 5: {
        struct {
            int32_t handle;
            float position[3], depth, area;
        } v = in.Record<decltype(v)>();
        RE_AddVisTestToScene(v.handle, v.position, v.depth, v.area);
        RE_CheckVisibility(v.handle);
        break;
    }
    case 6:
        RE_UnregisterVisTest(static_cast<int8_t>(in.Byte()));
        break;
    case 7: {
        refSceneDef_t s = in.Record<refSceneDef_t>();
        RE_RenderScene(&s);
        break;
    }
    default:
        RE_ClearScene();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    R_ToggleSmpFrame();
    Input in(data, size);
    for (int steps = 0; steps < 256 && !in.Empty(); steps++) {
        try {
            Step(in);
        } catch (const Sys::DropErr&) {
            // Refused: the next record goes on in a fresh scene.
            RE_ClearScene();
        }
    }
    return 0;
}
