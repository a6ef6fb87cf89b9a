// The server message: server commands, the game state with its
// configstrings and baselines, delta-coded snapshots, and the engine's own
// server commands.
#include "engine/client/connection/cl_parse.h"

#include <algorithm>
#include <cstring>

#include "engine/client/connection/cl_download.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/client/screen/cl_console.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Command.h"
#include "engine/core/Crypto.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/KeyPair.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/network/msg.h"

namespace {

// The values are the opcode bytes of the server's messages and also the indices into svcNames, so
// both lists must keep the same order and length.
enum svc_ops_e {
    svc_bad,
    svc_nop,
    svc_gamestate,
    svc_configstring,
    svc_baseline,
    svc_serverCommand,
    svc_download,
    svc_snapshot,
    svc_EOF,
};
const char* const svcNames[] = {"svc_bad",           "svc_nop",      "svc_gamestate", "svc_configstring", "svc_baseline",
                                "svc_serverCommand", "svc_download", "svc_snapshot",  "svc_EOF"};

// Level 1 logs the length of each message, 2 and above the parsing steps with their offsets, and
// exactly 3 also a summary of each accepted snapshot.
int ShowNetLevel() { return Cvar_IntegerValue("cl_shownet"); }

void CL_ShowNet(const msg_t* msg, const char* text) {
    if (ShowNetLevel() >= 2) Log::Notice("%3i:%s\n", msg->readOffset - 1, text);
}

// A text of at most limit characters and its terminator. A longer one would
// leave its tail to be read as the next opcode: it is a drop instead.
std::string ReadBoundedString(msg_t* msg, bool big, const char* what) {
    int limit = big ? BIG_INFO_STRING - 1 : MAX_STRING_CHARS - 1;
    std::string text = big ? MSG_ReadBigString(msg) : MSG_ReadString(msg);
    // A shorter text ended at its own terminator. Only one that fills the limit leaves the
    // question open, and the next byte settles it: 0 is the terminator, -1 the end of the message,
    // and anything else shows that the text goes on.
    if (static_cast<int>(text.size()) == limit) {
        int next = MSG_ReadByte(msg);
        if (next != 0 && next != -1) Sys::ThrowDropError("CL_ParseServerMessage: %s longer than %d characters", what, limit);
    }
    return text;
}

// Set at the first skipped snapshot and not cleared again, so the warning comes once in a program
// run rather than with every snapshot.
bool warnedNoTable = false;

// The snapshot being read; kept so its entity list keeps its room.
clSnapshot_t incoming;

// Words that name cvars a server has no business setting.
bool GuardsTheEngine(const std::string& name) {
    // The name is lowered once and compared with lists written in lower case; a new entry with a
    // capital letter would never match.
    std::string lower = Str::ToLower(name);
    static const char* const prefixes[] = {"vm.",   "rcon",      "sv_master", "cl_allowdownload", "cl_download",
                                           "cl_www", "developer", "net_",      "server.private",   "common.pid"};
    for (const char* prefix : prefixes)
        if (Str::IsPrefix(prefix, lower)) return true;
    static const char* const names[] = {"activeaction", "cl_consolecommand", "fs_basepak", "fs_extrapaks",
                                        "sv_dl_maxrate", "sv_allowdownload", "cl_running",  "sv_running",
                                        "com_hunkmegs",  "logfile",          "cl_usemumble"};
    for (const char* exact : names)
        if (lower == exact) return true;
    return lower.find("password") != std::string::npos || lower.find("debug") != std::string::npos ||
           Cvar::IsSecret(name);
}

} // namespace

bool CL_ServerMaySetCvar(const std::string& name) {
    // The guard list is asked before the record, so a guarded name is refused even when its cvar
    // carries the system-info flag or does not exist yet.
    if (!Cvar::IsValidCvarName(name) || GuardsTheEngine(name)) return false;
    const Cvar::CvarRecord* record = Cvar::FindCvar(name);
    if (!record) return true;
    return (record->flags & CVAR_SYSTEMINFO) != 0;
}

// Runs for each new game state and again whenever the system-info configstring changes. The server
// id is taken first, also for a local server and a demo, because CL_WritePacket puts it at the
// head of each message. Package loading is left out when the server runs in this program, and the
// cvars are left alone during a demo.
void CL_LoadServerPaksFromSystemInfo() {
    const std::string& systemInfo = clGame.configstrings[CS_SYSTEMINFO];
    clGame.serverId = std::atoi(Info_ValueForKey(systemInfo.c_str(), "sv_serverid"));
    if (Cvar_IntegerValue("sv_running") == 0) {
        FS::UnloadAllPaks();
        bool complete = FS_LoadServerPaks(Info_ValueForKey(systemInfo.c_str(), "sv_paks"), CL_DemoPlaying());
        // Missing packages are no error while downloads are allowed: CL_ParseGamestate hands the
        // list of them to CL_InitDownloads afterwards. A demo has no server to fetch them from, so
        // it ends here.
        if (!complete) {
            if (Cvar_IntegerValue("cl_allowDownload") == 0)
                Sys::ThrowDropError("Client is missing paks but downloads are disabled");
            if (CL_DemoPlaying()) Sys::ThrowDropError("Client is missing paks needed by the demo");
        }
    }
    if (CL_DemoPlaying()) return;
    for (const auto& pair : InfoStringToMap(systemInfo)) {
        if (pair.first.empty()) break;
        if (!CL_ServerMaySetCvar(pair.first)) {
            Log::Debug("The server may not set the cvar \"%s\"; it stays as it is.", pair.first);
            continue;
        }
        const Cvar::CvarRecord* record = Cvar::FindCvar(pair.first);
        // The whole system info is applied again after any change to it, so values that already
        // match are passed over and only real changes are set.
        if (record && record->value == pair.second) continue;
        if (record) Cvar::InternalSetValue(pair.first, pair.second, true, false);
        else Cvar::SetValue(pair.first, pair.second);
    }
}

void CL_ParseGamestate(msg_t* msg) {
    Con_Close();
    clc.connectPacketCount = 0;
    // The clearing has to come before the reading, since the configstrings, baselines and client
    // number below are stored in the client state.
    CL_ClearClientState();
    // Sets the starting point for the server's command numbers: CL_ParseServerMessage stores only
    // commands with a higher number than this.
    clc.serverCommandSequence = MSG_ReadLong(msg);
    while (true) {
        int cmd = MSG_ReadByte(msg);
        // This svc_EOF closes only the list of configstrings and baselines. The client number and
        // the checksum feed still follow, and the caller then reads on until the message's own
        // end.
        if (cmd == svc_EOF) break;
        if (cmd == svc_configstring) {
            int index = MSG_ReadShort(msg);
            if (index < 0 || index >= MAX_CONFIGSTRINGS) Sys::ThrowDropError("configstring > MAX_CONFIGSTRINGS");
            clGame.configstrings[index] = ReadBoundedString(msg, true, "configstring");
        } else if (cmd == svc_baseline) {
            int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
            if (number < 0 || number >= MAX_GENTITIES) Sys::ThrowDropError("Baseline number out of range: %i", number);
            // A baseline is coded against an all-zero entity. ParsePacketEntities later uses it as
            // the starting point for an entity that the older snapshot does not hold.
            entityState_t zero{};
            MSG_ReadDeltaEntity(msg, &zero, &clGame.baselines[number], number);
        } else {
            Sys::ThrowDropError("CL_ParseGamestate: bad command byte");
        }
    }
    int clientNum = MSG_ReadLong(msg);
    if (clientNum < 0 || clientNum >= MAX_GENTITIES) Sys::ThrowDropError("CL_ParseGamestate: bad client number %i", clientNum);
    clGame.clientNum = clientNum;
    clGame.checksumFeed = MSG_ReadLong(msg);

    // Needs the complete configstrings, as it reads the system info from them, and must run before
    // the missing packages are asked for below, because the loading decides which are missing.
    CL_LoadServerPaksFromSystemInfo();
    // A local server loaded every package itself: nothing is missing then.
    if (Cvar_IntegerValue("sv_running") != 0) CL_InitDownloads({});
    else CL_InitDownloads(FS::GetMissingPaks());
}

namespace {

// Merges the older snapshot's entities with the changes in the message, both in rising order of
// number. With 3, 7 and 9 in the old list and 7 and 12 in the message, 3 is copied, 7 is read as a
// change to the old 7, 9 is copied once 12 is seen, and 12 is read from its baseline. For a full
// snapshot old is null and each entity starts from its baseline.
void ParsePacketEntities(msg_t* msg, const clSnapshot_t* old, clSnapshot_t& snap) {
    // The count only serves the size check and the reservation, where a negative one reserves
    // nothing. The list itself ends at the end marker.
    int count = MSG_ReadShort(msg);
    if (count > MAX_GENTITIES)
        Sys::ThrowDropError("CL_ParsePacketEntities: %d entities is more than %d", count, MAX_GENTITIES);
    snap.entities.reserve(static_cast<size_t>(std::max(count, 0)));
    size_t oldIndex = 0;
    auto oldNumber = [&] {
        // MAX_GENTITIES stands for "no old entity left". It is above any number the message can
        // name, so the copying loops stop without a test of their own.
        if (!old || oldIndex >= old->entities.size()) return MAX_GENTITIES;
        return old->entities[oldIndex].number;
    };
    int last = -1;
    while (true) {
        int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
        if (msg->readOffset > msg->length) Sys::ThrowDropError("CL_ParsePacketEntities: Unexpected end of message");
        // The highest entity number is the end marker, so no entity can be sent under it.
        if (number == MAX_GENTITIES - 1) break;
        // The numbers must rise strictly. An equal or lower one would break the merge, since the
        // old entities before it have already been passed, and could put the same entity into the
        // list twice.
        if (number <= last) Sys::ThrowDropError("CL_ParsePacketEntities: entity %d after %d", number, last);
        last = number;
        while (oldNumber() < number) snap.entities.push_back(old->entities[oldIndex++]);
        entityState_t to{};
        if (oldNumber() == number) {
            MSG_ReadDeltaEntity(msg, &old->entities[oldIndex++], &to, number);
        } else {
            MSG_ReadDeltaEntity(msg, &clGame.baselines[number], &to, number);
        }
        // An entity that left the snapshot comes back from the delta reader as ENTITYNUM_NONE. Its
        // old entry has been stepped over by then, so leaving it out here removes it.
        if (to.number != ENTITYNUM_NONE) snap.entities.push_back(to);
    }
    while (oldNumber() < MAX_GENTITIES) snap.entities.push_back(old->entities[oldIndex++]);
}

// Message numbers come from the server's packets or a demo's records and
// may sit anywhere in the 32-bit range: their differences wrap rather than
// overflow.
int MessageNumberMinus(int number, int amount) {
    // The unsigned subtraction wraps: one less than -2147483648 is 2147483647. An amount of -1
    // steps forward, which is how the callers reach the next message number.
    return static_cast<int>(static_cast<uint32_t>(number) - static_cast<uint32_t>(amount));
}

} // namespace

void CL_ParseSnapshot(msg_t* msg) {
    // The snapshot is built apart from the ring, because old may point into the ring while it is
    // read and because a snapshot that proves unusable must leave clGame.snap and the ring as they
    // were.
    clSnapshot_t& snap = incoming;
    snap.valid = false;
    snap.entities.clear();
    snap.serverCommandNum = clc.serverCommandSequence;
    snap.serverTime = MSG_ReadLong(msg);
    snap.messageNum = clc.serverMessageSequence;
    int delta = MSG_ReadByte(msg);
    bool full = delta <= 0;
    // The byte says how many messages back the reference lies: message 100 with a delta of 3
    // builds on 97. Zero means a snapshot complete in itself.
    snap.deltaNum = full ? -1 : MessageNumberMinus(snap.messageNum, delta);
    snap.snapFlags = MSG_ReadByte(msg);

    const clSnapshot_t* old = nullptr;
    if (full) {
        snap.valid = true;
        Demo::State& demo = Demo::GetState();
        // A recording that waits starts with a full snapshot, as a delta would refer to one the
        // demo does not hold. While it waits, CL_WritePacket sends clc_moveNoDelta.
        if (demo.recording) demo.waiting = false;
        // A demo being played back is never recorded again.
        else if (Cvar_IntegerValue("cl_autorecord") != 0 && !demo.playing) CL_StartDemoRecording("");
    } else {
        // A slot is shared by all message numbers with the same low bits, so its content must be
        // checked against the number wanted. When a check fails, the rest is still read, to bring
        // the read position to the next opcode, and the result is thrown away afterwards.
        old = &clGame.snapshots[snap.deltaNum & PACKET_MASK];
        if (!old->valid) Log::Notice("Delta from invalid frame (not supposed to happen!).\n");
        else if (old->messageNum != snap.deltaNum) Log::Debug("Delta frame too old.");
        else snap.valid = true;
    }

    int areaBytes = MSG_ReadByte(msg);
    if (areaBytes < 0 || areaBytes > MAX_MAP_AREA_BYTES)
        Sys::ThrowDropError("CL_ParseSnapshot: Invalid size %d for areamask.", areaBytes);
    // The server may send fewer bytes than the mask holds; the remainder must be zero and not left
    // from the snapshot before.
    std::memset(snap.areamask, 0, sizeof(snap.areamask));
    MSG_ReadData(msg, snap.areamask, areaBytes);

    CL_ShowNet(msg, "playerstate");
    MSG_ReadDeltaPlayerstate(msg, PS_TABLE_CLIENT, old ? &old->ps : nullptr, &snap.ps);
    CL_ShowNet(msg, "packet entities");
    ParsePacketEntities(msg, old, snap);

    if (!snap.valid) return;

    // Marks the slots of messages that never arrived as invalid, so that a later delta cannot
    // build on what an earlier round left there. After snapshot 50, the arrival of 53 clears the
    // slots of 51 and 52. The start is moved up for a long gap, so no slot is visited twice.
    int first = MessageNumberMinus(clGame.snap.messageNum, -1);
    if (MessageNumberMinus(snap.messageNum, first) >= PACKET_BACKUP)
        first = MessageNumberMinus(snap.messageNum, PACKET_BACKUP - 1);
    for (int n = first; MessageNumberMinus(snap.messageNum, n) > 0; n = MessageNumberMinus(n, -1))
        clGame.snapshots[n & PACKET_MASK].valid = false;

    clGame.snap = snap;
    // Stays at 999 when none of the remembered packets fits the command time.
    clGame.snap.ping = 999;
    int commandTime = snap.ps.words[PS_COMMANDTIME_OFFSET / 4];
    // Looks from the newest sent packet backwards for the first whose last user command the server
    // has already run. With packets of server time 1050 sent at 5050 and 1000 sent at 5000, a
    // command time of 1020 picks the second; at real time 5080 the ping is 80.
    for (int i = 0; i < PACKET_BACKUP; i++) {
        const outPacket_t& packet = clGame.outPackets[(clc.netchan.outSequence - 1 - i) & PACKET_MASK];
        if (commandTime >= packet.serverTime) {
            clGame.snap.ping = static_cast<int>(cls.realtime - packet.realtime);
            break;
        }
    }
    // Stored after the ping is known, so that the copy in the ring carries it too.
    clGame.snapshots[snap.messageNum & PACKET_MASK] = clGame.snap;
    if (ShowNetLevel() == 3)
        Log::Notice("   snapshot:%i  delta:%i  ping:%i\n", clGame.snap.messageNum, clGame.snap.deltaNum, clGame.snap.ping);
    clGame.newSnapshots = true;
}

namespace {

// Server commands wait for the snapshot that carries them. A server that
// ends a client not yet in its game (loading the map, or not yet sent the
// new game state) sends no snapshot after the "disconnect": it is taken as
// it comes, else the player would be left to the time-out, untold.
void TakeDisconnectWithoutSnapshot(int64_t firstNew) {
    if (CL_DemoPlaying()) return;
    // Only the newest commands are held, however far a server moved the
    // sequence on; 64 bits, as it may stand at the top of the range.
    int64_t last = clc.serverCommandSequence;
    // The lower bound leaves out numbers whose slots newer commands have taken over; reading them
    // would yield the wrong text.
    for (int64_t number = std::max<int64_t>(firstNew, last - MAX_RELIABLE_COMMANDS + 1); number <= last; number++) {
        const std::string& text = clc.serverCommands[number & (MAX_RELIABLE_COMMANDS - 1)];
        Cmd::Args args(text);
        if (args.Argc() == 0 || args.Argv(0) != "disconnect") continue;
        std::string ignored;
        // Throws for a "disconnect", so the loop does not go on past the first one. The other
        // commands stay in the ring untouched.
        CL_HandleServerCommand(text, ignored);
    }
}

} // namespace

void CL_ParseServerMessage(msg_t* msg) {
    // Taken before anything is read, as both server commands and a game state move the sequence.
    // The sum is made in 64 bits so that it cannot overflow.
    const int64_t firstNewCommand = int64_t(clc.serverCommandSequence) + 1;
    bool carriesState = false;
    int shownet = ShowNetLevel();
    if (shownet == 1) Log::Notice("%i ", msg->length);
    else if (shownet >= 2) Log::Notice("------------------\n");

    msg->outOfBand = false;
    clc.reliableAcknowledge = MSG_ReadLong(msg);
    // An acknowledgement further back than the ring reaches names commands already overwritten.
    // Counting all as acknowledged keeps CL_WritePacket from sending newer texts under old
    // numbers.
    if (clc.reliableAcknowledge < clc.reliableSequence - MAX_RELIABLE_COMMANDS)
        clc.reliableAcknowledge = clc.reliableSequence;
    // No server acknowledges commands that were never sent.
    if (clc.reliableAcknowledge > clc.reliableSequence) clc.reliableAcknowledge = clc.reliableSequence;

    while (true) {
        if (msg->readOffset > msg->length)
            Sys::ThrowDropError("CL_ParseServerMessage: read past end of server message");
        int cmd = MSG_ReadByte(msg);
        if (cmd == svc_EOF || cmd == -1) {
            CL_ShowNet(msg, "END OF MESSAGE");
            if (!carriesState) TakeDisconnectWithoutSnapshot(firstNewCommand);
            return;
        }
        if (ShowNetLevel() >= 2) {
            if (cmd < 0 || cmd > svc_EOF) Log::Notice("%3i:BAD CMD %i\n", msg->readOffset - 1, cmd);
            else CL_ShowNet(msg, svcNames[cmd]);
        }
        switch (cmd) {
        case svc_nop:
            break;
        case svc_serverCommand: {
            int sequence = MSG_ReadLong(msg);
            // The text is read even when the command is an old one sent again, since the next
            // opcode lies behind it. Only a higher number is stored.
            std::string text = ReadBoundedString(msg, false, "server command");
            if (sequence > clc.serverCommandSequence) {
                clc.serverCommands[sequence & (MAX_RELIABLE_COMMANDS - 1)] = std::move(text);
                clc.serverCommandSequence = sequence;
            }
            break;
        }
        case svc_gamestate:
            carriesState = true;
            CL_ParseGamestate(msg);
            break;
        case svc_snapshot:
            carriesState = true;
            if (MSG_PlayerStateSize(PS_TABLE_CLIENT) == 0) {
                // The client game module brings the player-state table; a
                // client without one cannot read on, but need not leave.
                if (!warnedNoTable) Log::Warn("No client game module: the client skips the server's snapshots");
                warnedNoTable = true;
                return;
            }
            CL_ParseSnapshot(msg);
            break;
        case svc_download:
            CL_ParseDownload(msg);
            break;
        // svc_configstring and svc_baseline end up here as well: they are valid only inside a game
        // state, where CL_ParseGamestate reads them.
        default:
            Sys::ThrowDropError("CL_ParseServerMessage: Illegible server message %d", cmd);
        }
    }
}

namespace {

// The reassembly of a configstring the server sent in pieces.
std::string bigConfigString;

void AppendPiece(const std::string& piece, bool last) {
    std::string added = Cmd_QuoteString(piece.c_str());
    if (last) added += '"';
    // Tested before the piece is added, so the buffer does not grow past BIG_INFO_STRING - 1
    // characters, the limit ConfigstringModified sets for a whole text.
    if (bigConfigString.size() + added.size() > static_cast<size_t>(BIG_INFO_STRING - 1))
        Sys::ThrowDropError("bcs exceeded BIG_INFO_STRING");
    bigConfigString += added;
}

bool ConfigstringModified(const Cmd::Args& args) {
    if (args.Argc() < 3) Sys::ThrowDropError("CL_ConfigstringModified: wrong command received");
    int index = 0;
    if (!Str::ParseInt(index, args.Argv(1))) index = std::atoi(args.Argv(1).c_str());
    if (index < 0 || index >= MAX_CONFIGSTRINGS) Sys::ThrowDropError("CL_ConfigstringModified: bad index %i", index);
    const std::string& text = args.Argv(2);
    if (text.size() > static_cast<size_t>(BIG_INFO_STRING - 1))
        Sys::ThrowDropError("CL_ConfigstringModified: configstring %i longer than %d", index, BIG_INFO_STRING - 1);
    // An unchanged text still goes to the module but ends here, which spares a repeated system
    // info the unloading and loading of all packages.
    if (text == clGame.configstrings[index]) return true;
    clGame.configstrings[index] = text;
    if (index == CS_SYSTEMINFO) CL_LoadServerPaksFromSystemInfo();
    return true;
}

// Answers the server with the text it encrypted for this client's key. Without a key pair, or when
// the decryption fails, no answer is sent.
void PubkeyDecrypt(const Cmd::Args& args) {
    if (args.Argc() < 2) {
        Log::Notice("^3Server sent a pubkey_decrypt command, but sent nothing to decrypt!\n");
        return;
    }
    if (!KeyPair::IsInitialized()) return;
    std::string plain;
    if (!Crypto::RsaDecryptHex(KeyPair::PublicKey(), KeyPair::PrivateKey(), args.Argv(1), plain)) return;
    std::string command = "pubkey_identify " + plain;
    // Only a key far larger than ours could make this too long for one command.
    if (command.size() > static_cast<size_t>(MAX_RELIABLE_COMMAND_CHARS - 1)) return;
    CL_AddReliableCommand(command);
}

} // namespace

bool CL_HandleServerCommand(Str::StringRef text, std::string& out) {
    out = text;
    Cmd::Args args(text);
    if (args.Argc() == 0) return false;
    const std::string& command = args.Argv(0);
    if (command == "disconnect") {
        // The reason stays for the game module's screen after the drop, as
        // every other drop the server causes leaves it.
        std::string reason = args.Argc() >= 2 ? "Server disconnected: " + args.Argv(1) : "Server disconnected";
        Cvar_SetString("com_errorMessage", reason.c_str());
        Sys::ThrowDropError("%s", reason);
    }
    // "bcs0" begins a text and discards an unfinished one, "bcs1" adds to it, and "bcs2" adds the
    // last piece. The module sees nothing until the joined "cs" is handled.
    if (command == "bcs0" || command == "bcs1" || command == "bcs2") {
        if (args.Argc() < 3) return false;
        if (command == "bcs0") {
            bigConfigString = "cs " + Cmd::Escape(args.Argv(1));
            for (int i = 2; i < args.Argc(); i++) bigConfigString += " " + Cmd::Escape(args.Argv(i));
            if (bigConfigString.size() > static_cast<size_t>(BIG_INFO_STRING - 1))
                Sys::ThrowDropError("bcs exceeded BIG_INFO_STRING");
            return false;
        }
        AppendPiece(args.Argv(2), command == "bcs2");
        if (command == "bcs1") return false;
        // The nested call works on its own copy, so the buffer is already empty if handling the
        // joined command ends in a drop. The copy begins with "cs", so the call goes no deeper.
        std::string joined = bigConfigString;
        bigConfigString.clear();
        return CL_HandleServerCommand(joined, out);
    }
    if (command == "cs") return ConfigstringModified(args);
    if (command == "map_restart") {
        // The user commands from before the restart are wiped before the module hears of it.
        // cl.cmdNumber runs on, so the counting in CL_WritePacket still holds.
        std::memset(cl.cmds, 0, sizeof(cl.cmds));
        return true;
    }
    if (command == "popup") return false;
    if (command == "pubkey_decrypt") {
        PubkeyDecrypt(args);
        return false;
    }
    return true;
}

void CL_Configstrings_f() {
    if (cls.state != CA_ACTIVE) {
        Cmd::Print("Not connected to a server.");
        return;
    }
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        if (clGame.configstrings[i].empty()) continue;
        Cmd::Print("%4i: %s", i, clGame.configstrings[i]);
    }
}
