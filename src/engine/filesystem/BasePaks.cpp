// The base package set and a server's package list.
#include "engine/filesystem/BasePaks.h"

#include <iterator>
#include <system_error>

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"

namespace {

// Resolves package names to available packages and loads them. Start-up goes through
// FS_LoadBasePak and tries versions from newest to oldest, whereas FS_LoadServerPaks looks up the
// exact version and checksum the server names and gathers failures in the list behind Missing. The
// extra packages are shared by start-up and demo playback, and a failure among them is fatal in
// both.
Cvar::Cvar<std::string> fs_basepak("fs_basepak", "base pak to load", 0, FS::DEFAULT_BASE_PAK);
Cvar::Cvar<std::string> fs_extrapaks("fs_extrapaks",
                                     "space-seperated list of paks to load in addition to the base pak", 0, "");
Cvar::Cvar<bool> allowRemotePakDir("client.allowRemotePakDir",
                                   "Connect to servers that load game data from directories", CVAR_TEMP, false);

std::vector<FS::MissingPak>& Missing() {
    static std::vector<FS::MissingPak> missing;
    return missing;
}

// Split like a command line: blanks separate, quotes group, backslashes escape.
std::vector<std::string> Words(const std::string& list) { return Cmd::Args(list).ArgVector(); }

// The format must take one string argument, the package name. Loading stops at the first word that
// fails.
void LoadExtraPaks(const char* fatalFormat) {
    for (const std::string& word : Words(fs_extrapaks.Get()))
        if (!FS_LoadPakByName(word)) Sys::FatalError(fatalFormat, word);
}

} // namespace

namespace FS {

const std::vector<MissingPak>& GetMissingPaks() { return Missing(); }

} // namespace FS

namespace {

// A package from its newest version down: a broken download or a damaged
// file of the newest version must not stop the start-up or the map while an
// older one is still good.
bool LoadNewestThatLoads(const std::string& name) {
    // These point into the list of available packages, which must stay unchanged until the loop
    // below is done.
    std::vector<const FS::PakInfo*> versions;
    for (const FS::PakInfo& pak : FS::GetAvailablePaks())
        if (pak.name == name) versions.push_back(&pak);
    if (versions.empty()) {
        Log::Warn("Pak not found: '%s'", name);
        return false;
    }
    // The walk runs backwards, so it relies on versions of one name being listed in ascending
    // order.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
        try {
            // The empty checksum means none is expected here. Failures arrive as
            // std::system_error; any other exception passes through to the caller.
            FS::LoadPak(**it, Util::optional<uint32_t>(), "", FS::ThrowingErrorCode);
            return true;
        } catch (const std::system_error& e) {
            bool older = std::next(it) != versions.rend();
            Log::Warn("Failed to load pak '%s': %s (%s)%s", name, e.code().message(), (*it)->path,
                      older ? "; trying an older version" : "");
        }
    }
    return false;
}

} // namespace

bool FS_LoadPakByName(const std::string& name) { return LoadNewestThatLoads(name); }

void FS_LoadBasePak() {
    LoadExtraPaks("Could not load extra pak '%s'");
    const std::string base = fs_basepak.Get();
    if (LoadNewestThatLoads(base)) return;
    // When the configured name is already the default, a second attempt is skipped and the fatal
    // error follows.
    if (base != FS::DEFAULT_BASE_PAK) {
        Log::Notice("Could not load base pak '%s', falling back to default: '%s'", base, FS::DEFAULT_BASE_PAK);
        if (LoadNewestThatLoads(FS::DEFAULT_BASE_PAK)) return;
    }
    Sys::FatalError("Could not load default base pak '%s'", FS::DEFAULT_BASE_PAK);
}

bool FS_LoadServerPaks(const std::string& paks, bool isDemo) {
    std::vector<FS::MissingPak>& missing = Missing();
    // The list describes the latest call only; GetMissingPaks hands out this same object, so its
    // contents change here.
    missing.clear();
    for (const std::string& word : Words(paks)) {
        std::string name, version;
        Util::optional<uint32_t> checksum;
        if (!FS::ParsePakName(word.data(), word.data() + word.size(), name, version, checksum))
            Sys::ThrowDropError("Invalid pak reference from server: %s", word);

        // A version without a checksum marks a directory package. For a demo or with the cvar set,
        // the reference is passed over, neither loaded nor recorded as missing.
        if (!version.empty() && !checksum) {
            if (isDemo || allowRemotePakDir.Get()) continue;
            Sys::ThrowDropError("The server is configured to load game data from a directory which makes it "
                                "incompatible with remote clients.");
        }

        // A legacy reference has no checksum and is looked up with 0, but LoadPak below gets the
        // empty optional instead of that 0.
        uint32_t sum = checksum.value_or(0);
        const FS::PakInfo* pak = FS::FindPakByChecksum(name, version, sum);
        if (!pak) {
            missing.push_back({name, version, sum});
            continue;
        }
        try {
            FS::LoadPak(*pak, checksum, "", FS::ThrowingErrorCode);
        } catch (const std::system_error&) {
            // A package that is present but fails to load counts as missing too, and the remaining
            // words are still processed.
            missing.push_back({name, version, sum});
        }
    }
    // These have no effect on the result, which depends on the server's list alone.
    if (isDemo) LoadExtraPaks("Could not load extra pak '%s'\n");
    return missing.empty();
}
