// The cgame command buffer's scene, 2D-drawing and sound messages, forwarded
// to the renderer's export table and the audio engine. Each message is read
// whole before anything is forwarded; counts are checked against the arrays
// that came with them.
#include "engine/client/cgame/cg_vm.h"

#include <cstring>

#include "common/CGameMessages.h"
#include "common/SerializeSkeleton.h"
#include "engine/audio/SoundRequests.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Color.h"
#include "engine/core/Errors.h"
#include "engine/renderer/frontend/tr_scene.h"

using namespace CGame;

namespace {

// The message's values; bytes after them are ignored.
template <typename Msg>
typename Msg::Inputs Decode(IPC::Reader& reader) {
    // Only IPC::Error is translated into a drop error here; any other exception passes through
    // unchanged. The throw happens before a value is returned, so a message that can't be read
    // never reaches the caller's forwarding code.
    try {
        return reader.Read<typename Msg::Inputs>();
    } catch (const IPC::Error& error) {
        Sys::ThrowDropError(Str::StringRef(error.what()));
    }
}

// Decodes the values of Msg and spreads them over the parameters of func, so each lambda must list
// its parameters in the order of Msg::Inputs. The values live in this frame: pointers a lambda
// takes into vectors or Vec3s are good only until func returns.
template <typename Msg, typename Func>
void Forward(IPC::Reader& reader, Func&& func) {
    auto values = Decode<Msg>(reader);
    std::apply(std::forward<Func>(func), values);
}

// The renderer slot, when a renderer runs.
template <typename Slot, typename... Args>
void Export(Slot slot, Args&&... args) {
    // With a null slot the call is skipped without an error. The message has been decoded and
    // checked by then, so bad data still drops even when no renderer runs.
    if (slot) slot(std::forward<Args>(args)...);
}

// Views the vertices in place, without a copy: the pointer stays valid only as long as the vector
// is alive and not resized. For an empty vector it may be null, so it must be read together with a
// count.
const refPolyVert_t* Verts(const std::vector<PolyVert>& verts) {
    // Only the sizes are compared. Reordering fields in one of the two structs would still compile
    // and silently mix up the vertex data.
    static_assert(sizeof(PolyVert) == sizeof(refPolyVert_t), "polygon vertices travel byte for byte");
    return reinterpret_cast<const refPolyVert_t*>(verts.data());
}

// The entity's fields, then its skeleton; the record is cleared first so
// that bones beyond the count stay zero.
void AddRefEntity(IPC::Reader& reader) {
    // One record reused (main thread only): an entity is 12 KiB and a frame
    // adds many.
    static refEntity_t entity;
    std::memset(&entity, 0, sizeof(entity));
    try {
        // Fills the leading REF_ENTITY_FIELDS_SIZE bytes of the record directly; the skeleton has
        // its own encoding and follows in the stream, so the two reads can't be swapped.
        reader.ReadData(&entity, REF_ENTITY_FIELDS_SIZE);
        entity.skeleton = IPC::SkeletonTraits<refSkeleton_t>::Read(reader);
    } catch (const IPC::Error& error) {
        // The record may be half filled at this point, which does no harm because the next call
        // clears it before reading.
        Sys::ThrowDropError(Str::StringRef(error.what()));
    }
    // The address is that of the shared record, which the next entity overwrites, so it describes
    // this entity only until then.
    Export(re.AddRefEntityToScene, &entity);
}

} // namespace

// Runs one buffered command. The major number must be 0; the minor number then selects either the
// audio engine or one of the renderer cases. Unknown numbers and malformed contents leave through
// a drop error, never through a return value.
void CGameVM::CmdBuffer::HandleCommandBufferSyscall(uint32_t major, uint32_t minor, IPC::Reader& reader) {
    if (major != 0) Sys::ThrowDropError("Bad major CGame Command Buffer number: %d", static_cast<int>(major));
    // Sound messages are recognised by number range, both ends included, before the switch is
    // reached. A renderer message numbered inside this range would therefore never get to its case
    // below.
    if (minor >= CG_S_STARTSOUND && minor <= CG_S_ENDREGISTRATION) {
        if (Audio::HandleSoundMessage(static_cast<int>(minor), reader)) return;
        Sys::ThrowDropError("Bad minor CGame QVM Command Buffer number: %d", static_cast<int>(minor));
    }
    switch (minor) {
    case CG_R_SCISSOR_ENABLE:
        Forward<ScissorEnableMsg>(reader, [](bool enable) { Export(re.ScissorEnable, enable); });
        break;
    case CG_R_SCISSOR_SET:
        Forward<ScissorSetMsg>(reader,
                               [](int32_t x, int32_t y, int32_t w, int32_t h) { Export(re.ScissorSet, x, y, w, h); });
        break;
    case CG_R_CLEARSCENE:
        Export(re.ClearScene);
        break;
    case CG_R_ADDREFENTITYTOSCENE:
        AddRefEntity(reader);
        break;
    case CG_R_ADDPOLYTOSCENE:
        // The vertex count is taken from the vector itself, so there is no separate count to check
        // against it.
        Forward<AddPolyToSceneMsg>(reader, [](int32_t material, const std::vector<PolyVert>& verts) {
            Export(re.AddPolyToScene, material, static_cast<int>(verts.size()), Verts(verts));
        });
        break;
    case CG_R_ADDPOLYSTOSCENE:
        // The product is computed in 64 bits because two large counts can wrap in 32: 65536 *
        // 65536 would become 0 and pass. With 4 vertices per polygon and 3 polygons, 12 vertices
        // are needed, so 10 sent is a drop, while 15 sent is accepted and the last 3 go unused.
        Forward<AddPolysToSceneMsg>(
            reader, [](int32_t material, const std::vector<PolyVert>& verts, int32_t perPoly, int32_t polys) {
                // The renderer reads perPoly * polys vertices.
                if (perPoly < 0 || polys < 0 || int64_t(perPoly) * polys > int64_t(verts.size()))
                    Sys::ThrowDropError("AddPolysToScene: %d polygons of %d vertices need more than the %d sent",
                                        polys, perPoly, static_cast<int>(verts.size()));
                Export(re.AddPolysToScene, material, perPoly, Verts(verts), polys);
            });
        break;
    case CG_R_ADDLIGHTTOSCENE:
        // This message carries an intensity and goes to the slot with flags; the additive one
        // below has neither intensity nor flags and goes to the plain AddLightToScene slot.
        Forward<AddLightToSceneMsg>(reader, [](const Vec3& origin, float radius, float intensity, float r, float g,
                                               float b, int32_t extra, int32_t flags) {
            Export(re.AddLightToSceneWithFlags, origin.data(), radius, intensity, r, g, b, extra, flags);
        });
        break;
    case CG_R_ADDADDITIVELIGHTTOSCENE:
        Forward<AddAdditiveLightToSceneMsg>(reader, [](const Vec3& origin, float radius, float r, float g, float b) {
            Export(re.AddLightToScene, origin.data(), radius, r, g, b);
        });
        break;
    case CG_R_RENDERSCENE:
        Forward<RenderSceneMsg>(reader, [](const SceneDef& bytes) {
            // The bytes are copied into a real refSceneDef_t, which gives the renderer a properly
            // aligned object. It is a local, valid only during the RenderScene call.
            refSceneDef_t scene;
            static_assert(sizeof(scene) == REF_SCENE_DEF_SIZE, "scenes travel byte for byte");
            std::memcpy(&scene, bytes.data(), sizeof(scene));
            Export(re.RenderScene, &scene);
        });
        break;
    case CG_R_ADD2DPOLYSINDEXED:
        // The counts may be smaller than the arrays but not larger, and they are checked first so
        // that the index loop stays inside the vector. Indexes are held to numVerts, not to the
        // number sent: with 6 vertices sent and numVerts 4, index 4 is a drop.
        Forward<Add2dPolysIndexedMsg>(reader, [](const std::vector<PolyVert>& verts, int32_t numVerts,
                                                 const std::vector<int32_t>& indexes, int32_t numIndexes, int32_t x,
                                                 int32_t y, int32_t material) {
            if (numVerts < 0 || numIndexes < 0 || uint64_t(numVerts) > verts.size() ||
                uint64_t(numIndexes) > indexes.size())
                Sys::ThrowDropError("Add2dPolysIndexed: counts %d and %d exceed the %d vertices and %d indexes sent",
                                    numVerts, numIndexes, static_cast<int>(verts.size()),
                                    static_cast<int>(indexes.size()));
            // Each index is an offset into the vertices the renderer reads.
            for (int32_t i = 0; i < numIndexes; i++)
                if (indexes[i] < 0 || indexes[i] >= numVerts)
                    Sys::ThrowDropError("Add2dPolysIndexed: index %d outside the %d vertices", indexes[i], numVerts);
            // The slot takes non-const pointers, hence the casts. They point into the values
            // decoded for this message, so a write through them would not outlast it.
            Export(re.Add2dPolysIndexed, const_cast<refPolyVert_t*>(Verts(verts)), numVerts,
                 const_cast<int*>(indexes.data()), numIndexes, x, y, material);
        });
        break;
    case CG_R_SETCOLOR:
        Forward<SetColorMsg>(reader, [](float r, float g, float b, float a) {
            Color::Color color{r, g, b, a};
            Export(re.SetColor, &color);
        });
        break;
    case CG_R_SETCLIPREGION:
        Forward<SetClipRegionMsg>(reader, [](float x, float y, float w, float h) {
            // The slot takes one array, in the order x, y, width, height.
            float region[4] = {x, y, w, h};
            Export(re.SetClipRegion, region);
        });
        break;
    case CG_R_RESETCLIPREGION:
        // Resetting shares the slot of CG_R_SETCLIPREGION; a null region in place of four floats
        // is what tells the two apart.
        Export(re.SetClipRegion, nullptr);
        break;
    case CG_R_DRAWSTRETCHPIC:
        Forward<DrawStretchPicMsg>(reader, [](float x, float y, float w, float h, float s1, float t1, float s2,
                                              float t2, int32_t material) {
            Export(re.DrawStretchPic, x, y, w, h, s1, t1, s2, t2, material);
        });
        break;
    case CG_R_DRAWROTATEDPIC:
        Forward<DrawRotatedPicMsg>(reader, [](float x, float y, float w, float h, float s1, float t1, float s2,
                                              float t2, int32_t material, float angle) {
            Export(re.DrawRotatedPic, x, y, w, h, s1, t1, s2, t2, material, angle);
        });
        break;
    case CG_ADDVISTESTTOSCENE:
        Forward<AddVisTestToSceneMsg>(reader, [](int32_t test, const Vec3& position, float depth, float area) {
            Export(re.AddVisTestToScene, test, position.data(), depth, area);
        });
        break;
    case CG_UNREGISTERVISTEST:
        Forward<UnregisterVisTestMsg>(reader, [](int32_t test) { Export(re.UnregisterVisTest, test); });
        break;
    case CG_SETCOLORGRADING:
        Forward<SetColorGradingMsg>(
            reader, [](int32_t slot, int32_t material) { Export(re.SetColorGrading, slot, material); });
        break;
    default:
        // Also catches numbers that lie between the handled ones, so a new message needs its own
        // case here before the cgame may send it.
        Sys::ThrowDropError("Bad minor CGame QVM Command Buffer number: %d", static_cast<int>(minor));
    }
}
