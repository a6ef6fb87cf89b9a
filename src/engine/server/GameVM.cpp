// The sgame host: start, init and shutdown messages, client messages and the
// module's service calls of major 0.
#include "engine/server/GameVM.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/SGameMessages.h"
#include "engine/collision/CollisionModel.h"
#include "engine/core/Command.h"
#include "engine/core/Crypto.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Digest.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/Parse.h"
#include "engine/network/msg.h"
#include "engine/server/ServerLocal.h"
#include "engine/sys/Application.h"
#include "engine/vm/FileServices.h"

using namespace SGame;

namespace {

// Runs the server's side of the conversation with the sgame module: it sends messages and waits
// for the answers, and handles the service calls that come in through Syscall. Start must come
// before GameInit, which resets shared state, sends the init message and then installs the
// module's player state table. Service calls of the module's own major go to QVMSyscall, the
// others to the common services. Entity data lives in a shared memory region that the module hands
// over and GameVM owns until it is replaced or shut down. The entity text cursor is shared between
// GameInit and the token service.
constexpr int SGAME_OWNER = 3;

GameVM gameVM;

// The entity-string reader of the running map.
const char* entityParsePoint = nullptr;

// A module-chosen text size: at least 1 byte (the terminator), at most our cap.
std::string Truncated(const std::string& text, int bufferSize) {
    size_t room = static_cast<size_t>(std::min(bufferSize, MAX_MODULE_TEXT_REPLY)) - 1;
    return text.substr(0, std::min(room, text.size()));
}

// The flag goes to HandleMsg with each call. A new minor counts as synchronous unless it is listed
// here. Dropping a client and sending a server command return no data either, yet they stay
// synchronous.
bool IsSyncMinor(uint32_t minor) {
    switch (minor) {
    case G_LOCATE_GAME_DATA_SHM:
    case G_LOCATE_GAME_DATA:
    case G_ADJUST_AREA_PORTAL_STATE:
    case G_SET_CONFIGSTRING:
    case G_SET_USERINFO:
    case BOT_FREE_CLIENT:
    case G_DEBUG_DRAW:
        return false;
    default:
        return true;
    }
}

// Fields of the broken-down time a module hands over, in their POSIX ranges.
bool TimeRecordInRange(const TimeRecord& t) {
    // The order is that of the tm fields filled in for G_GET_TIME_STRING: second, minute, hour,
    // day, month, year, weekday, day of year, daylight saving. Years count from 1900, so -1900 to
    // 8099 means years 0 to 9999; second 60 allows a leap second.
    static const int32_t low[9] = {0, 0, 0, 1, 0, -1900, 0, 0, -1};
    static const int32_t high[9] = {60, 59, 23, 31, 11, 8099, 6, 365, 1};
    for (int i = 0; i < 9; i++)
        if (t[i] < low[i] || t[i] > high[i]) return false;
    return true;
}

// Counts significant bits, ignoring leading zeros. For "01ab" the first digit is 1 with two digits
// after it: 8 bits plus 1 makes 9. The text must already have passed IsHexText, since std::stoi
// throws on a character that is not a digit.
int HexNumberBits(const std::string& hex) {
    size_t first = hex.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    int digit = std::stoi(hex.substr(first, 1), nullptr, 16);
    int bits = static_cast<int>(hex.size() - first - 1) * 4;
    while (digit) {
        bits++;
        digit >>= 1;
    }
    return bits;
}

// Accepts bare digits only: empty text, a sign or a "0x" prefix is refused.
bool IsHexText(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Turns a client number from the module into its slot, or drops with the caller's message, so a
// handler can use the reference without a further check.
client_t& ClientForModule(int num, Str::StringRef refusal) {
    if (!SV_ValidClientNum(num)) Sys::ThrowDropError(refusal);
    return svs.clients[num];
}

} // namespace

GameVM& SV_GameVM() { return gameVM; }

GameVM::GameVM() : VMBase("sgame", 0) {}

GameVM::~GameVM() {
    services_.reset();
    CloseRegion();
}

void GameVM::CloseRegion() {
    region_.Close();
}

void GameVM::Start() { VM::StartModuleWithServices(*this, services_, "SGame", SGAME_OWNER, Cmd::CMD_SGAME_VM); }

void GameVM::GameInit(int levelTime, int randomSeed) {
    // The token cursor and the entity pointers are reset before the init message, so that service
    // calls the module makes while handling it start from the first token and see no entity
    // pointer of an earlier game.
    SV_ResetEntityTokens();
    for (client_t& cl : svs.clients) cl.gentity = nullptr;
    bool cheats = Cvar_IntegerValue("sv_cheats") != 0;
    VM::SendMsgAndWait<GameInitMsg>(*this, levelTime, randomSeed, cheats, Application::IsClient());

    auto table = VM::SendMsgAndWait<GetNetcodeTableMsg>(*this);
    std::vector<netField_t> fields;
    // The tuple's elements go into netField_t in reverse order, and the last member starts at 0.
    for (const NetcodeField& f : std::get<0>(table))
        fields.push_back({std::get<2>(f), std::get<1>(f), std::get<0>(f), 0});
    MSG_InstallPlayerStateTable(PS_TABLE_SERVER, std::move(fields), std::get<1>(table));
}

void GameVM::GameShutdown(bool restart) {
    try {
        VM::SendMsgAndWait<GameShutdownMsg>(*this, restart);
    } catch (const Sys::DropErr& err) {
        Log::Notice("Error during sgame shutdown: %s", err.message);
    }
    // The free has its own try block, so it still runs when the module drops during the shutdown
    // message.
    try {
        Free();
    } catch (const Sys::DropErr& err) {
        Log::Notice("Error while freeing sgame: %s", err.message);
    }
    services_.reset();
    CloseRegion();
    SV_ClearGameData();
}

bool GameVM::GameClientConnect(char (&reason)[1024], int clientNum, bool firstTime, bool isBot) {
    auto reply = VM::SendMsgAndWait<GameClientConnectMsg>(*this, clientNum, firstTime, uint32_t(isBot ? 1 : 0));
    bool refused = std::get<0>(reply);
    // On acceptance, reason is left as the caller passed it.
    if (refused) Q_strncpyz(reason, std::get<1>(reply).c_str(), sizeof(reason));
    return refused;
}

void GameVM::SendClientBeginMsg(int clientNum) { VM::SendMsgAndWait<GameClientBeginMsg>(*this, clientNum); }
void GameVM::SendClientUserinfoChangedMsg(int clientNum) {
    VM::SendMsgAndWait<GameClientUserinfoChangedMsg>(*this, clientNum);
}
void GameVM::SendClientDisconnectMsg(int clientNum) { VM::SendMsgAndWait<GameClientDisconnectMsg>(*this, clientNum); }
void GameVM::SendClientCommandMsg(int clientNum, const std::string& command) {
    VM::SendMsgAndWait<GameClientCommandMsg>(*this, clientNum, command);
}
void GameVM::SendClientThinkMsg(int clientNum) { VM::SendMsgAndWait<GameClientThinkMsg>(*this, clientNum); }
void GameVM::SendRunFrameMsg(int levelTime) { VM::SendMsgAndWait<GameRunFrameMsg>(*this, levelTime); }

// Splits the id into major and minor. The module's own major is handled here; the rest, up to the
// command buffer major, are passed on unchanged.
void GameVM::Syscall(uint32_t id, IPC::Reader& reader, IPC::Channel& channel) {
    uint32_t major = IPC::IdMajor(id);
    uint32_t minor = IPC::IdMinor(id);
    if (major == IPC::MODULE_SPECIFIC) {
        QVMSyscall(minor, reader, channel);
        return;
    }
    if (major > IPC::MAJOR_COMMAND_BUFFER) Sys::ThrowDropError("Bad major game syscall number: %d", major);
    // After GameShutdown services_ is empty, so a late common call ends in a drop and not in a
    // null dereference.
    if (!services_) Sys::ThrowDropError("Game syscall major %d with no game running", major);
    services_->Syscall(major, minor, reader, channel);
}

void GameVM::QVMSyscall(uint32_t minor, IPC::Reader& reader, IPC::Channel& channel) {
    // Rejects numbers past the end before the switch, which has no default case.
    if (minor >= G_SERVICE_MINORS) Sys::ThrowDropError("Bad game system trap: %d", minor);
    bool sync = IsSyncMinor(minor);
    switch (minor) {
    case G_LOCATE_GAME_DATA_SHM:
        IPC::HandleMsg<LocateGameDataWithShmMsg>(
            channel, reader, sync, [this](IPC::SharedMemory& shm, int32_t count, int32_t entSize, int32_t psSize) {
                // Nothing may point into the old mapping once it is gone,
                // also when the new description is refused.
                SV_ClearGameData();
                // The region takes over the mapping and must hold it for as long as the server
                // keeps pointers into it.
                region_ = std::move(shm);
                SV_LocateGameData(static_cast<uint8_t*>(region_.GetBase()), static_cast<int64_t>(region_.GetSize()),
                                  count, entSize, psSize);
            });
        break;
    // Describes anew the region kept from the last shared memory call, for a changed entity count
    // or size; no mapping changes hands.
    case G_LOCATE_GAME_DATA:
        IPC::HandleMsg<LocateGameDataMsg>(channel, reader, sync, [this](int32_t count, int32_t entSize, int32_t psSize) {
            SV_LocateGameData(static_cast<uint8_t*>(region_.GetBase()), static_cast<int64_t>(region_.GetSize()), count,
                              entSize, psSize);
        });
        break;
    case G_ADJUST_AREA_PORTAL_STATE:
        IPC::HandleMsg<AdjustAreaPortalStateMsg>(channel, reader, sync, [](int32_t num, bool open) {
            uint8_t* ent = SV_GentityNum(num);
            int area1 = SV_ReadInt(ent, ENTITY_AREANUM_OFFSET);
            int area2 = SV_ReadInt(ent, ENTITY_AREANUM2_OFFSET);
            // A portal joins two areas. An entity with a negative area number has no such pair, so
            // nothing changes.
            if (area1 < 0 || area2 < 0) return;
            CM_AdjustAreaPortalState(area1, area2, open);
        });
        break;
    case G_DROP_CLIENT:
        IPC::HandleMsg<DropClientMsg>(channel, reader, sync, [](int32_t num, const std::string& reason) {
            // A bad client number is ignored here, whereas the calls that must return client data
            // drop on it.
            if (SV_ValidClientNum(num)) SV_DropLiveClient(svs.clients[num], reason);
        });
        break;
    case G_SEND_SERVER_COMMAND:
        IPC::HandleMsg<SendServerCommandMsg>(channel, reader, sync, [](int32_t num, const std::string& command) {
            // -1 passes no client, -2 goes to the translated print, and a valid number addresses
            // that one client. Other numbers are ignored.
            if (num == -1)
                SV_SendServerCommandText(nullptr, command);
            else if (num == -2)
                SV_PrintTranslatedText(command, false, false);
            else if (SV_ValidClientNum(num))
                SV_SendServerCommandText(&svs.clients[num], command);
        });
        break;
    case G_SET_CONFIGSTRING:
        IPC::HandleMsg<SetConfigStringMsg>(channel, reader, sync, [](int32_t index, const std::string& value) {
            SV_SetConfigstring(index, value.c_str());
        });
        break;
    case G_GET_CONFIGSTRING:
        IPC::HandleMsg<GetConfigStringMsg>(channel, reader, sync, [](int32_t index, int32_t size, std::string& out) {
            if (size < 1) Sys::ThrowDropError("SV_GetConfigstring: bufferSize == %i", size);
            // The cast makes negative indexes huge (-1 becomes 4294967295), so one comparison
            // covers both ends.
            if (static_cast<uint32_t>(index) >= MAX_CONFIGSTRINGS)
                Sys::ThrowDropError("SV_GetConfigstring: bad index %i", index);
            out = Truncated(sv.configstrings[index], size);
        });
        break;
    case G_RESERVED_NO_OP:
        reader.CheckEnd();
        break;
    case G_SET_USERINFO:
        IPC::HandleMsg<SetUserinfoMsg>(channel, reader, sync, [](int32_t num, const std::string& info) {
            SV_SetUserinfo(num, info.c_str());
        });
        break;
    case G_GET_USERINFO:
        IPC::HandleMsg<GetUserinfoMsg>(channel, reader, sync, [](int32_t num, int32_t size, std::string& out) {
            if (size < 1) Sys::ThrowDropError("SV_GetUserinfo: bufferSize == %i", size);
            client_t& cl = ClientForModule(num, Str::Format("SV_GetUserinfo: bad index %i", num));
            out = Truncated(cl.userinfo, size);
        });
        break;
    case G_GET_SERVERINFO:
        IPC::HandleMsg<GetServerinfoMsg>(channel, reader, sync, [](int32_t size, std::string& out) {
            if (size < 1) Sys::ThrowDropError("SV_GetServerinfo: bufferSize == %i", size);
            out = Truncated(Cvar_InfoString(CVAR_SERVERINFO, false), size);
        });
        break;
    case G_GET_USERCMD:
        IPC::HandleMsg<GetUsercmdMsg>(channel, reader, sync, [](int32_t num, usercmd_t& out) {
            out = ClientForModule(num, Str::Format("SV_GetUsercmd: bad clientNum:%i", num)).lastUsercmd;
        });
        break;
    case G_GET_ENTITY_TOKEN:
        IPC::HandleMsg<GameGetEntityTokenMsg>(channel, reader, sync, [](bool& more, std::string& token) {
            token = COM_ParseExtSimple(&entityParsePoint, true);
            // False only when the cursor has become null and the token is empty, so a last token
            // read at the end of the text is still reported.
            more = entityParsePoint != nullptr || !token.empty();
        });
        break;
    case G_GEN_RSA_CHALLENGE:
        IPC::HandleMsg<GenerateRsaChallengeMsg>(
            channel, reader, sync,
            [](const std::string& key, int32_t& status, std::string& clear, std::string& encrypted) {
                RsaChallenge challenge = SV_GenerateRsaChallenge(key);
                status = challenge.status;
                clear = std::move(challenge.clear);
                encrypted = std::move(challenge.encrypted);
            });
        break;
    case G_GEN_FINGERPRINT:
        IPC::HandleMsg<GenerateFingerprintMsg>(
            channel, reader, sync, [](int32_t length, const std::vector<uint8_t>& data, int32_t size, std::string& out) {
                // Without room even for a terminator the reply stays empty; this call does not
                // drop as the info string calls do.
                if (size < 1) return;
                // The module's length is a claim about the bytes it sent.
                int used = static_cast<int>(std::min<int64_t>(std::max(length, 0), data.size()));
                // 32 hexadecimal digits of MD5 and the terminator. A smaller size from the module
                // shortens the text afterwards.
                char digest[33] = {};
                Com_MD5Buffer(reinterpret_cast<const char*>(data.data()), used, digest, sizeof(digest));
                out = Truncated(digest, size);
            });
        break;
    case G_GET_PLAYER_PUBKEY:
        IPC::HandleMsg<GetPlayerPubkeyMsg>(channel, reader, sync, [](int32_t num, int32_t size, std::string& out) {
            if (size < 1) Sys::ThrowDropError("SV_GetPlayerPubkey: size == %i", size);
            out = Truncated(ClientForModule(num, Str::Format("SV_GetPlayerPubkey: bad clientNum %i", num)).pubkey, size);
        });
        break;
    case G_GET_TIME_STRING:
        IPC::HandleMsg<GetTimeStringMsg>(
            channel, reader, sync, [](int32_t size, const std::string& format, const TimeRecord& t, std::string& out) {
                // The range is checked before strftime sees the record, because its behaviour is
                // undefined for fields outside their normal range.
                if (!TimeRecordInRange(t)) Sys::ThrowDropError("SV_GetTimeString: time record out of range");
                if (size < 1) return;
                std::tm tm = {};
                tm.tm_sec = t[0];
                tm.tm_min = t[1];
                tm.tm_hour = t[2];
                tm.tm_mday = t[3];
                tm.tm_mon = t[4];
                tm.tm_year = t[5];
                tm.tm_wday = t[6];
                tm.tm_yday = t[7];
                tm.tm_isdst = t[8];
                std::vector<char> buffer(static_cast<size_t>(std::min(size, MAX_MODULE_TEXT_REPLY)));
                // strftime returns 0 when the text does not fit, and out is then empty, not cut
                // short. The count leaves out the terminator.
                size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &tm);
                out.assign(buffer.data(), n);
            });
        break;
    case BOT_ALLOCATE_CLIENT:
        IPC::HandleMsg<BotAllocateClientMsg>(channel, reader, sync, [](int32_t& out) {
            out = -1;
            int maxClients = SV_MaxClients();
            // Slot 0 and the private slots are never given to bots: with sv_privateClients at 4
            // and 20 clients, slots 4 to 19 are searched. When none is free, the -1 set above
            // stays.
            for (int i = std::max(1, Cvar_IntegerValue("sv_privateClients")); i < maxClients; i++) {
                client_t& cl = svs.clients[i];
                if (cl.state != CS_FREE) continue;
                // The slot becomes active at once, without a connection phase. Its entity number
                // is written into the game's entity data, so that data must already have been
                // located.
                cl.gentity = SV_GentityNum(i);
                SV_WriteInt(cl.gentity, ENTITY_NUMBER_OFFSET, i);
                cl.state = CS_ACTIVE;
                cl.lastPacketTime = svs.time;
                cl.netchan.remote.type = NETADR_BOT;
                cl.rate = 16384;
                out = i;
                return;
            }
        });
        break;
    case BOT_FREE_CLIENT:
        IPC::HandleMsg<BotFreeClientMsg>(channel, reader, sync, [](int32_t num) { SV_BotFreeClient(num); });
        break;
    case BOT_GET_CONSOLE_MESSAGE:
        IPC::HandleMsg<BotGetServerCommandMsg>(
            channel, reader, sync, [](int32_t num, int32_t size, uint32_t& has, std::string& out) {
                client_t& cl = ClientForModule(num, Str::Format("SV_BotGetConsoleMessage: bad clientNum %i", num));
                // Each poll counts as a packet from the bot, also when no command is waiting.
                cl.lastPacketTime = svs.time;
                has = 0;
                if (cl.reliableAcknowledge == cl.reliableSequence) return;
                // One command is taken per call. Advancing the acknowledge number first makes it
                // the index of the oldest unread command, and the mask wraps it into the ring,
                // which needs a power of two as ring size.
                cl.reliableAcknowledge++;
                const char* command = cl.reliableCommands[cl.reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
                has = command[0] ? 1 : 0;
                // The command is consumed even when size is below 1; only its text is then left
                // out.
                if (size >= 1) out = Truncated(command, size);
            });
        break;
    case G_DEBUG_DRAW:
        IPC::HandleMsg<DebugDrawMsg>(channel, reader, sync, [this](std::vector<uint8_t>& bytes) {
            // Without a sink the message is still read, but its bytes are discarded.
            if (debugDrawSink_) debugDrawSink_(std::move(bytes));
        });
        break;
    }
}

void SV_ResetEntityTokens() { entityParsePoint = cm.entityString; }

void SV_ShutdownGameVM() {
    // Does nothing when no module is active, so it can be called whether or not a game was
    // started.
    if (gameVM.IsActive()) gameVM.GameShutdown(false);
}

RsaChallenge SV_GenerateRsaChallenge(const std::string& modulusHex) {
    RsaChallenge result;
    // The digit check must come first, as HexNumberBits relies on it. A modulus of 512 digits
    // starting with 8 has 2048 bits and passes; starting with 7 it has 2047 and is refused.
    if (!IsHexText(modulusHex) || HexNumberBits(modulusHex) < MIN_RSA_CHALLENGE_KEY_BITS) return result;
    std::vector<uint8_t> message(RSA_CHALLENGE_BYTES);
    Crypto::FillRandomBytes(message.data(), message.size());
    std::string encrypted;
    // The encryption writes to a local string, so a failure returns the untouched result: status 0
    // and both texts empty.
    if (!Crypto::RsaEncryptHex(modulusHex, message, encrypted)) return result;
    // Status is raised only once each step that can fail has succeeded.
    result.status = 1;
    result.clear = Crypto::BytesToHexNumber(message.data(), message.size());
    result.encrypted = std::move(encrypted);
    return result;
}
