// The server's legacy cvars, registered by the client application's start.
#include "engine/server/Server.h"

#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"

namespace {

struct ServerCvarDef {
    const char* name;
    const char* value;
    int flags;
};

// Master and download servers are deployment values; a fresh start must
// reach nothing off this machine, so they start empty.
const ServerCvarDef serverCvars[] = {
    {"timelimit", "0", CVAR_SERVERINFO},
    {"protocol", "86", CVAR_SERVERINFO},
    {"mapname", "nomap", CVAR_SERVERINFO | CVAR_ROM},
    {"pakname", "", CVAR_SERVERINFO | CVAR_ROM},
    {"layout", "", CVAR_SERVERINFO},
    {"g_layouts", "", 0},
    {"sv_hostname", "Korvessa 0.52.1 Server", CVAR_SERVERINFO},
    {"sv_maxclients", "20", CVAR_SERVERINFO | CVAR_LATCH},
    {"sv_maxRate", "0", CVAR_SERVERINFO},
    {"sv_floodProtect", "0", CVAR_SERVERINFO},
    {"sv_statsURL", "", CVAR_SERVERINFO},
    {"sv_serverid", "0", CVAR_SYSTEMINFO | CVAR_ROM},
    {"sv_paks", "", CVAR_SYSTEMINFO | CVAR_ROM},
    {"sv_privatePassword", "", CVAR_TEMP},
    {"sv_fps", "40", CVAR_TEMP},
    {"sv_timeout", "240", CVAR_TEMP},
    {"sv_zombietime", "2", CVAR_TEMP},
    {"sv_allowDownload", "1", 0},
    {"sv_master1", "", 0},
    {"sv_master2", "", 0},
    {"sv_master3", "", 0},
    {"sv_master4", "", 0},
    {"sv_master5", "", 0},
    {"sv_reconnectlimit", "3", 0},
    {"sv_padPackets", "0", 0},
    {"sv_killserver", "0", 0},
    {"sv_lanForceRate", "1", 0},
    {"sv_showAverageBPS", "0", 0},
    {"sv_dl_maxRate", "42000", 0},
    {"sv_wwwDownload", "0", 0},
    // The makers' package host; used only once "sv_wwwDownload" is set.
    {"sv_wwwBaseURL", "dl.korvessa.org/pkg", 0},
    {"sv_wwwFallbackURL", "", 0},
    {"sv_packetdelay", "0", CVAR_CHEAT},
    {"sv_fullmsg", "Server is full.", 0},
};

} // namespace

void SV_RegisterCvars() {
    Cvar::MarkSecret("sv_privatePassword");
    for (const ServerCvarDef& def : serverCvars) Cvar_RegisterLegacy(def.name, def.value, def.flags);
}
