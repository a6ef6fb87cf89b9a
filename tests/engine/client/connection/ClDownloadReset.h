// Puts the client's download state back as a test found it: no file, no
// transfer, no hooks, default limits, the progress cvars at rest and the
// client disconnected.
#pragma once

#include "engine/client/Client.h"
#include "engine/client/connection/cl_download.h"
#include "engine/core/CvarSystem.h"

namespace ClientTest {

inline void ResetDownloads() {
    CL_ClearDownloadInfo();
    // The progress values are the client's statics: leave them as found.
    for (const char* name : {"cl_downloadCount", "cl_downloadSize", "cl_downloadTime"}) Cvar::SetValue(name, "0");
    Cvar::SetValue("cl_downloadName", "");
    DL_Shutdown();
    CL_SetDownloadHooks({});
    CL_SetDownloadLimits(CL_DefaultDownloadLimits());
    cls.state = CA_DISCONNECTED;
}

} // namespace ClientTest
