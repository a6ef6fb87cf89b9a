// Packages sent to clients that lack them: in blocks inside the server
// messages, or by a redirect to an HTTP server. Only the zip packages of the
// server's current package list are ever served. Main thread only.
#pragma once

#include <string>

#include "engine/core/Command.h"

struct client_t;
struct msg_t;

namespace FS {
struct LoadedPakInfo;
}

// Block payload and the window of unacknowledged blocks.
constexpr int MAX_DOWNLOAD_BLKSIZE = 2048;
constexpr int MAX_DOWNLOAD_WINDOW = 8;
// Block numbers travel as signed 16 bits; the empty end block counts.
constexpr int MAX_DOWNLOAD_BLOCKS = 32767;
// A block download whose client acknowledges nothing for this long ends
// with an error block.
constexpr int DOWNLOAD_STALL_MSEC = 30000;

// The name under which a loaded package appears in "sv_paks".
std::string SV_PakReference(const FS::LoadedPakInfo& pak);

// Appends the client's pending download data (a redirect, an error block or
// up to a rate's worth of blocks) to a message for it.
void SV_WriteClientDownload(client_t& cl, msg_t* msg);
// Closes the file, empties the download name and frees the block buffers.
// The redirect flags stay: a failed redirect steers the next request.
void SV_EndClientDownload(client_t& cl);
// Everything of the slot's download, redirect flags included (a new client
// in the slot, server shutdown).
void SV_ClearClientDownload(client_t& cl);
// Opcode 6, block 0, size -1; empties the download name. The caller writes
// the error text.
void SV_WriteDownloadErrorHeader(client_t& cl, msg_t* msg);

// The client commands "download", "nextdl", "stopdl", "donedl", "wwwdl".
void SV_DownloadCmd(client_t& cl, const Cmd::Args& args);
void SV_NextDownloadCmd(client_t& cl, const Cmd::Args& args);
void SV_StopDownloadCmd(client_t& cl, const Cmd::Args& args);
void SV_DoneDownloadCmd(client_t& cl, const Cmd::Args& args);
void SV_WWWDownload(client_t& cl, const Cmd::Args& args);
