// The local server seam: nothing runs, so every entry only checks that.
#include "engine/server/Server.h"

#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"

namespace {

Log::Logger netLogger("server.net");
Log::Logger clientCommandsLogger("server.clientCommands", "", Log::Level::WARNING);

} // namespace

bool SV_Running() { return Cvar_IntegerValue("sv_running") != 0; }

void SV_Frame(int) {}

void SV_PacketEvent(const netadr_t&, msg_t*) {}

void SV_Shutdown(Str::StringRef finalMessage) {
    if (!SV_Running()) return;
    Log::Notice("----- %s -----", finalMessage);
}

void SV_AddOperatorCommands() {}

int SV_GameModuleMsec() { return 0; }
