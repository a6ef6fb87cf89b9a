// Fuzzes scenes the way a game module draws them, through the started
// renderer in a GL window (Mesa's software GL under an Xvfb of the
// target's own) down to the back end: a lit room with static lights and a
// curve, a model with a skin, and materials whose stages run waveforms,
// noise, texture modifiers and expressions of time, entity and light
// parameters. The input is a list of steps: entities (models and sprites of
// any material, colour, time and rotation), lights (one, or a crowd of up
// to 1,276, past what the light tiles and the scene take), polygons and the
// view with its time; each frame is rendered and drawn. Every record is
// drawn, refused or dropped; nothing may crash or write past a list.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "LogSink.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/BspWriter.h"
#include "support/Drops.h"
#include "support/Md3Writer.h"
#include "support/PakWriter.h"
#include "support/ImageWriter.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

namespace {

constexpr int WIDTH = 160, HEIGHT = 120;

const char* const MATERIALS =
    "table sceneRamp { { 0, 0.25, 1, 0.5 } }\n"
    "scene/waves\n{\n{\nmap textures/scene_a\nblendfunc add\nrgbGen wave sin 0.5 0.5 0 1\n"
    "alphaGen wave triangle 0 1 0.25 2\ntcMod scroll 0.1 0.2\ntcMod rotate 30\ntcMod stretch sin 1 0.5 0 1\n"
    "tcMod scale 2 2\n}\n}\n"
    "scene/noise\n{\ndeformVertexes wave 64 noise 0 2 0 1\n{\nmap textures/scene_b\n"
    "rgbGen wave noise 0.5 0.5 0 4\ntcMod stretch square 1 0.5 0 1\ntcMod stretch sawtooth 1 0.5 0 1\n"
    "tcMod stretch inversesawtooth 1 0.5 0 1\ntcMod turb 0 0.1 0 1\n}\n}\n"
    "scene/expressions\n{\n{\nmap textures/scene_a\nif parm3 > 0.25\nred parm0 * sceneRamp[time * 0.5]\n"
    "green parm1 + sin(time) * 0.25\nblue parm2\nalpha parm3\nscroll time * 0.1, parm4 * 0.01\n"
    "rotate time * 20\nscale 1 + parm0, 1\n}\n}\n"
    "scene/entity\n{\ncull none\n{\nmap textures/scene_b\nrgbGen entity\nalphaGen entity\n"
    "tcMod transform 1 0.5 0 1 0.25 0.75\n}\n}\n"
    "scene/lit\n{\ndiffuseMap textures/scene_a\nnormalMap textures/scene_n\nspecularMap textures/scene_b\n}\n"
    "scene/sprite\n{\ncull none\nsort additive\n{\nmap textures/scene_b\nblendfunc GL_ONE GL_ONE\n"
    "rgbGen vertex\nalphaGen wave sawtooth 0 1 0 0.5\n}\n}\n"
    "textures/wall\n{\ndiffuseMap textures/scene_a\n}\n"
    "textures/curve\n{\ndiffuseMap textures/scene_b\n}\n"
    "lights/scene\n{\n{\nstage attenuationMapZ\nclampmap lights/scene_ramp\n}\n"
    "{\nstage attenuationMapXY\nclampmap lights/scene_ramp\nred parm0 * sceneRamp[time]\ngreen parm1\n"
    "blue parm2\n}\n}\n";

const char* const MATERIAL_NAMES[] = {"scene/waves", "scene/noise", "scene/expressions", "scene/entity",
                                      "scene/lit",   "scene/sprite", "textures/wall",     "no/such/material"};
constexpr int NUM_MATERIALS = 8;

// A 4 x 4 true-colour TGA of one colour.
std::string Tga(uint8_t r, uint8_t g, uint8_t b) {
    TestSupport::TgaOptions options;
    options.pixelSize = 24;
    return TestSupport::TgaFile(TestSupport::Solid(4, 4, r, g, b, 255), options);
}

std::string Room() {
    TestSupport::MapBuilder room = TestSupport::LitRoomMap();
    // A static light of each kind, kept for the tiles and interactions.
    room.file.entities = TestSupport::WorldspawnEntity() +
                         "{\n\"classname\" \"light\"\n\"origin\" \"0 0 -100\"\n\"light\" \"400\"\n"
                         "\"noradiosity\" \"1\"\n}\n"
                         "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n\"light_target\" \"0 0 -300\"\n"
                         "\"light_right\" \"100 0 0\"\n\"light_up\" \"0 100 0\"\n\"noradiosity\" \"1\"\n}\n";
    return room.Bytes();
}

std::string Model() {
    TestSupport::Md3File model = TestSupport::Md3Triangle(2);
    model.surfaces[0].name = "body";
    model.surfaces[0].shader = "scene/waves";
    TestSupport::Md3Surface head = model.surfaces[0];
    head.name = "head";
    model.surfaces.push_back(head);
    return model.Bytes();
}

struct Fixture {
    std::vector<char> hunk = std::vector<char>(160u << 20);
    TestSupport::TempDir paks;
    refImports_t imports;
    refExports_t* re = nullptr;
    refGLConfig_t config;
    refGLConfig2_t config2;
    qhandle_t materials[NUM_MATERIALS] = {};
    qhandle_t lightMaterial = 0, model = 0, skin = 0;

    Fixture() {
        if (TestSupport::StartXvfb().empty()) {
            std::fprintf(stderr, "scene_draw: Xvfb did not start\n");
            std::abort();
        }
        FuzzLog::DropAllSlots();
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        TestSupport::SpaceOutDrops();
        Cvar::SetCheatsAllowed(true);
        Hunk::UseBlock(hunk.data(), hunk.size());
        Hunk_Clear();
        TestSupport::WriteDirPak(paks.Join("scene_1.0.dpkdir"),
                                 {{"DEPS", ""},
                                  {"maps/room.bsp", Room()},
                                  {"scripts/scene.shader", MATERIALS},
                                  {"textures/scene_a.tga", Tga(200, 160, 120)},
                                  {"textures/scene_b.tga", Tga(60, 200, 90)},
                                  {"textures/scene_n.tga", Tga(128, 128, 255)},
                                  {"lights/scene_ramp.tga", Tga(255, 200, 100)},
                                  {"models/scene.md3", Model()},
                                  {"models/scene.skin", "body,scene/noise\nhead,scene/entity\n"}});
        FS::SetPakSearchPaths({paks.Path()});
        FS::RefreshPaks();
        const FS::PakInfo* pak = FS::FindPakLatest("scene");
        if (!pak) std::abort();
        FS::LoadPak(*pak);

        imports = CL_RendererImports();
        re = GetRefAPI(REF_API_VERSION, &imports);
        if (!re) std::abort();
        R_Register();
        // A small window: the software rasteriser draws every pixel. The
        // programs are built when first bound, as building all of them is
        // not what this fuzzes.
        for (const auto& setting : std::vector<std::pair<const char*, const char*>>{
                 {"r_mode", "-1"}, {"r_customwidth", "160"}, {"r_customheight", "120"},
                 {"r_fullscreen", "0"}, {"r_lazyShaders", "2"}})
            Cvar_SetString(setting.first, setting.second);
        if (!re->BeginRegistration(&config, &config2)) std::abort();
        re->LoadWorld("maps/room.bsp");
        if (!tr.world) std::abort();
        for (int i = 0; i < NUM_MATERIALS; i++) materials[i] = re->RegisterShader(MATERIAL_NAMES[i], 0);
        lightMaterial = re->RegisterShader("lights/scene", RSF_LIGHT_ATTENUATION);
        model = re->RegisterModel("models/scene.md3");
        skin = re->RegisterSkin("models/scene.skin");
        re->EndRegistration();
    }
};

// A coordinate inside the room's walls and a little past them, and a
// fraction from 0 to 1.
class Input : public FuzzInput::Reader {
public:
    using Reader::Reader;
    float Coordinate() { return Short() / 110.0f; }
    float Unit() { return Byte() / 255.0f; }
};

void AxisFromAngle(float degrees, vec3_t axis[3]) {
    float r = degrees * static_cast<float>(M_PI) / 180.0f;
    VectorSet(axis[0], std::cos(r), std::sin(r), 0);
    VectorSet(axis[1], -std::sin(r), std::cos(r), 0);
    VectorSet(axis[2], 0, 0, 1);
}

void Entity(Fixture& f, Input& in) {
    auto e = std::make_unique<refEntity_t>();
    std::memset(static_cast<void*>(e.get()), 0, sizeof(refEntity_t));
    uint8_t kind = in.Byte();
    e->reType = kind & 1 ? RT_SPRITE : RT_MODEL;
    e->modelHandle = kind & 2 ? f.model : 0;
    e->skinHandle = kind & 4 ? f.skin : 0;
    e->materialHandle = kind & 8 ? f.materials[in.Byte() % NUM_MATERIALS] : 0;
    if (e->reType == RT_SPRITE && !e->materialHandle) e->materialHandle = f.materials[5];
    e->renderFlags = in.Byte() & 0x7f;
    VectorSet(e->origin, in.Coordinate(), in.Coordinate(), in.Coordinate());
    VectorCopy(e->origin, e->lightingOrigin);
    VectorCopy(e->origin, e->previousOrigin);
    AxisFromAngle(in.Short() / 10.0f, e->axis);
    e->frame = in.Byte() % 3;
    e->previousFrame = in.Byte() % 3;
    e->backLerp = in.Unit();
    for (uint8_t& c : e->materialColor) c = in.Byte();
    e->materialTime = in.Short() / 16.0f;
    e->radius = in.Byte() + 1.0f;
    e->rotation = in.Short() / 10.0f;
    f.re->AddRefEntityToScene(e.get());
}

refLight_t Light(Fixture& f, Input& in) {
    refLight_t l{};
    uint8_t kind = in.Byte();
    l.rlType = kind % 3;
    l.attenuationShader = kind & 4 ? f.lightMaterial : 0;
    l.noShadows = kind & 8;
    l.negativeLight = (kind & 0x30) == 0x30;
    VectorSet(l.origin, in.Coordinate(), in.Coordinate(), in.Coordinate());
    l.rotation[3] = 1;
    VectorSet(l.color, in.Unit(), in.Unit(), in.Unit());
    l.scale = in.Unit() * 4;
    l.radius = in.Byte() * 2.0f + 1;
    VectorSet(l.projTarget, in.Coordinate(), in.Coordinate(), -200);
    VectorSet(l.projRight, 64, 0, 0);
    VectorSet(l.projUp, 0, 64, 0);
    return l;
}

// A crowd of lights spread over the room from one record.
void Lights(Fixture& f, Input& in) {
    int count = 1 + in.Byte() * 5;
    refLight_t first = Light(f, in);
    for (int i = 0; i < count; i++) {
        refLight_t l = first;
        l.origin[0] += static_cast<float>((i * 37) % 400 - 200);
        l.origin[1] += static_cast<float>((i * 91) % 400 - 200);
        f.re->AddRefLightToScene(&l);
    }
}

void Poly(Fixture& f, Input& in) {
    refPolyVert_t verts[4];
    vec3_t corner = {in.Coordinate(), in.Coordinate(), in.Coordinate()};
    float size = in.Byte() + 1.0f;
    qhandle_t material = f.materials[in.Byte() % NUM_MATERIALS];
    for (int i = 0; i < 4; i++) {
        VectorCopy(corner, verts[i].xyz);
        verts[i].xyz[1] += i == 1 || i == 2 ? size : 0;
        verts[i].xyz[2] += i >= 2 ? size : 0;
        verts[i].st[0] = i == 1 || i == 2 ? 1.0f : 0.0f;
        verts[i].st[1] = i >= 2 ? 1.0f : 0.0f;
        for (uint8_t& c : verts[i].modulate) c = in.Byte();
    }
    f.re->AddPolyToScene(material, 4, verts);
}

refSceneDef_t View(Input& in, int time) {
    refSceneDef_t s{};
    s.width = WIDTH;
    s.height = HEIGHT;
    s.fovX = 60 + in.Byte() % 60;
    s.fovY = s.fovX * HEIGHT / WIDTH;
    VectorSet(s.viewOrigin, in.Coordinate() / 2, in.Coordinate() / 2, in.Coordinate() / 2);
    AxisFromAngle(in.Short() / 10.0f, s.viewAxis);
    s.time = time;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    Fixture& f = *fixture;
    Input in(data, size);
    int time = static_cast<uint16_t>(in.Short()) * 16;
    refSceneDef_t scene = View(in, time);
    f.re->BeginFrame();
    f.re->ClearScene();
    try {
        for (int steps = 0; steps < 48 && !in.Empty(); steps++) {
            switch (in.Byte() % 6) {
            case 0:
            case 1: Entity(f, in); break;
            case 2: {
                refLight_t l = Light(f, in);
                f.re->AddRefLightToScene(&l);
                break;
            }
            case 3: Lights(f, in); break;
            case 4: Poly(f, in); break;
            default:
                // The scene so far, and a new view for what follows.
                f.re->RenderScene(&scene);
                time += in.Byte() * 16;
                scene = View(in, time);
                break;
            }
        }
        f.re->RenderScene(&scene);
    } catch (const Sys::DropErr&) {
        // Refused: what was queued is drawn.
    }
    f.re->EndFrame(nullptr, nullptr);
    return 0;
}
