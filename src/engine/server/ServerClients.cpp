// Client slots as the map start, the module's services and admission use
// them: choosing a slot, dropping one, bots and entering the world.
#include <cstring>

#include "common/SGameMessages.h"
#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/server/GameVM.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/sv_download.h"

// Moves client slots between their states: it picks a free slot, brings a client into the world,
// and drops one to CS_ZOMBIE or, for a bot, straight to CS_FREE. SV_DropLiveClient guards
// SV_DropClientSlot against a second drop. The slots live in svs.clients, and the module hears of
// each change by slot number.
bool SV_IsActiveBot(const client_t& cl) { return cl.netchan.remote.type == NETADR_BOT && cl.state == CS_ACTIVE; }

void SV_DropClientSlot(client_t& cl, Str::StringRef reason) {
    // Asked before the state changes, because only a CS_ACTIVE slot counts as an active bot.
    bool isBot = SV_IsActiveBot(cl);
    int num = SV_SlotNumber(cl);
    Log::Debug("Going to CS_ZOMBIE for %s", cl.name);
    cl.state = CS_ZOMBIE;
    SV_GameVM().SendClientDisconnectMsg(num);
    if (isBot) {
        SV_BotFreeClient(num);
    } else {
        std::string name = Cmd_QuoteString(cl.name);
        std::string why = Cmd_QuoteString(reason.str().c_str());
        SV_SendServerCommand(nullptr, "print %s\"^* \"%s\"\n\"", name, why);
        SV_SendServerCommand(&cl, "disconnect %s\n", why);
    }
    // This empties cl.name too, so the messages that quote the name come before it.
    SV_SetUserinfo(num, "");
    SV_ClientQueue(cl).Clear();
    SV_EndClientDownload(cl);
    bool anyLeft = false;
    for (const client_t& other : svs.clients)
        if (other.state >= CS_CONNECTED) anyLeft = true;
    // With nobody connected any more the next heartbeat is due at once.
    if (!anyLeft) svs.nextHeartbeatTime = -9999999;
}

void SV_DropLiveClient(client_t& cl, Str::StringRef reason) {
    if (cl.state == CS_ZOMBIE) return;
    SV_DropClientSlot(cl, reason);
}

void SV_BotFreeClient(int num) {
    if (!SV_ValidClientNum(num)) Sys::ThrowDropError("SV_BotFreeClient: bad clientNum: %i", num);
    client_t& cl = svs.clients[num];
    cl.state = CS_FREE;
    cl.name[0] = '\0';
}

int SV_ChooseClientSlot(bool loopback, Str::StringRef password, std::string& refusal) {
    int maxClients = std::min(SV_MaxClients(), static_cast<int>(svs.clients.size()));
    int privateClients = Cvar_IntegerValue("sv_privateClients");
    std::string privatePassword = Cvar_StringValue("sv_privatePassword");
    // The first sv_privateClients slots are searched only with the matching password: with 4 of 20
    // private, others start at slot 4.
    int start = !privatePassword.empty() && SV_PasswordMatches(password, privatePassword) ? 0 : std::min(privateClients, maxClients);
    for (int i = start; i < maxClients; i++)
        if (svs.clients[i].state == CS_FREE) return i;

    if (loopback && privateClients < maxClients && start < maxClients) {
        bool onlyBots = true;
        for (int i = start; i < maxClients; i++)
            if (!SV_IsActiveBot(svs.clients[i])) onlyBots = false;
        // A server full of people refuses its own player like anyone else;
        // only a bot gives way to it.
        if (onlyBots) {
            client_t& last = svs.clients[maxClients - 1];
            // Dropping an active bot frees its slot at once, so the last slot can be handed out.
            if (last.state != CS_ZOMBIE) SV_DropClientSlot(last, "only bots on server");
            return maxClients - 1;
        }
    }
    refusal = Cvar_StringValue("sv_fullmsg");
    Log::Debug("Rejected a connection.");
    return -1;
}

void SV_ClientEnterWorld(client_t& cl, const usercmd_t* cmd) {
    int num = SV_SlotNumber(cl);
    Log::Debug("Going from CS_PRIMED to CS_ACTIVE for %s", cl.name);
    cl.state = CS_ACTIVE;
    // The entity pointer and number are set before the module's begin message, and deltaMessage -1
    // means there is no earlier frame to build on.
    cl.gentity = SV_GentityNum(num);
    SV_WriteInt(cl.gentity, SGame::ENTITY_NUMBER_OFFSET, num);
    cl.deltaMessage = -1;
    cl.nextSnapshotTime = svs.time;
    if (cmd) cl.lastUsercmd = *cmd;
    SV_GameVM().SendClientBeginMsg(num);
}
