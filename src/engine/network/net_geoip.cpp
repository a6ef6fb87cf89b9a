// Country lookup of client addresses in the GeoIP country databases.
#include "engine/network/net.h"

#include <GeoIP.h>
#include <cstring>

#include "engine/core/Log.h"

namespace {

// Keeps one country database open for each address family and answers lookups from it.
// NET_GeoIPInit opens them and may be called again; a handle that is null, before that call, after
// shutdown or when no file was found, makes its lookups return null.
GeoIP* geoip4 = nullptr;
GeoIP* geoip6 = nullptr;

GeoIP* Open(int edition, const std::string& libPath, const char* fileName) {
    // The library looks for its system files itself; quiet when they are absent.
    if (GeoIP_db_avail(edition)) {
        if (GeoIP* gi = GeoIP_open_type(edition, GEOIP_MEMORY_CACHE | GEOIP_SILENCE)) return gi;
    }
    // Also reached when the system database exists but does not open. An empty libPath means the
    // working directory.
    std::string path = libPath.empty() ? fileName : libPath + "/" + fileName;
    GeoIP* gi = GeoIP_open(path.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
    if (!gi) Log::Verbose("GeoIP: no database %s", path);
    return gi;
}

} // namespace

void NET_GeoIPInit(const std::string& libPath) {
    // Releases the handles of an earlier call, which would otherwise leak.
    NET_GeoIPShutdown();
    geoip4 = Open(GEOIP_COUNTRY_EDITION, libPath, "GeoIP.dat");
    geoip6 = Open(GEOIP_COUNTRY_EDITION_V6, libPath, "GeoIPv6.dat");
}

bool NET_GeoIPIsOpen(bool ipv6) { return ipv6 ? geoip6 != nullptr : geoip4 != nullptr; }

void NET_GeoIPShutdown() {
    if (!geoip4 && !geoip6) return;
    if (geoip4) GeoIP_delete(geoip4);
    if (geoip6) GeoIP_delete(geoip6);
    // Cleared handles make a second shutdown do nothing.
    geoip4 = geoip6 = nullptr;
    GeoIP_cleanup();
}

const char* NET_GeoIPCountry(const netadr_t& address) {
    if (address.type == NETADR_IP && geoip4) {
        const uint8_t* b = address.ipv4;
        unsigned long ipnum = (unsigned long)b[0] << 24 | (unsigned long)b[1] << 16 | (unsigned long)b[2] << 8 | b[3];
        return GeoIP_country_name_by_ipnum(geoip4, ipnum);
    }
    if (address.type == NETADR_IP6 && geoip6) {
        geoipv6_t ipnum;
        std::memcpy(&ipnum, address.ipv6, 16);
        return GeoIP_country_name_by_ipnum_v6(geoip6, ipnum);
    }
    return nullptr;
}
