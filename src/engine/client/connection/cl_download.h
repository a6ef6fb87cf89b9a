// Package downloads on the client: the packages a server's game state names
// and this client lacks are fetched one at a time, in blocks inside the
// server messages or over HTTP (libcurl's multi interface, polled once a
// frame), checked against the announced size and checksum, moved to their
// name in the home path's "pkg/" folder, and then the server's packages are
// loaded again. Main thread only.
//
// The connection calls CL_InitDownloads after it loaded the server's
// packages from a game state, CL_ParseDownload for each svc_download,
// CL_DownloadFrame once a frame and CL_ClearDownloadInfo when it disconnects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/String.h"

struct msg_t;

namespace FS {
struct MissingPak;
}

// What the download logic needs of the connection.
struct CL_DownloadHooks {
    // Queues a reliable client command; CL_AddReliableCommand when unset.
    std::function<void(Str::StringRef)> addReliableCommand;
    // One client packet; CL_WritePacketUnlessDemo when unset.
    std::function<void()> writePacket;
    // Com_EventLoop once; nothing when unset.
    std::function<void()> eventLoop;
    // The map load once nothing is left to fetch, in state CA_LOADING:
    // subsystems restarted, the cgame started on the map, three packets.
    // CL_LoadMap when unset.
    std::function<void()> loadMap;
};
void CL_SetDownloadHooks(CL_DownloadHooks hooks);

// Limits every download is held to. The defaults never stop a transfer a
// server can legitimately send.
struct CL_DownloadLimits {
    // Global cap on one file, whatever its announced size.
    int64_t maxBytes;
    // HTTP: seconds to connect; a transfer slower than lowSpeedBytes per
    // second for lowSpeedSeconds is abandoned.
    long connectTimeoutSeconds;
    long lowSpeedBytes;
    long lowSpeedSeconds;
};
CL_DownloadLimits CL_DefaultDownloadLimits();
void CL_SetDownloadLimits(const CL_DownloadLimits& limits);

// The first 27 bytes of the "PAKSERVER" file a download server must hold
// next to its packages.
extern const char CL_PAKSERVER_MARKER[28];

// After the game state's packages were loaded: clears the HTTP flags and the
// download info, deletes packages that came through a redirect with a bad
// checksum, and, with "cl_allowDownload" on, starts fetching the missing
// packages (state CA_DOWNLOADING), else completes at once. Drops when the
// server names a package whose name or version is not a plain package
// name, or the base package.
void CL_InitDownloads(const std::vector<FS::MissingPak>& missing);
// Requests the next file of the download list, or completes.
void CL_NextDownload();
// One svc_download after its opcode. Drops on a malformed block, a server's
// error text and on a block download that fails (the file is removed).
void CL_ParseDownload(msg_t* msg);
// The frame loop's step: one HTTP step while downloading over HTTP.
void CL_DownloadFrame();
// One step of the HTTP download.
void CL_WWWDownload();
// Reloads the packages after downloads, or starts loading the map.
void CL_DownloadsComplete();
// Forgets the current file (an open one is closed and its temporary file
// removed) and the downloaded-something flag.
void CL_ClearDownloadInfo();
// Ends any HTTP transfer.
void DL_StopDownload();
// DL_StopDownload and libcurl's global cleanup.
void DL_Shutdown();

// A file was requested and is not finished: packets may go every 50 ms.
bool CL_DownloadRequested();
// An accepted HTTP redirect is being followed.
bool CL_HttpDownloadActive();
// The pending "@remote@local" requests.
const std::string& CL_DownloadList();

// Progress of the current file, as the cvars "cl_downloadName",
// "cl_downloadSize", "cl_downloadCount" and "cl_downloadTime" carry it for
// the cgame.
struct CL_DownloadProgress {
    // The remote name, or the URL over HTTP; empty when nothing runs.
    std::string name;
    int size = 0;
    int count = 0;
    int64_t startTime = 0;
};
CL_DownloadProgress CL_GetDownloadProgress();
// A line for the console: "Downloading <name>: <count>/<size> bytes (<n>%)",
// or "" when nothing runs.
std::string CL_DownloadProgressText();
