// Ids and value lists of the messages between the engine's client and the
// client-side game module "cgame": the engine-to-module messages, the
// module's service calls of major 0 and its command-buffer messages. Shared
// by the engine's host and the module side.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/IPCCommonCalls.h"
#include "common/NetStates.h"

namespace CGame {

using Vec3 = std::array<float, 3>;
// The renderer's refGLConfig_t, carried byte for byte.
constexpr size_t GL_CONFIG_SIZE = 7224;
using GLConfigBytes = std::array<uint8_t, GL_CONFIG_SIZE>;
// Both sides must be built with the same number: the init message has no count, so a reader
// expecting another number would stop early or run past the last string.
constexpr int NUM_CONFIGSTRINGS = 1024;
// Room for 256 bits. The mask travels as a fixed array, so its size is part of the snapshot
// answer's layout.
constexpr int AREAMASK_BYTES = 32;

// The record of the UI-frame message, 3084 bytes.
struct UIFrameRecord {
    // Three ints take 12 bytes and the three texts 3072, together 3084. The ints come first and
    // the rest are chars, so the compiler adds no padding.
    int32_t connState;
    int32_t connectPackets;
    int32_t clientNum;
    // Each text takes its full 1024 bytes in the message, however short it is.
    char serverName[1024];
    char updateInfo[1024];
    char messageString[1024];
};
// Catches a changed size but not a changed order: swapping two of the 1024-byte texts would still
// pass and mix them up on the other side.
static_assert(sizeof(UIFrameRecord) == 3084, "the UI-frame record is a wire format");

// Engine to module; every one is synchronous.
using CGameStaticInitMsg = IPC::StaticInitMsg;
// Written by hand (its configstrings carry no count): server message number,
// client number, GL configuration, then NUM_CONFIGSTRINGS strings.
constexpr uint32_t CGAME_INIT_ID = IPC::Id(0, 1);
using CGameShutdownMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 2)>>;
// server time, demo playback
using CGameDrawActiveFrameMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 3), int32_t, bool>>;
// key kind, key id, down
using CGameKeyEventMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 4), int32_t, int32_t, bool>>;
using CGameMouseEventMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 5), int32_t, int32_t>>;
using CGameMousePosEventMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 6), int32_t, int32_t>>;
using CGameCharacterInputMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 7), int32_t>>;
using CGameStartupMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 8), GLConfigBytes>>;
using CGameUIFrameMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 9), UIFrameRecord>>;
using CGameConsoleLineMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 10), std::string>>;
using CGameFocusEventMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 11), bool>>;

// One player-state field: bit width, byte offset, name.
using NetcodeField = std::tuple<int32_t, int32_t, std::string>;
// -> the fields and the player-state size in bytes
using GetNetcodeTableMsg = IPC::SyncMessage<IPC::Message<IPC::Id(2, 0)>, std::vector<NetcodeField>, int32_t>;

// Module to engine, major 0: the service calls.
enum ServiceMinor : uint32_t {
    // The values are wire numbers and must not be renumbered. This enum and BufferMinor share one
    // numbering without overlap: 16 to 22, for example, are buffer messages. Engine-to-module
    // messages of major 0 reuse low numbers such as 3, so the direction is needed to read an id.
    CG_SEND_CLIENT_COMMAND = 0,
    // Carries no values either way but is synchronous, so the module waits until the engine has
    // answered.
    CG_UPDATE_SCREEN = 1,
    CG_CM_MARKFRAGMENTS = 2,
    CG_GETCURRENTSNAPSHOTNUMBER = 3,
    // The reply's value list is fixed, so an answer whose first value is false still carries the
    // area mask and the player-state block. Look at that bool before using the rest.
    CG_GETSNAPSHOT = 4,
    CG_GETCURRENTCMDNUMBER = 5,
    // Here too a bool precedes the data, and the usercmd_t is in the reply whether it is true or
    // false.
    CG_GETUSERCMD = 6,
    // One-way, unlike the two command queries before it: the module goes on without an answer.
    CG_SETUSERCMDVALUE = 7,
    // The bool is separate from the text, so an empty token need not stand for the end.
    CG_GET_ENTITY_TOKEN = 8,
    CG_REGISTER_BUTTON_COMMANDS = 9,
    CG_QUOTESTRING = 10,
    CG_GETTEXT = 11,
    // Two strings of the same type follow the int, so swapping them still compiles. The plural
    // form after it has the same trap, with a second int at its end.
    CG_PGETTEXT = 12,
    CG_GETTEXT_PLURAL = 13,
    // Synchronous with an empty answer: nothing comes back but the fact that the engine has
    // handled it.
    CG_SETBINDINGTEAM = 14,
    CG_REGISTERKEYRELEASECOMMAND = 15,
    CG_S_REGISTERSOUND = 23,
    // One-way with a single string, while the name lookup below must wait for its answer.
    CG_R_SETALTSHADERTOKENS = 30,
    CG_R_GETSHADERNAMEFROMHANDLE = 31,
    CG_R_INPVS = 34,
    // One-way, so the module gets no result from this message, neither success nor failure.
    CG_R_LOADWORLDMAP = 35,
    // Like the sound, skin and animation registrations, it sends a name and waits for an int32_t.
    // Each costs a round trip to the engine.
    CG_R_REGISTERMODEL = 36,
    CG_R_REGISTERSKIN = 37,
    // Differs from the other registrations by an int32_t after the name.
    CG_R_REGISTERSHADER = 38,
    CG_R_MODELBOUNDS = 53,
    CG_R_LERPTAG = 54,
    // Three strings in a row and no reply: a wrong order is caught neither by the compiler nor by
    // an answer.
    CG_R_REMAP_SHADER = 55,
    CG_R_INPVVS = 56,
    // One point goes in; three vectors and an int come back. The vectors share a type, so only
    // their position tells them apart.
    CG_R_LIGHTFORPOINT = 57,
    CG_R_REGISTERANIMATION = 58,
    CG_R_BUILDSKELETON = 59,
    // Takes the int32_t before the name, unlike the registrations, where the name comes first.
    CG_R_BONEINDEX = 60,
    CG_R_ANIMFRAMERATE = 61,
    CG_R_ANIMNUMFRAMES = 62,
    // The answered int32_t names the test in later messages. Adding it to a scene (64) and
    // unregistering it (66) go through the command buffer, while this call and the visibility
    // check (65) are direct messages.
    CG_REGISTERVISTEST = 63,
    // Answers a float, not a yes or no. It does not travel in the buffer with the message that
    // adds the test, so their order depends on when the buffer is consumed.
    CG_CHECKVISIBILITY = 65,
    CG_R_GETTEXTURESIZE = 68,
    // The pixel list has its own length beside width and height, and the two must agree: 64 by 32
    // pixels at 4 bytes each need 8192 bytes.
    CG_R_GENERATETEXTURE = 69,
    CG_KEY_GETCATCHER = 70,
    CG_KEY_SETCATCHER = 71,
    // The answer does not repeat the commands, so its lists are matched to them by position; a
    // command without keys needs an empty list to keep the later ones in place.
    CG_KEY_GETKEYSFORBINDS = 72,
    CG_KEY_GETCONSOLEKEYS = 73,
    // One-way, while reading the keys back waits for a reply; both use the same list of kind and
    // id pairs.
    CG_KEY_SETCONSOLEKEYS = 74,
    CG_KEY_GETCHARFORSCANCODE = 75,
    CG_KEY_SETBINDING = 76,
    CG_KEY_CLEARSTATES = 77,
    CG_KEY_CLEARCMDBUTTONS = 78,
    // The flags come back without their keys, so the caller must keep its list and match the two
    // by index.
    CG_KEY_KEYSDOWN = 79,
    CG_SETMOUSEMODE = 80,
    CG_LAN_GETSERVERCOUNT = 81,
    CG_LAN_GETSERVERINFO = 82,
    CG_LAN_GETSERVERPING = 83,
    // One-way, whereas the matching query (85) is synchronous. Both take two ints first, and this
    // one adds the new state.
    CG_LAN_MARKSERVERVISIBLE = 84,
    CG_LAN_SERVERISVISIBLE = 85,
    // Returns a bool, so it is synchronous, although the ping reset beside it is not.
    CG_LAN_UPDATEVISIBLEPINGS = 86,
    CG_LAN_RESETPINGS = 87,
    // The int that says whether there was an answer is separate from the text, so an empty text
    // alone decides nothing.
    CG_LAN_SERVERSTATUS = 88,
    CG_LAN_RESETSERVERSTATUS = 89,
};

// A key as two ints: kind and id.
using KeyPair = std::pair<int32_t, int32_t>;
// {first point, point count}
using MarkFragment = std::array<int32_t, 2>;
// origin, then the three axis vectors
using Orientation = std::array<float, 12>;

// The snapshot answer: valid, flags, ping, server time, area mask, the
// player-state block, entities, server commands.
using AreaMask = std::array<uint8_t, AREAMASK_BYTES>;
using PlayerStateBlock = std::array<uint8_t, MAX_PLAYERSTATE_SIZE>;

// Used alone, this is a one-way message; wrapped in IPC::SyncMessage it gets a reply, which may be
// empty. SetMouseModeMsg is the first kind, UpdateScreenMsg the second. Minor is a plain number,
// so a BufferMinor value would compile here too and must be kept out by hand.
template <uint32_t Minor, typename... Args>
using Call = IPC::Message<IPC::Id(IPC::MODULE_SPECIFIC, Minor), Args...>;

using SendClientCommandMsg = IPC::SyncMessage<Call<CG_SEND_CLIENT_COMMAND, std::string>>;
using UpdateScreenMsg = IPC::SyncMessage<Call<CG_UPDATE_SCREEN>>;
// points, projection, maximum points, maximum fragments -> point buffer, fragments
using MarkFragmentsMsg = IPC::SyncMessage<Call<CG_CM_MARKFRAGMENTS, std::vector<Vec3>, Vec3, int32_t, int32_t>,
                                          std::vector<Vec3>, std::vector<MarkFragment>>;
using GetCurrentSnapshotNumberMsg = IPC::SyncMessage<Call<CG_GETCURRENTSNAPSHOTNUMBER>, int32_t, int32_t>;
using GetSnapshotMsg =
    IPC::SyncMessage<Call<CG_GETSNAPSHOT, int32_t>, bool, int32_t, int32_t, int32_t, AreaMask, PlayerStateBlock,
                     std::vector<entityState_t>, std::vector<std::string>>;
using GetCurrentCmdNumberMsg = IPC::SyncMessage<Call<CG_GETCURRENTCMDNUMBER>, int32_t>;
using GetUserCmdMsg = IPC::SyncMessage<Call<CG_GETUSERCMD, int32_t>, bool, usercmd_t>;
using SetUserCmdValueMsg = Call<CG_SETUSERCMDVALUE, int32_t, int32_t, float>;
using GetEntityTokenMsg = IPC::SyncMessage<Call<CG_GET_ENTITY_TOKEN, int32_t>, bool, std::string>;
using RegisterButtonCommandsMsg = Call<CG_REGISTER_BUTTON_COMMANDS, std::string>;
using QuoteStringMsg = IPC::SyncMessage<Call<CG_QUOTESTRING, int32_t, std::string>, std::string>;
using GettextMsg = IPC::SyncMessage<Call<CG_GETTEXT, int32_t, std::string>, std::string>;
using PgettextMsg = IPC::SyncMessage<Call<CG_PGETTEXT, int32_t, std::string, std::string>, std::string>;
using GettextPluralMsg =
    IPC::SyncMessage<Call<CG_GETTEXT_PLURAL, int32_t, std::string, std::string, int32_t>, std::string>;
using SetBindingTeamMsg = IPC::SyncMessage<Call<CG_SETBINDINGTEAM, int32_t>>;
using RegisterKeyReleaseCommandMsg = IPC::SyncMessage<Call<CG_REGISTERKEYRELEASECOMMAND>>;
using RegisterSoundMsg = IPC::SyncMessage<Call<CG_S_REGISTERSOUND, std::string>, int32_t>;
using SetShaderTokenListMsg = Call<CG_R_SETALTSHADERTOKENS, std::string>;
using GetShaderNameFromHandleMsg = IPC::SyncMessage<Call<CG_R_GETSHADERNAMEFROMHANDLE, int32_t>, std::string>;
using InPVSMsg = IPC::SyncMessage<Call<CG_R_INPVS, Vec3, Vec3>, bool>;
using LoadWorldMapMsg = Call<CG_R_LOADWORLDMAP, std::string>;
using RegisterModelMsg = IPC::SyncMessage<Call<CG_R_REGISTERMODEL, std::string>, int32_t>;
using RegisterSkinMsg = IPC::SyncMessage<Call<CG_R_REGISTERSKIN, std::string>, int32_t>;
using RegisterShaderMsg = IPC::SyncMessage<Call<CG_R_REGISTERSHADER, std::string, int32_t>, int32_t>;
using ModelBoundsMsg = IPC::SyncMessage<Call<CG_R_MODELBOUNDS, int32_t>, Vec3, Vec3>;
using RemapShaderMsg = Call<CG_R_REMAP_SHADER, std::string, std::string, std::string>;
using InPVVSMsg = IPC::SyncMessage<Call<CG_R_INPVVS, Vec3, Vec3>, bool>;
using LightForPointMsg = IPC::SyncMessage<Call<CG_R_LIGHTFORPOINT, Vec3>, Vec3, Vec3, Vec3, int32_t>;
using RegisterAnimationMsg = IPC::SyncMessage<Call<CG_R_REGISTERANIMATION, std::string>, int32_t>;
using BoneIndexMsg = IPC::SyncMessage<Call<CG_R_BONEINDEX, int32_t, std::string>, int32_t>;
using AnimFrameRateMsg = IPC::SyncMessage<Call<CG_R_ANIMFRAMERATE, int32_t>, int32_t>;
using AnimNumFramesMsg = IPC::SyncMessage<Call<CG_R_ANIMNUMFRAMES, int32_t>, int32_t>;
using RegisterVisTestMsg = IPC::SyncMessage<Call<CG_REGISTERVISTEST>, int32_t>;
using CheckVisibilityMsg = IPC::SyncMessage<Call<CG_CHECKVISIBILITY, int32_t>, float>;
using GetTextureSizeMsg = IPC::SyncMessage<Call<CG_R_GETTEXTURESIZE, int32_t>, int32_t, int32_t>;
// RGBA pixels, width, height -> material
using GenerateTextureMsg =
    IPC::SyncMessage<Call<CG_R_GENERATETEXTURE, std::vector<uint8_t>, int32_t, int32_t>, int32_t>;
using GetKeyCatcherMsg = IPC::SyncMessage<Call<CG_KEY_GETCATCHER>, int32_t>;
using SetKeyCatcherMsg = Call<CG_KEY_SETCATCHER, int32_t>;
// team, commands -> one key list per command
using GetKeysForCommandsMsg = IPC::SyncMessage<Call<CG_KEY_GETKEYSFORBINDS, int32_t, std::vector<std::string>>,
                                               std::vector<std::vector<KeyPair>>>;
using GetConsoleKeysMsg = IPC::SyncMessage<Call<CG_KEY_GETCONSOLEKEYS>, std::vector<KeyPair>>;
using SetConsoleKeysMsg = Call<CG_KEY_SETCONSOLEKEYS, std::vector<KeyPair>>;
using GetCharacterForKeyMsg = IPC::SyncMessage<Call<CG_KEY_GETCHARFORSCANCODE, int32_t>, int32_t>;
// key, team, text
using SetBindingMsg = Call<CG_KEY_SETBINDING, KeyPair, int32_t, std::string>;
using ReleaseAllKeysMsg = Call<CG_KEY_CLEARSTATES>;
using ClearKeyDownFlagsMsg = Call<CG_KEY_CLEARCMDBUTTONS>;
using GetKeysDownMsg = IPC::SyncMessage<Call<CG_KEY_KEYSDOWN, std::vector<KeyPair>>, std::vector<bool>>;
using SetMouseModeMsg = Call<CG_SETMOUSEMODE, int32_t>;
using GetServerCountMsg = IPC::SyncMessage<Call<CG_LAN_GETSERVERCOUNT, int32_t>, int32_t>;
// source, index, buffer size -> info text
using GetServerInfoMsg = IPC::SyncMessage<Call<CG_LAN_GETSERVERINFO, int32_t, int32_t, int32_t>, std::string>;
using GetServerPingMsg = IPC::SyncMessage<Call<CG_LAN_GETSERVERPING, int32_t, int32_t>, int32_t>;
using MarkServerVisibleMsg = Call<CG_LAN_MARKSERVERVISIBLE, int32_t, int32_t, bool>;
using ServerIsVisibleMsg = IPC::SyncMessage<Call<CG_LAN_SERVERISVISIBLE, int32_t, int32_t>, bool>;
using UpdateVisiblePingsMsg = IPC::SyncMessage<Call<CG_LAN_UPDATEVISIBLEPINGS, int32_t>, bool>;
using ResetServerPingsMsg = Call<CG_LAN_RESETPINGS, int32_t>;
// address, buffer size -> status text, answered
using GetServerStatusMsg = IPC::SyncMessage<Call<CG_LAN_SERVERSTATUS, std::string, int32_t>, std::string, int32_t>;
using ResetServerStatusRequestsMsg = Call<CG_LAN_RESETSERVERSTATUS>;

// The command buffer (major 7): hand over the shared memory, consume.
using CommandBufferLocateMsg = IPC::SyncMessage<IPC::Message<IPC::Id(IPC::MAJOR_COMMAND_BUFFER, 0), IPC::SharedMemory>>;
using CommandBufferConsumeMsg = IPC::SyncMessage<IPC::Message<IPC::Id(IPC::MAJOR_COMMAND_BUFFER, 1)>>;

// Messages inside the command buffer: major 0, never answered.
enum BufferMinor : uint32_t {
    // The origin is on the wire even when the leading bool is false, because the value list is
    // fixed.
    CG_S_STARTSOUND = 16,
    CG_S_STARTLOCALSOUND = 17,
    CG_S_CLEARLOOPINGSOUNDS = 18,
    // Two ints of the same type, so an exchange of the two goes unnoticed by the compiler.
    CG_S_ADDLOOPINGSOUND = 19,
    CG_S_STOPLOOPINGSOUND = 20,
    // Has the same value types as the velocity message (26); only the minor number separates them.
    CG_S_UPDATEENTITYPOSITION = 21,
    CG_S_RESPATIALIZE = 22,
    CG_S_STARTBACKGROUNDTRACK = 24,
    CG_S_STOPBACKGROUNDTRACK = 25,
    CG_S_UPDATEENTITYVELOCITY = 26,
    CG_S_SETREVERB = 27,
    // This message and the end of registration carry no values. Their meaning lies in their place
    // among the other messages, so the order in the buffer must be kept.
    CG_S_BEGINREGISTRATION = 28,
    CG_S_ENDREGISTRATION = 29,
    // Switching the scissor and setting its rectangle are separate messages, so changing one does
    // not resend the other.
    CG_R_SCISSOR_ENABLE = 32,
    CG_R_SCISSOR_SET = 33,
    // Starts the scene group. The render message (46) carries only the scene record, not the
    // entities, polygons or lights, so these must be written to the buffer before it.
    CG_R_CLEARSCENE = 40,
    CG_R_ADDREFENTITYTOSCENE = 41,
    CG_R_ADDPOLYTOSCENE = 42,
    // All polygons share one vertex list and one vertex count each: 2 polygons of 4 vertices need
    // 8 vertices, 192 bytes of vertex data.
    CG_R_ADDPOLYSTOSCENE = 43,
    CG_R_ADDLIGHTTOSCENE = 44,
    // Has no intensity, unused int or flags, so its values cannot be read with the list of the
    // other light message.
    CG_R_ADDADDITIVELIGHTTOSCENE = 45,
    CG_R_RENDERSCENE = 46,
    // The vertex and index counts are sent beside lists that have their own lengths; a sender must
    // keep each pair equal.
    CG_R_ADD2DPOLYSINDEXED = 47,
    CG_R_SETCOLOR = 48,
    CG_R_SETCLIPREGION = 49,
    // Carries no values, so returning to the default region needs no knowledge of its size.
    CG_R_RESETCLIPREGION = 50,
    CG_R_DRAWSTRETCHPIC = 51,
    // The same nine values as the stretch message, with one more float after the material.
    CG_R_DRAWROTATEDPIC = 52,
    CG_ADDVISTESTTOSCENE = 64,
    // Not answered, so the module cannot tell from this message when the engine has dropped the
    // test.
    CG_UNREGISTERVISTEST = 66,
    CG_SETCOLORGRADING = 67,
};

// Wire records of the buffer's renderer messages.
constexpr size_t REF_ENTITY_FIELDS_SIZE = 144;
// Both sides must agree on this size, since the record travels as a plain byte array with no
// length of its own. Such an array has an alignment of 1, so fields are to be copied out rather
// than read through a cast pointer.
constexpr size_t REF_SCENE_DEF_SIZE = 140;
// Size of one vertex in the polygon messages: 100 vertices take 2400 bytes.
constexpr size_t REF_POLY_VERT_SIZE = 24;
// Bytes for one bone, so a skeleton's share grows by 48 for each: 20 bones take 960.
constexpr size_t BONE_SIZE = 48;
using EntityFields = std::array<uint8_t, REF_ENTITY_FIELDS_SIZE>;
using SceneDef = std::array<uint8_t, REF_SCENE_DEF_SIZE>;
using PolyVert = std::array<uint8_t, REF_POLY_VERT_SIZE>;

// Builds ids of major 0 for messages inside the shared memory. These aliases are never wrapped in
// IPC::SyncMessage, because nothing in the buffer is answered; a message that needs a result
// belongs among the service calls.
template <uint32_t Minor, typename... Args>
using BufferMsg = IPC::Message<IPC::Id(0, Minor), Args...>;

// with origin, origin, entity, sample
using StartSoundMsg = BufferMsg<CG_S_STARTSOUND, bool, Vec3, int32_t, int32_t>;
using StartLocalSoundMsg = BufferMsg<CG_S_STARTLOCALSOUND, int32_t>;
using ClearLoopingSoundsMsg = BufferMsg<CG_S_CLEARLOOPINGSOUNDS>;
using AddLoopingSoundMsg = BufferMsg<CG_S_ADDLOOPINGSOUND, int32_t, int32_t>;
using StopLoopingSoundMsg = BufferMsg<CG_S_STOPLOOPINGSOUND, int32_t>;
using UpdateEntityPositionMsg = BufferMsg<CG_S_UPDATEENTITYPOSITION, int32_t, Vec3>;
using RespatializeMsg = BufferMsg<CG_S_RESPATIALIZE, int32_t, Vec3, Vec3, Vec3>;
using StartBackgroundTrackMsg = BufferMsg<CG_S_STARTBACKGROUNDTRACK, std::string, std::string>;
using StopBackgroundTrackMsg = BufferMsg<CG_S_STOPBACKGROUNDTRACK>;
using UpdateEntityVelocityMsg = BufferMsg<CG_S_UPDATEENTITYVELOCITY, int32_t, Vec3>;
using SetReverbMsg = BufferMsg<CG_S_SETREVERB, int32_t, std::string, float>;
using BeginSoundRegistrationMsg = BufferMsg<CG_S_BEGINREGISTRATION>;
using EndSoundRegistrationMsg = BufferMsg<CG_S_ENDREGISTRATION>;
using ScissorEnableMsg = BufferMsg<CG_R_SCISSOR_ENABLE, bool>;
using ScissorSetMsg = BufferMsg<CG_R_SCISSOR_SET, int32_t, int32_t, int32_t, int32_t>;
using ClearSceneMsg = BufferMsg<CG_R_CLEARSCENE>;
using AddPolyToSceneMsg = BufferMsg<CG_R_ADDPOLYTOSCENE, int32_t, std::vector<PolyVert>>;
// material, vertices, vertices per polygon, polygon count
using AddPolysToSceneMsg = BufferMsg<CG_R_ADDPOLYSTOSCENE, int32_t, std::vector<PolyVert>, int32_t, int32_t>;
// origin, radius, intensity, red, green, blue, unused, flags
using AddLightToSceneMsg =
    BufferMsg<CG_R_ADDLIGHTTOSCENE, Vec3, float, float, float, float, float, int32_t, int32_t>;
// origin, radius, red, green, blue
using AddAdditiveLightToSceneMsg = BufferMsg<CG_R_ADDADDITIVELIGHTTOSCENE, Vec3, float, float, float, float>;
using RenderSceneMsg = BufferMsg<CG_R_RENDERSCENE, SceneDef>;
// vertices, vertex count, indexes, index count, translation x, y, material
using Add2dPolysIndexedMsg = BufferMsg<CG_R_ADD2DPOLYSINDEXED, std::vector<PolyVert>, int32_t, std::vector<int32_t>,
                                       int32_t, int32_t, int32_t, int32_t>;
using SetColorMsg = BufferMsg<CG_R_SETCOLOR, float, float, float, float>;
using SetClipRegionMsg = BufferMsg<CG_R_SETCLIPREGION, float, float, float, float>;
using ResetClipRegionMsg = BufferMsg<CG_R_RESETCLIPREGION>;
// x, y, width, height, s1, t1, s2, t2, material
using DrawStretchPicMsg =
    BufferMsg<CG_R_DRAWSTRETCHPIC, float, float, float, float, float, float, float, float, int32_t>;
using DrawRotatedPicMsg =
    BufferMsg<CG_R_DRAWROTATEDPIC, float, float, float, float, float, float, float, float, int32_t, float>;
// test, position, depth adjust, area
using AddVisTestToSceneMsg = BufferMsg<CG_ADDVISTESTTOSCENE, int32_t, Vec3, float, float>;
using UnregisterVisTestMsg = BufferMsg<CG_UNREGISTERVISTEST, int32_t>;
using SetColorGradingMsg = BufferMsg<CG_SETCOLORGRADING, int32_t, int32_t>;

} // namespace CGame
