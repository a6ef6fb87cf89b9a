// The cgame's service calls of major 0: snapshots, user and server
// commands, renderer registration and queries, translations, keys and the
// server browser.
#include "engine/client/cgame/cg_vm.h"

#include <algorithm>
#include <cstring>

#include <SDL.h>

#include "common/CGameMessages.h"
#include "common/SerializeSkeleton.h"
#include "engine/audio/Sample.h"
#include "engine/client/cgame/cg_local.h"
#include "engine/client/input/KeyBindings.h"
#include "engine/client/input/Keys.h"
#include "engine/client/input/UserCommands.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/core/Translation.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/sys/Input.h"

using namespace CGame;
using Keyboard::Key;

namespace {

using SkeletonCodec = IPC::SkeletonTraits<refSkeleton_t>;

// The first cgame button and how many there are (13..28).
constexpr int CGAME_FIRST_BUTTON = 13;
constexpr int CGAME_BUTTONS = 16;

// Looks the view up anew for every use and throws a drop error while none is installed, so the
// handlers can use the reference without a null test. A handler that can answer without the
// connection tests its arguments first and calls this only afterwards.
CGameClientView& View() {
    CGameClientView* view = CL_GetCGameClientView();
    if (!view) Sys::ThrowDropError("CGame: the client connection is not available");
    return *view;
}

// A module-chosen text size: nothing below 1 byte (the terminator), at most
// our cap.
std::string Truncated(const std::string& text, int bufferSize) {
    // Zero and negative sizes must leave here: the subtraction below would turn a size of 0 into a
    // huge size_t.
    if (bufferSize < 1) return {};
    // One byte is kept back for the module's terminator. A size of 5 gives a room of 4, so
    // "abcdef" becomes "abcd", while a size of 10 passes it whole. Sizes above CG_MAX_TEXT_REPLY
    // count as that cap.
    size_t room = static_cast<size_t>(std::min(bufferSize, CG_MAX_TEXT_REPLY)) - 1;
    return text.substr(0, std::min(room, text.size()));
}

// Every answered call may make us send synchronous messages while it works;
// the others may not.
template <typename Msg, typename Func>
void Serve(IPC::Channel& channel, IPC::Reader& reader, Func&& func) {
    // The sync permission follows from the message type, so the cases need not state it.
    // CG_R_LERPTAG and CG_R_BUILDSKELETON decode their messages by hand and therefore open the
    // permission themselves.
    IPC::HandleMsg<Msg>(channel, reader, IPC::IsSyncMessage<Msg>::value, std::forward<Func>(func));
}

void SendReply(IPC::Channel& channel, const IPC::Writer& reply) { channel.SendMsg(reply); }

// Starts a reply for the cases that do not go through Serve. The return id has to be in front, so
// the values are written only after this has run.
IPC::Writer ReplyWriter() {
    IPC::Writer w;
    w.Write<uint32_t>(IPC::ID_RETURN);
    return w;
}

// The pair carries the kind first and the id second. FromKey is the mirror of this, so a change of
// order or type has to be made in both.
Key ToKey(const KeyPair& k) { return Key{static_cast<Key::Kind>(k.first), k.second}; }
KeyPair FromKey(Key k) { return {static_cast<int32_t>(k.kind), k.id}; }
std::vector<Key> ToKeys(const std::vector<KeyPair>& pairs) {
    std::vector<Key> keys;
    keys.reserve(pairs.size());
    for (const KeyPair& k : pairs) keys.push_back(ToKey(k));
    return keys;
}
std::vector<KeyPair> FromKeys(const std::vector<Key>& keys) {
    std::vector<KeyPair> pairs;
    pairs.reserve(keys.size());
    for (Key k : keys) pairs.push_back(FromKey(k));
    return pairs;
}

// An entity in its message form: the 144 bytes of fields, then the skeleton.
refEntity_t ReadRefEntity(IPC::Reader& reader) {
    // Starts zeroed, so whatever the message does not carry is zero and not stack garbage.
    refEntity_t entity{};
    // The fields are copied as raw bytes over the front of the struct. This holds only while the
    // module and the engine lay out refEntity_t alike up to REF_ENTITY_FIELDS_SIZE; a member added
    // or moved there changes the message.
    reader.ReadData(&entity, REF_ENTITY_FIELDS_SIZE);
    entity.skeleton = SkeletonCodec::Read(reader);
    return entity;
}

// Any source other than 1 gets the smaller capacity, even a number that is no source, so callers
// test the source with BrowserSource or BrowserIndex before they rely on the result.
int BrowserCapacity(int source) { return source == 1 ? CG_MAX_GLOBAL_SERVERS : CG_MAX_OTHER_SERVERS; }
// The unsigned cast covers both ends with one comparison: -1 becomes 4294967295 and fails just as
// 3 does.
bool BrowserSource(int source) { return static_cast<unsigned>(source) < CG_BROWSER_SOURCES; }
// The limit depends on the source: index 128 is refused for source 0 but accepted for source 1,
// whose last index is 4095. A negative index fails through the cast. Passing this test is the
// precondition for ServerEntry and ServerInfoString.
bool BrowserIndex(int source, int index) {
    return BrowserSource(source) && static_cast<unsigned>(index) < static_cast<unsigned>(BrowserCapacity(source));
}

void Copy3(const Vec3& in, vec3_t out) {
    for (int i = 0; i < 3; i++) out[i] = in[i];
}
Vec3 From3(const vec3_t in) { return {in[0], in[1], in[2]}; }

// CL_GetSnapshot with its server-command hand-over.
void GetSnapshot(int n, bool& valid, int32_t& flags, int32_t& ping, int32_t& serverTime, AreaMask& areamask,
                 PlayerStateBlock& ps, std::vector<entityState_t>& entities, std::vector<std::string>& commands) {
    CGameClientView& view = View();
    int m = view.CurrentSnapshotNumber();
    // A number ahead of the current snapshot cannot come from CG_GETCURRENTSNAPSHOTNUMBER, so it
    // is treated as an error and not as a missing snapshot.
    if (n > m) Sys::ThrowDropError("CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    valid = false;
    // The ring keeps the last 32 snapshots. With m = 100, n = 69 is 31 behind and still there,
    // while n = 68 shares its slot with 100 and is gone. The subtraction is done in 64 bits so
    // that a very negative n cannot overflow it.
    if (int64_t(m) - n >= CG_PACKET_BACKUP) return;
    const CGameSnapshot& snap = view.SnapshotRingEntry(n);
    // Leaving here also skips the server commands below, so they stay pending and go out with a
    // later snapshot that is valid.
    if (!snap.valid) return;
    flags = snap.snapFlags;
    ping = snap.ping;
    serverTime = snap.serverTime;
    // The byte counts of both copies come from the destinations, so the message's AreaMask and
    // PlayerStateBlock must never grow beyond the arrays in CGameSnapshot.
    std::memcpy(areamask.data(), snap.areamask, areamask.size());
    std::memcpy(ps.data(), snap.playerState, ps.size());
    entities = snap.entities;

    // s is the newest command this snapshot needs, p the last one already handed over and r the
    // newest one received. The commands to deliver are p + 1 to s.
    int s = snap.serverCommandNum;
    int p = view.LastExecutedServerCommand();
    int r = view.ServerCommandSequence();
    // Asks whether command p + 1, the oldest one still owed, is in the ring of 256. With r = 300,
    // p = 44 passes because 45 > 44, while p = 43 fails because the slot of command 44 now holds
    // command 300. The 64-bit sums keep the test right near the ends of the int range.
    if (int64_t(p) + 1 > int64_t(r) - CG_MAX_RELIABLE_COMMANDS) {
        // The snapshot refers to a command that has not arrived, so its slot would hold an older
        // text.
        if (s > r) Sys::ThrowDropError("CL_FillServerCommand: requested a command not received");
        // Runs in rising order because a command may change engine state that the next one builds
        // on. When s equals p nothing runs, so asking again for the same snapshot does not deliver
        // its commands twice.
        for (int k = p + 1; k <= s; k++) {
            std::string forModule;
            // Commands that the engine keeps to itself are left out of the reply but still count
            // as handed over.
            if (view.HandleServerCommand(view.ServerCommandText(k), forModule))
                commands.push_back(std::move(forModule));
        }
    } else if (!view.DemoPlaying()) {
        // While a demo plays the gap is accepted instead: no commands are delivered and the
        // counter below moves on to s.
        Sys::ThrowDropError("CL_FillServerCommand: a reliable command was cycled out");
    }
    // Set only after the loop, so a command that throws leaves the counter at its old value. valid
    // likewise turns true last, when all the other outputs are filled.
    view.SetLastExecutedServerCommand(s);
    valid = true;
}

} // namespace

// Syscall sends the messages of major MODULE_SPECIFIC here. Renderer entry points are tested for
// null before use and replaced by a neutral result, so these calls can be answered without a
// renderer. Calls that need the connection go through View() and drop without one. The argument
// and reply order of each message is shared with the module and cannot be changed on this side
// alone.
void CGameVM::QVMSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
    case CG_SEND_CLIENT_COMMAND:
        Serve<SendClientCommandMsg>(channel, reader, [](const std::string& text) { View().AddReliableCommand(text); });
        break;
    case CG_UPDATE_SCREEN:
        Serve<UpdateScreenMsg>(channel, reader, [] { View().UpdateScreen(); });
        break;
    case CG_CM_MARKFRAGMENTS:
        Serve<MarkFragmentsMsg>(channel, reader,
                                [](const std::vector<Vec3>& points, const Vec3& projection, int32_t maxPoints,
                                   int32_t maxFragments, std::vector<Vec3>& pointBuffer,
                                   std::vector<MarkFragment>& fragments) {
                                    // Both maxima come from the module and decide how much is
                                    // allocated below, so they are checked before anything else.
                                    if (maxPoints < 0 || maxPoints > CG_MAX_MARK_POINTS || maxFragments < 0 ||
                                        maxFragments > CG_MAX_MARK_FRAGMENTS)
                                        Sys::ThrowDropError("CG_CM_MARKFRAGMENTS: maxima of %d points and %d "
                                                            "fragments are out of range",
                                                            maxPoints, maxFragments);
                                    // The renderer writes straight into these two vectors, so they
                                    // need their full size before the call; reserving the space
                                    // would not be enough.
                                    pointBuffer.assign(static_cast<size_t>(maxPoints), Vec3{});
                                    fragments.assign(static_cast<size_t>(maxFragments), MarkFragment{});
                                    int found = 0;
                                    if (re.MarkFragments) {
                                        vec3_t proj;
                                        Copy3(projection, proj);
                                        // The casts hand the message's vectors over without a
                                        // copy. They need Vec3 to be three packed floats like
                                        // vec3_t, and MarkFragment to have the layout of
                                        // markFragment_t.
                                        found = re.MarkFragments(
                                            static_cast<int>(points.size()),
                                            reinterpret_cast<const vec3_t*>(points.data()), proj, maxPoints,
                                            reinterpret_cast<vec3_t*>(pointBuffer.data()), maxFragments,
                                            reinterpret_cast<markFragment_t*>(fragments.data()));
                                    }
                                    // Cuts the list to what was found: with maxFragments 10 and 3
                                    // found, 3 remain, and a negative count gives none. The clamp
                                    // keeps the resize within the requested maximum. pointBuffer
                                    // is not cut and returns with maxPoints entries.
                                    fragments.resize(static_cast<size_t>(std::clamp(found, 0, maxFragments)));
                                });
        break;
    case CG_GETCURRENTSNAPSHOTNUMBER:
        Serve<GetCurrentSnapshotNumberMsg>(channel, reader, [](int32_t& number, int32_t& time) {
            number = View().CurrentSnapshotNumber();
            time = View().CurrentSnapshotTime();
        });
        break;
    case CG_GETSNAPSHOT:
        // GetSnapshot is passed as it is, so its parameters have to stay in the message's order,
        // the number first and then the outputs.
        Serve<GetSnapshotMsg>(channel, reader, &GetSnapshot);
        break;
    case CG_GETCURRENTCMDNUMBER:
        Serve<GetCurrentCmdNumberMsg>(channel, reader, [](int32_t& number) { number = View().CurrentUserCmdNumber(); });
        break;
    case CG_GETUSERCMD:
        Serve<GetUserCmdMsg>(channel, reader, [](int32_t n, bool& present, usercmd_t& cmd) {
            int c = View().CurrentUserCmdNumber();
            if (n > c) Sys::ThrowDropError("CL_GetUserCmd: %i >= %i", n, c);
            // Zeroed first, so a command that is no longer held goes out as zeros together with
            // present = false.
            cmd = usercmd_t{};
            // The oldest command still held is c - CMD_BACKUP + 1; the one before it shares its
            // ring slot with c. The 64-bit arithmetic keeps a very negative n or a small c from
            // overflowing.
            present = int64_t(n) > int64_t(c) - CMD_BACKUP;
            if (present) cmd = View().UserCmd(n);
        });
        break;
    case CG_SETUSERCMDVALUE:
        Serve<SetUserCmdValueMsg>(channel, reader, [](int32_t a, int32_t b, float scale) {
            cl.cgameUserCmdValueA = a;
            cl.cgameUserCmdValueB = b;
            cl.cgameSensitivity = scale;
        });
        break;
    case CG_GET_ENTITY_TOKEN:
        Serve<GetEntityTokenMsg>(channel, reader, [](int32_t size, bool& more, std::string& token) {
            more = false;
            // Without a usable size or a renderer the answer is "no more tokens", which also ends
            // a module loop that reads until then.
            if (size < 1 || !re.GetEntityToken) return;
            // The module's size is limited before it is used for the allocation, and the size
            // given to the renderer is that of the buffer, not the one asked for.
            std::vector<char> buffer(static_cast<size_t>(std::min(size, CG_MAX_TEXT_REPLY)), '\0');
            more = re.GetEntityToken(buffer.data(), static_cast<int>(buffer.size()));
            // Guarantees a terminator inside the buffer for the string built below, even if the
            // renderer filled it to the end. With a size of 1 the token is therefore empty.
            buffer.back() = '\0';
            token = buffer.data();
        });
        break;
    case CG_REGISTER_BUTTON_COMMANDS:
        Serve<RegisterButtonCommandsMsg>(channel, reader,
                                         [](const std::string& list) { CL_RegisterCGameButtons(list); });
        break;
    case CG_QUOTESTRING:
        Serve<QuoteStringMsg>(channel, reader, [](int32_t size, const std::string& text, std::string& out) {
            // Quoting comes before the cut, so the size limits the quoted text, with the
            // characters that quoting added.
            out = Truncated(Cmd_QuoteString(text.c_str()), size);
        });
        break;
    case CG_GETTEXT:
        Serve<GettextMsg>(channel, reader, [](int32_t size, const std::string& text, std::string& out) {
            // The size applies to the translation, which may be longer than the source text. The
            // same holds for the two translation calls that follow.
            out = Truncated(Trans_GettextGame(text.c_str()), size);
        });
        break;
    case CG_PGETTEXT:
        Serve<PgettextMsg>(channel, reader,
                           [](int32_t size, const std::string& context, const std::string& text, std::string& out) {
                               out = Truncated(Trans_PgettextGame(context.c_str(), text.c_str()), size);
                           });
        break;
    case CG_GETTEXT_PLURAL:
        Serve<GettextPluralMsg>(channel, reader,
                                [](int32_t size, const std::string& text, const std::string& plural, int32_t count,
                                   std::string& out) {
                                    out = Truncated(Trans_GettextGamePlural(text.c_str(), plural.c_str(), count), size);
                                });
        break;
    case CG_SETBINDINGTEAM:
        Serve<SetBindingTeamMsg>(channel, reader, [](int32_t team) { Keyboard::SetBindingTeam(team); });
        break;
    case CG_REGISTERKEYRELEASECOMMAND:
        Serve<RegisterKeyReleaseCommandMsg>(channel, reader, [] { Keyboard::RegisterKeyReleaseCommand(); });
        break;
    case CG_S_REGISTERSOUND:
        Serve<RegisterSoundMsg>(channel, reader,
                                [](const std::string& name, int32_t& handle) { handle = Audio::RegisterSample(name); });
        break;
    case CG_R_SETALTSHADERTOKENS:
        Serve<SetShaderTokenListMsg>(channel, reader, [](const std::string& text) {
            if (re.SetAltShaderTokens) re.SetAltShaderTokens(text.c_str());
        });
        break;
    case CG_R_GETSHADERNAMEFROMHANDLE:
        Serve<GetShaderNameFromHandleMsg>(channel, reader, [](int32_t handle, std::string& name) {
            name = CG_MaterialName(handle);
        });
        break;
    case CG_R_INPVS:
        Serve<InPVSMsg>(channel, reader, [](const Vec3& a, const Vec3& b, bool& in) {
            vec3_t p1, p2;
            Copy3(a, p1);
            Copy3(b, p2);
            in = re.inPVVS && re.inPVVS(p1, p2);
        });
        break;
    case CG_R_INPVVS:
        Serve<InPVVSMsg>(channel, reader, [](const Vec3& a, const Vec3& b, bool& in) {
            vec3_t p1, p2;
            Copy3(a, p1);
            Copy3(b, p2);
            in = re.inPVS && re.inPVS(p1, p2);
        });
        break;
    case CG_R_LOADWORLDMAP:
        Serve<LoadWorldMapMsg>(channel, reader, [](const std::string& name) {
            // The visibility data belongs to the collision map, so that map has to be loaded
            // before this call. It is handed over ahead of LoadWorld so that the renderer already
            // has it while it loads the world, and it is null for a map without any.
            if (re.SetWorldVisData) re.SetWorldVisData(CG_WorldVisData());
            if (re.LoadWorld) re.LoadWorld(name.c_str());
        });
        break;
    case CG_R_REGISTERMODEL:
        Serve<RegisterModelMsg>(channel, reader, [](const std::string& name, int32_t& handle) {
            // An absent renderer gives 0 as well, so the warning below is limited to a renderer
            // that returned 0 for a name that is not empty.
            handle = re.RegisterModel ? re.RegisterModel(name.c_str()) : 0;
            // The renderer says nothing of a missing file; the module would draw nothing.
            if (handle == 0 && re.RegisterModel && !name.empty()) Log::Warn("Model '%s' not found.", name);
        });
        break;
    case CG_R_REGISTERSKIN:
        Serve<RegisterSkinMsg>(channel, reader, [](const std::string& name, int32_t& handle) {
            handle = re.RegisterSkin ? re.RegisterSkin(name.c_str()) : 0;
        });
        break;
    case CG_R_REGISTERSHADER:
        Serve<RegisterShaderMsg>(channel, reader, [](const std::string& name, int32_t flags, int32_t& handle) {
            handle = re.RegisterShader ? re.RegisterShader(name.c_str(), flags) : 0;
        });
        break;
    case CG_R_MODELBOUNDS:
        Serve<ModelBoundsMsg>(channel, reader, [](int32_t model, Vec3& mins, Vec3& maxs) {
            // The zeros stand when there is no renderer, and the module then gets a box of no size
            // at the origin.
            vec3_t lo = {0, 0, 0}, hi = {0, 0, 0};
            if (re.ModelBounds) re.ModelBounds(model, lo, hi);
            mins = From3(lo);
            maxs = From3(hi);
        });
        break;
    case CG_R_LERPTAG: {
        // The entity's message form has a skeleton of its own encoding.
        refEntity_t entity = ReadRefEntity(reader);
        std::string tag = reader.ReadString();
        int32_t start = reader.Read<int32_t>();
        // Checks the end of the message before the renderer is called, so a message of the wrong
        // length does no work first.
        reader.CheckEnd();
        // The renderer fills this through a cast to orientation_t, so both types must keep the
        // same size and layout. Without a renderer it is sent back zeroed, with result 0.
        Orientation orientation{};
        int32_t result = 0;
        {
            // The inner block limits the permission to the renderer call, which may send
            // synchronous messages. It has ended by the time the reply is built and sent.
            IPC::ScopedSyncPermission perm(channel, true);
            if (re.LerpTag)
                result = re.LerpTag(reinterpret_cast<orientation_t*>(orientation.data()), &entity, tag.c_str(), start);
        }
        IPC::Writer reply = ReplyWriter();
        // The reply carries the orientation first and the result second, as the module reads them.
        reply.Write<Orientation>(orientation);
        reply.Write<int32_t>(result);
        SendReply(channel, reply);
        break;
    }
    case CG_R_REMAP_SHADER:
        Serve<RemapShaderMsg>(channel, reader,
                              [](const std::string& from, const std::string& to, const std::string& offset) {
                                  if (re.RemapShader) re.RemapShader(from.c_str(), to.c_str(), offset.c_str());
                              });
        break;
    case CG_R_LIGHTFORPOINT:
        Serve<LightForPointMsg>(channel, reader,
                                [](const Vec3& point, Vec3& ambient, Vec3& directed, Vec3& dir, int32_t& result) {
                                    // The three outputs start at zero, so without a renderer the
                                    // module gets no light and the result 0.
                                    vec3_t p, a = {0, 0, 0}, d = {0, 0, 0}, l = {0, 0, 0};
                                    Copy3(point, p);
                                    result = re.LightForPoint ? re.LightForPoint(p, a, d, l) : 0;
                                    ambient = From3(a);
                                    directed = From3(d);
                                    dir = From3(l);
                                });
        break;
    case CG_R_REGISTERANIMATION:
        Serve<RegisterAnimationMsg>(channel, reader, [](const std::string& name, int32_t& handle) {
            handle = re.RegisterAnimation ? re.RegisterAnimation(name.c_str()) : 0;
        });
        break;
    case CG_R_BUILDSKELETON: {
        // The arguments are read one statement at a time because C++ does not fix the order in
        // which the arguments of a single call are evaluated, and the message has a fixed order.
        int32_t animation = reader.Read<int32_t>();
        int32_t startFrame = reader.Read<int32_t>();
        int32_t endFrame = reader.Read<int32_t>();
        float fraction = reader.Read<float>();
        bool clearOrigin = reader.Read<bool>();
        reader.CheckEnd();
        // make_unique value-initialises the skeleton, and without a renderer the reply carries it
        // in that state. It is held on the heap and freed when the case ends.
        auto skeleton = std::make_unique<refSkeleton_t>();
        int32_t result = 0;
        {
            IPC::ScopedSyncPermission perm(channel, true);
            if (re.BuildSkeleton)
                result = re.BuildSkeleton(skeleton.get(), animation, startFrame, endFrame, fraction, clearOrigin);
        }
        // The renderer's count is trusted no more than a module's.
        skeleton->numBones = std::min<uint16_t>(skeleton->numBones, IPC::MAX_SKELETON_BONES);
        IPC::Writer reply = ReplyWriter();
        SkeletonCodec::Write(reply, *skeleton);
        reply.Write<int32_t>(result);
        SendReply(channel, reply);
        break;
    }
    case CG_R_BONEINDEX:
        Serve<BoneIndexMsg>(channel, reader, [](int32_t model, const std::string& bone, int32_t& index) {
            // The fallback is -1 and not 0 as for the handles, because 0 is the index of a model's
            // first bone.
            index = re.BoneIndex ? re.BoneIndex(model, bone.c_str()) : -1;
        });
        break;
    case CG_R_ANIMFRAMERATE:
        Serve<AnimFrameRateMsg>(channel, reader, [](int32_t animation, int32_t& rate) {
            rate = re.AnimFrameRate ? re.AnimFrameRate(animation) : 0;
        });
        break;
    case CG_R_ANIMNUMFRAMES:
        Serve<AnimNumFramesMsg>(channel, reader, [](int32_t animation, int32_t& frames) {
            frames = re.AnimNumFrames ? re.AnimNumFrames(animation) : 0;
        });
        break;
    case CG_REGISTERVISTEST:
        Serve<RegisterVisTestMsg>(channel, reader,
                                  [](int32_t& handle) { handle = re.RegisterVisTest ? re.RegisterVisTest() : 0; });
        break;
    case CG_CHECKVISIBILITY:
        Serve<CheckVisibilityMsg>(channel, reader, [](int32_t test, float& visible) {
            visible = re.CheckVisibility ? re.CheckVisibility(test) : 0.0f;
        });
        break;
    case CG_R_GETTEXTURESIZE:
        Serve<GetTextureSizeMsg>(channel, reader, [](int32_t material, int32_t& width, int32_t& height) {
            int w = 0, h = 0;
            if (re.GetTextureSize) re.GetTextureSize(material, &w, &h);
            width = w;
            height = h;
        });
        break;
    case CG_R_GENERATETEXTURE:
        Serve<GenerateTextureMsg>(
            channel, reader, [](const std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t& handle) {
                // Set before the checks, so each way out without a texture answers with handle 0.
                handle = 0;
                // Limits both sides before they are multiplied; negative values must not reach the
                // unsigned conversion below.
                bool sized = width > 0 && height > 0 && width <= CG_MAX_GENERATED_TEXTURE_SIZE &&
                             height <= CG_MAX_GENERATED_TEXTURE_SIZE;
                // Four bytes are needed for each pixel, so a 64x32 texture takes 8192. Fewer are
                // refused, since the renderer gets only the pointer and the two sides and cannot
                // tell where the data ends. More bytes than needed are accepted.
                if (!sized || pixels.size() < uint64_t(width) * uint64_t(height) * 4) {
                    Log::Warn("CG_R_GENERATETEXTURE: %d bytes do not make a %dx%d texture", pixels.size(), width,
                              height);
                    return;
                }
                if (re.GenerateTexture) handle = re.GenerateTexture(pixels.data(), width, height);
            });
        break;
    case CG_KEY_GETCATCHER:
        Serve<GetKeyCatcherMsg>(channel, reader, [](int32_t& bits) { bits = cls.keyCatchers; });
        break;
    case CG_KEY_SETCATCHER:
        // The module replaces all catcher bits except the console's, which it can set but not
        // clear: if it sends 0 while the console is open, the console bit alone remains.
        Serve<SetKeyCatcherMsg>(channel, reader,
                                [](int32_t bits) { cls.keyCatchers = bits | (cls.keyCatchers & KEYCATCH_CONSOLE); });
        break;
    case CG_KEY_GETKEYSFORBINDS:
        Serve<GetKeysForCommandsMsg>(channel, reader,
                                     [](int32_t team, const std::vector<std::string>& commands,
                                        std::vector<std::vector<KeyPair>>& out) {
                                         // The outer list keeps the order GetKeysForCommands
                                         // returns; only the keys inside are turned into pairs.
                                         for (const auto& keys : Keyboard::GetKeysForCommands(team, commands))
                                             out.push_back(FromKeys(keys));
                                     });
        break;
    case CG_KEY_GETCONSOLEKEYS:
        Serve<GetConsoleKeysMsg>(channel, reader,
                                 [](std::vector<KeyPair>& out) { out = FromKeys(Keyboard::GetConsoleKeys()); });
        break;
    case CG_KEY_SETCONSOLEKEYS:
        Serve<SetConsoleKeysMsg>(channel, reader, [](const std::vector<KeyPair>& keys) {
            Keyboard::SetConsoleKeysFromModule(ToKeys(keys));
        });
        break;
    case CG_KEY_GETCHARFORSCANCODE:
        Serve<GetCharacterForKeyMsg>(channel, reader, [](int32_t scancode, int32_t& character) {
            character = 0;
            // SDL takes scancodes from 0 to SDL_NUM_SCANCODES - 1. Others get the answer 0, which
            // means no character.
            if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
            SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
            // Accepts keycodes that are themselves characters, from the space to the last Unicode
            // code point. SDL gives keys without a character a code with bit 30 set, such as
            // 0x4000003A for F1, so they fail the upper bound and fall through to the table
            // look-up, as do control codes such as Tab.
            if (key >= 32 && key <= 0x10FFFF) {
                character = key;
                return;
            }
            // The cast keeps the low eight bits as a signed value: 65 stays 65, while 200 would
            // reach the module as -56.
            character = static_cast<int8_t>(Keyboard::ScancodeToAscii(scancode));
        });
        break;
    case CG_KEY_SETBINDING:
        Serve<SetBindingMsg>(channel, reader, [](const KeyPair& key, int32_t team, const std::string& text) {
            Keyboard::SetBindingFromModule(ToKey(key), team, text);
        });
        break;
    case CG_KEY_CLEARSTATES:
        Serve<ReleaseAllKeysMsg>(channel, reader, [] { Keyboard::ReleaseAllKeys(); });
        break;
    case CG_KEY_CLEARCMDBUTTONS:
        Serve<ClearKeyDownFlagsMsg>(channel, reader, [] {
            for (int i = CGAME_FIRST_BUTTON; i < CGAME_FIRST_BUTTON + CGAME_BUTTONS; i++) {
                clientButton_t* button = CL_GetButton(i);
                if (!button) continue;
                // Both flags are cleared, because a remembered press would otherwise outlive the
                // release of the button.
                button->active = false;
                button->wasPressed = false;
            }
        });
        break;
    case CG_KEY_KEYSDOWN:
        Serve<GetKeysDownMsg>(channel, reader, [](const std::vector<KeyPair>& keys, std::vector<bool>& down) {
            down = Keyboard::GetKeysDown(ToKeys(keys));
        });
        break;
    case CG_SETMOUSEMODE:
        Serve<SetMouseModeMsg>(channel, reader, [](int32_t mode) { IN_SetMouseMode(mode); });
        break;
    case CG_LAN_GETSERVERCOUNT:
        Serve<GetServerCountMsg>(channel, reader, [](int32_t source, int32_t& count) {
            // An unknown source counts as an empty list, and View() is not called for it, so it is
            // no error even without a connection.
            count = BrowserSource(source) ? View().ServerCount(source) : 0;
        });
        break;
    case CG_LAN_GETSERVERINFO:
        Serve<GetServerInfoMsg>(channel, reader, [](int32_t source, int32_t index, int32_t size, std::string& info) {
            // A bad source or index is not an error here; the info string is simply left as it
            // came in.
            if (BrowserIndex(source, index)) info = Truncated(View().ServerInfoString(source, index), size);
        });
        break;
    case CG_LAN_GETSERVERPING:
        Serve<GetServerPingMsg>(channel, reader, [](int32_t source, int32_t index, int32_t& ping) {
            // The fallback of -1 is the same value an entry has before it is pinged and after
            // CG_LAN_RESETPINGS.
            ping = BrowserIndex(source, index) ? View().ServerEntry(source, index).ping : -1;
        });
        break;
    case CG_LAN_MARKSERVERVISIBLE:
        Serve<MarkServerVisibleMsg>(channel, reader, [](int32_t source, int32_t index, bool visible) {
            if (!BrowserSource(source)) return;
            // -1 means the whole list. It must be tested before BrowserIndex, which refuses
            // negative indices. The loop covers the full capacity and not only the entries in use,
            // so for source 1 it touches 4096 of them.
            if (index == -1) {
                for (int i = 0; i < BrowserCapacity(source); i++) View().ServerEntry(source, i).visible = visible;
            } else if (BrowserIndex(source, index)) {
                View().ServerEntry(source, index).visible = visible;
            }
        });
        break;
    case CG_LAN_SERVERISVISIBLE:
        Serve<ServerIsVisibleMsg>(channel, reader, [](int32_t source, int32_t index, bool& visible) {
            // The index test stands first because it guards the access to the entry after it.
            visible = BrowserIndex(source, index) && View().ServerEntry(source, index).visible;
        });
        break;
    case CG_LAN_UPDATEVISIBLEPINGS:
        Serve<UpdateVisiblePingsMsg>(channel, reader, [](int32_t source, bool& outstanding) {
            outstanding = BrowserSource(source) && View().RefreshVisiblePings(source);
        });
        break;
    case CG_LAN_RESETPINGS:
        Serve<ResetServerPingsMsg>(channel, reader, [](int32_t source) {
            if (!BrowserSource(source)) return;
            // Resets the full capacity, so slots beyond the current server count hold no old ping
            // either.
            for (int i = 0; i < BrowserCapacity(source); i++) View().ServerEntry(source, i).ping = -1;
        });
        break;
    case CG_LAN_SERVERSTATUS:
        Serve<GetServerStatusMsg>(channel, reader,
                                  [](const std::string& address, int32_t size, std::string& status, int32_t& answered) {
                                      auto result = View().ServerStatus(address);
                                      // Only the text is subject to the size. The answered flag is
                                      // passed on even when the text is cut to nothing.
                                      status = Truncated(result.first, size);
                                      answered = result.second;
                                  });
        break;
    case CG_LAN_RESETSERVERSTATUS:
        Serve<ResetServerStatusRequestsMsg>(channel, reader, [] { View().ResetServerStatusRequests(); });
        break;
    default:
        Sys::ThrowDropError("Bad CGame QVM syscall minor number: %d", static_cast<int>(minor));
    }
}
