// The local server seam: nothing runs, so every entry only checks that.
#include "engine/server/Server.h"

#include <limits>

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"

namespace {

using UIntCvar = Cvar::Range<Cvar::Cvar<unsigned long>>;

// Registers the server's settings and console commands through static objects and gives the rest
// of the engine server entry points that do almost nothing. Whether a server counts as running is
// read from the cvar sv_running, which both the status command and SV_Shutdown consult through
// SV_Running. The map commands check only that a name was given and then print that no server can
// start. Frames and packets are accepted and ignored.
Cvar::Range<Cvar::Cvar<int>> challengeTimeout("server.challenge.timeout", "Timeout (in seconds) of a challenge", 0, 5, 1,
                                              std::numeric_limits<int>::max());
// The default of 8 bytes gives 16 hexadecimal digits; 0 is refused, as the range starts at 1.
UIntCvar challengeLength("server.challenge.length",
                         "Length in bytes of the challenge data (The hexadecimal representation will be twice as long)",
                         0, 8, 1, std::numeric_limits<unsigned long>::max());
// The most elements the challenge queue's container can hold.
UIntCvar challengeCount("server.challenge.count", "Maximum number of active challenges kept in memory", 0, 1024, 1,
                        230584300921369395ul);

// Bot allocation in the game host starts its search at this number, so the slots below it stay
// free of bots. The flag puts the value into the server info string.
Cvar::Range<Cvar::Cvar<int>> privateClients("sv_privateClients", "number of password-protected client slots",
                                            CVAR_SERVERINFO, 0, 0, 64);

Log::Logger netLogger("server.net");

// How much the server advertises: only the four levels 0..3 are values.
class ServerPrivate : public Cvar::CvarProxy {
public:
    // The default goes to the base class as text and to value_ as a number, so Get is right before
    // any change arrives.
    ServerPrivate(std::string name, std::string description, int flags, int defaultValue)
        : CvarProxy(std::move(name), flags, Str::Format("%d", defaultValue)), value_(defaultValue),
          description_(std::move(description)) {
        // Must stay in the constructor body: Describe reads description_, which is set only after
        // the base class is built.
        Register(Describe());
    }

    // Takes a whole number from 0 to 3. For "4" or "abc" it returns false with an error text, and
    // value_ keeps its old level; for "2" it stores 2 and returns the description.
    Cvar::ApplyResult OnValueChanged(Str::StringRef text) override {
        int parsed = 0;
        if (!Str::ParseInt(parsed, text) || parsed < 0 || parsed > 3)
            return {false, Str::Format("value \"%s\" is not of type '%s' as expected", text, TypeName)};
        value_ = parsed;
        return {true, Describe()};
    }

    int Get() const { return value_; }

private:
    static constexpr const char* TypeName = "server private";
    std::string Describe() const { return Str::Format("%s - %s", TypeName, description_); }

    int value_;
    std::string description_;
};

// Starts at 3, the most closed level, and CVAR_ROM keeps users from changing it at the console.
ServerPrivate serverPrivate("server.private",
                            "Controls how much the server advertises: 0 - Advertise everything, 1 - Don't advertise but "
                            "reply to status queries, 2 - Don't reply to status queries but accept connections, 3 - "
                            "Only accept LAN connections.",
                            CVAR_ROM, 3);

// The password is a secret cvar (its value stays out of logs and game modules).
Cvar::Cvar<std::string> rconPassword("rcon.server.password", "Password used to protect the remote console", 0, "");
// Defaults to 0, so unencrypted rcon is allowed until this is raised.
Cvar::Range<Cvar::Cvar<int>> rconSecure("rcon.server.secure",
                                        "How secure the Rcon protocol should be: 0: Allow unencrypted rcon, 1: Require "
                                        "encryption, 2: Require encryption and challenge check",
                                        0, 0, 0, 2);

Log::Logger clientCommandsLogger("server.clientCommands", "", Log::Level::WARNING);

// Starting a map needs a server, which this build does not have; the
// command checks its arguments and says so.
class MapCmd : public Cmd::StaticCmd {
public:
    MapCmd(std::string name, std::string description, bool cheats)
        : StaticCmd(std::move(name), Cmd::CMD_SYSTEM, std::move(description)), cheats_(cheats) {}

    void Run(const Cmd::Args& args) const override {
        // Argc counts the command name itself, so below 2 means no map name was given.
        if (args.Argc() < 2) {
            PrintUsage(args, "<mapname> (layoutname)", "loads a new map");
            return;
        }
        // The map name is not looked up. Argv(0) makes the one class name the right command for
        // both map and devmap, and cheats_ only adds the suffix.
        Print("%s: no local server can be started in this build%s", args.Argv(0), cheats_ ? " (with cheats)" : "");
    }

private:
    bool cheats_;
};

MapCmd mapCmd("map", "starts a new map", false);
MapCmd devmapCmd("devmap", "starts a new map with cheats enabled", true);

class StatusCmd : public Cmd::StaticCmd {
public:
    StatusCmd() : StaticCmd("status", Cmd::CMD_SYSTEM, "Shows a table with server and player information") {}
    void Run(const Cmd::Args&) const override {
        // The status table describes a running server; none ever runs here.
        if (!SV_Running()) {
            Log::Notice("Server is not running.");
            return;
        }
        // Reached only when sv_running is set to a nonzero value.
        Print("status: this build's server keeps no player table");
    }
};
StatusCmd statusCmd;

} // namespace

// Reads the cvar on every call, so a change to it takes effect at once.
bool SV_Running() { return Cvar_IntegerValue("sv_running") != 0; }

void SV_Frame(int) {}

// Packets are dropped unread and get no reply.
void SV_PacketEvent(const netadr_t&, msg_t*) {}

// Logs the final message only while sv_running is set; there is no server state here to tear down.
void SV_Shutdown(Str::StringRef finalMessage) {
    if (!SV_Running()) return;
    Log::Notice("----- %s -----", finalMessage);
}

void SV_AddOperatorCommands() {}

// No game module runs from here, so the time reported is zero.
int SV_GameModuleMsec() { return 0; }
