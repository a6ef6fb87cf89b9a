// Downloads to clients: the per-slot download state, the svc_download part
// of the server messages and the client commands that drive it.
#include "engine/server/sv_download.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/server/ServerLocal.h"

namespace {

// A silent client stops blocks for this long before the window goes again.
constexpr int RESEND_MSEC = 1000;
// CutUrl applies this limit to the URL kept in a client's download state.
constexpr size_t MAX_URL_CHARS = 255;

// State of one client slot. Block n lives in ring slot n % MAX_DOWNLOAD_WINDOW, so block 9 uses
// slot 1. clientBlock is the oldest unacknowledged block, xmitBlock the next to send and
// currentBlock the next to read. currentBlock never runs more than MAX_DOWNLOAD_WINDOW ahead of
// clientBlock, otherwise a block still waiting for its acknowledgement would be overwritten.
struct ClientDownload {
    bool announceBeginning = false;
    bool announceRedirect = false;
    FS::File file;
    int size = 0;
    // Bytes read so far. Reaching size means that no data is left to read, even if blocks are
    // still waiting to be sent.
    int count = 0;
    int clientBlock = 0;
    int currentBlock = 0;
    int xmitBlock = 0;
    std::array<std::unique_ptr<uint8_t[]>, MAX_DOWNLOAD_WINDOW> blocks;
    // Payload bytes per ring slot; 0 in a block that was read marks the end block.
    std::array<int, MAX_DOWNLOAD_WINDOW> blockSize{};
    // Set once the empty end block is queued, so that it is queued only once.
    bool eof = false;
    // Time of the last block sent or acknowledged; the resend wait counts from here.
    int sendTime = 0;
    // When the client last moved the window (or the file was opened).
    int progressTime = 0;
    std::string url;
    // These three flags outlive SV_EndClientDownload. wwwSent lets "wwwdl" replies in, wwwAcked
    // silences the server while the client fetches the file itself, and wwwFailed makes the next
    // redirect attempt use the fallback URL or blocks.
    bool wwwSent = false;
    bool wwwAcked = false;
    bool wwwFailed = false;
};

std::array<ClientDownload, MAX_CLIENTS> downloads;

ClientDownload& DownloadOf(const client_t& cl) { return downloads[static_cast<size_t>(SV_SlotNumber(cl))]; }

// The zip package of the current package list with this list name. Nothing
// else is served: not other packages on disk, not directory packages.
const FS::LoadedPakInfo* FindListedPak(Str::StringRef name) {
    std::string paks = Cvar_StringValue("sv_paks");
    for (const FS::LoadedPakInfo& pak : FS::GetLoadedPaks()) {
        // A path prefix means that only part of a package was loaded, so it does not count as the
        // package itself.
        if (!pak.pathPrefix.empty() || pak.type != FS::PakType::PAK_ZIP) continue;
        std::string reference = SV_PakReference(pak);
        if (reference != name) continue;
        // Only what the clients were told about.
        Cmd::Args words(paks);
        // Being loaded is not enough: the reference must also be a whole word of "sv_paks".
        for (const std::string& word : words)
            if (word == reference) return &pak;
        return nullptr;
    }
    return nullptr;
}

// Opens the package and measures it; an error text on failure.
FS::File OpenPak(const FS::LoadedPakInfo& pak, int& size, std::string& error) {
    std::error_code err;
    FS::File file = FS::RawPath::Open(pak.path, FS::OpenMode::MODE_READ, err);
    // The length is only asked for after a successful open, so the one error code holds whichever
    // step failed.
    uint64_t length = err ? 0 : file.Length(err);
    if (err) {
        error = err.message();
        return FS::File();
    }
    // The size goes out as a signed 32-bit number and the counters are int, so 2147483647 bytes is
    // the upper bound.
    if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        error = Str::Format("Pak file '%s' size '%s' is larger than max client download size: %s", pak.path,
                            std::to_string(length), std::error_code(EOVERFLOW, std::generic_category()).message());
        return FS::File();
    }
    size = static_cast<int>(length);
    return file;
}

// The header empties cl.downloadName, so the next SV_WriteClientDownload returns at once and the
// error goes out a single time.
void WriteError(client_t& cl, msg_t* msg, const std::string& text) {
    SV_WriteDownloadErrorHeader(cl, msg);
    MSG_WriteString(msg, text.c_str());
}

void NotFound(client_t& cl, msg_t* msg, const std::string& name) {
    Log::Notice("clientDownload: %d : \"%s\" file not found on server\n", SV_SlotNumber(cl), name);
    WriteError(cl, msg, Str::Format("File \"%s\" not found on server for autodownloading.\n", name));
}

std::string CutUrl(std::string url) {
    if (url.size() > MAX_URL_CHARS) url.resize(MAX_URL_CHARS);
    return url;
}

// The redirect of step 2.3; false when the client is to get blocks instead.
bool Redirect(client_t& cl, ClientDownload& dl, msg_t* msg) {
    std::string name = cl.downloadName;
    const FS::LoadedPakInfo* pak = FindListedPak(name);
    if (!pak) return false;
    // -1 stands for an unknown size. That rules out the normal redirect but not the fallback one,
    // which sends no size.
    int size = -1;
    {
        std::string error;
        FS::File file = OpenPak(*pak, size, error);
        if (!file) {
            size = -1;
            Log::Warn("Client '%s': couldn't extract file size for %s - %s", cl.name, name, error);
        }
    }
    // Built without a checksum, unlike the reference that the client asked for and that "sv_paks"
    // lists.
    std::string fileName = FS::MakePakName(pak->name, pak->version);

    // Set by a "fail" or "chkfail" from the client. It is cleared on first use, so one failure
    // steers a single attempt.
    if (dl.wwwFailed) {
        dl.wwwFailed = false;
        dl.wwwSent = true;
        std::string fallback = Cvar_StringValue("sv_wwwFallbackURL");
        if (!fallback.empty()) {
            Log::Notice("clientDownload: sending client '%s' to fallback URL '%s'\n", cl.name, fallback);
            dl.url = CutUrl(fallback + "/" + fileName);
            MSG_WriteByte(msg, svc_download);
            // -1 in the place of a block number tells a redirect from block data, whose numbers
            // start at 0.
            MSG_WriteShort(msg, -1);
            MSG_WriteString(msg, (fallback + "/" + fileName).c_str());
            // The zeros stand where the normal redirect writes the file size and the length of the
            // base URL.
            MSG_WriteLong(msg, 0);
            MSG_WriteLong(msg, 0);
            return true;
        }
        Log::Warn("Client '%s': falling back to regular downloading for failed file %s", cl.name, name);
        // OpenForBlocks runs next and takes back the wwwSent set above.
        return false;
    }
    if (size < 0) {
        Log::Warn("Client '%s': couldn't extract file size for %s", cl.name, name);
        return false;
    }
    std::string base = Cvar_StringValue("sv_wwwBaseURL");
    dl.url = CutUrl(base + "/" + fileName);
    // The redirect is written again in each message until the client acknowledges it, so this flag
    // keeps the log to one line per request.
    if (dl.announceRedirect) {
        dl.announceRedirect = false;
        Log::Notice("Redirecting client '%s' to %s\n", cl.name, dl.url);
    }
    dl.wwwSent = true;
    MSG_WriteByte(msg, svc_download);
    MSG_WriteShort(msg, -1);
    MSG_WriteString(msg, dl.url.c_str());
    MSG_WriteLong(msg, size);
    // The offset of the file name within the URL, counting the slash: a base of 20 characters
    // gives 21.
    MSG_WriteLong(msg, static_cast<int>(base.size()) + 1);
    return true;
}

// Opens the file for block downloading, or answers with an error block;
// false when there is nothing to send.
bool OpenForBlocks(client_t& cl, ClientDownload& dl, msg_t* msg) {
    std::string name = cl.downloadName;
    int num = SV_SlotNumber(cl);
    // From here on the client gets blocks or an error, so a "wwwdl" reply is unexpected and drops
    // it.
    dl.wwwSent = false;
    const FS::LoadedPakInfo* pak = FindListedPak(name);
    if (!pak) {
        NotFound(cl, msg, name);
        return false;
    }
    int size = 0;
    std::string error;
    FS::File file = OpenPak(*pak, size, error);
    if (!file) {
        Log::Notice("clientDownload: %d : \"%s\" file download failed - %s\n", num, name, error);
        NotFound(cl, msg, name);
        return false;
    }
    // Block numbers would wrap: such a package only travels over HTTP.
    int64_t blocks = (static_cast<int64_t>(size) + MAX_DOWNLOAD_BLKSIZE - 1) / MAX_DOWNLOAD_BLKSIZE + 1;
    // The count includes the empty end block: 4096 bytes make 2 + 1 = 3 blocks, 4097 bytes make 3
    // + 1 = 4. The largest file that passes has 32766 data blocks, which is 67104768 bytes.
    if (blocks > MAX_DOWNLOAD_BLOCKS) {
        Log::Notice("clientDownload: %d : \"%s\" is too large to send in blocks\n", num, name);
        WriteError(cl, msg,
                   Str::Format("File \"%s\" is too large to download from this server in blocks.\n", name));
        return false;
    }
    // The file is stored only after every check has passed. An open dl.file is what tells
    // SV_WriteClientDownload that a block download is running.
    dl.file = std::move(file);
    dl.size = size;
    dl.count = dl.clientBlock = dl.currentBlock = dl.xmitBlock = 0;
    dl.eof = false;
    // The stall limit counts from the opening until the first acknowledgement arrives.
    dl.progressTime = svs.time;
    return true;
}

// Fills the free part of the window from the file, then queues the end block. A file of 5000 bytes
// gives blocks of 2048, 2048 and 904 bytes and an empty block 3. An empty file gives just the end
// block, as block 0.
void ReadAhead(ClientDownload& dl) {
    while (dl.currentBlock - dl.clientBlock < MAX_DOWNLOAD_WINDOW && dl.count != dl.size) {
        int slot = dl.currentBlock % MAX_DOWNLOAD_WINDOW;
        // Buffers are allocated on first use and reused as the window moves, so a small file needs
        // fewer than MAX_DOWNLOAD_WINDOW of them.
        if (!dl.blocks[slot]) dl.blocks[slot] = std::make_unique<uint8_t[]>(MAX_DOWNLOAD_BLKSIZE);
        std::error_code err;
        size_t wanted = static_cast<size_t>(std::min(MAX_DOWNLOAD_BLKSIZE, dl.size - dl.count));
        size_t got = dl.file.Read(dl.blocks[slot].get(), wanted, err);
        if (err) {
            // The file counts as read: the end block goes out now.
            dl.count = dl.size;
            break;
        }
        // A file that shrank under us ends where its data ends.
        if (got == 0) {
            dl.count = dl.size;
            break;
        }
        // A read may return less than was wanted. The real length is stored and the next block
        // goes on from there.
        dl.blockSize[slot] = static_cast<int>(got);
        dl.count += static_cast<int>(got);
        dl.currentBlock++;
    }
    // The end block needs a free slot too. A file of 16384 bytes fills all 8 slots with data, so
    // its end block waits for a later call, after block 0 was acknowledged.
    if (dl.count == dl.size && !dl.eof && dl.currentBlock - dl.clientBlock < MAX_DOWNLOAD_WINDOW) {
        int slot = dl.currentBlock % MAX_DOWNLOAD_WINDOW;
        if (!dl.blocks[slot]) dl.blocks[slot] = std::make_unique<uint8_t[]>(MAX_DOWNLOAD_BLKSIZE);
        dl.blockSize[slot] = 0;
        dl.currentBlock++;
        dl.eof = true;
    }
}

} // namespace

std::string SV_PakReference(const FS::LoadedPakInfo& pak) {
    // The real checksum wins when it is set; the other one is the fallback.
    Util::optional<uint32_t> checksum = pak.realChecksum ? pak.realChecksum : pak.checksum;
    return FS::MakePakName(pak.name, pak.version, checksum);
}

void SV_WriteDownloadErrorHeader(client_t& cl, msg_t* msg) {
    MSG_WriteByte(msg, svc_download);
    MSG_WriteShort(msg, 0);
    // A size of -1 sets this apart from a real block 0, which carries a size of 0 or more.
    MSG_WriteLong(msg, -1);
    cl.downloadName[0] = '\0';
}

void SV_EndClientDownload(client_t& cl) {
    ClientDownload& dl = DownloadOf(cl);
    std::error_code ignored;
    dl.file.Close(ignored);
    cl.downloadName[0] = '\0';
    for (auto& block : dl.blocks) block.reset();
    dl.blockSize.fill(0);
    // With all counters equal, no block is left to send or to acknowledge.
    dl.size = dl.count = dl.clientBlock = dl.currentBlock = dl.xmitBlock = 0;
    dl.eof = false;
}

void SV_ClearClientDownload(client_t& cl) {
    // Needed before the reset because the download name lives in the client, not in this state.
    SV_EndClientDownload(cl);
    DownloadOf(cl) = ClientDownload();
}

// Runs per message. The first call for a name refuses, redirects or opens the file; later calls
// check for a stall, refill the window and send what the rate allows. An open file means block
// mode.
void SV_WriteClientDownload(client_t& cl, msg_t* msg) {
    ClientDownload& dl = DownloadOf(cl);
    if (!cl.downloadName[0] || dl.wwwAcked) return;
    int num = SV_SlotNumber(cl);
    bool opened = false;
    if (!dl.file) {
        if (dl.announceBeginning) {
            dl.announceBeginning = false;
            Log::Notice("clientDownload: %d : beginning \"%s\"\n", num, cl.downloadName);
        }
        if (Cvar_IntegerValue("sv_allowDownload") == 0) {
            std::string name = cl.downloadName;
            Log::Notice("clientDownload: %d : \"%s\" download disabled\n", num, name);
            WriteError(cl, msg,
                       Str::Format("Could not download \"%s\" because autodownloading is disabled on the server.\n\n"
                                   "You will need to get this file elsewhere before you can connect to this server.\n",
                                   name));
            return;
        }
        // The redirect is tried first. When it returns false it has written nothing to the
        // message, so OpenForBlocks can write its own answer.
        if (Cvar_IntegerValue("sv_wwwDownload") != 0 && Redirect(cl, dl, msg)) return;
        if (!OpenForBlocks(cl, dl, msg)) return;
        opened = true;
    } else if (svs.time - dl.progressTime > DOWNLOAD_STALL_MSEC) {
        // Copied because SV_EndClientDownload empties the name before the error text is built.
        std::string name = cl.downloadName;
        Log::Notice("clientDownload: %d : \"%s\" stalled, no block acknowledged for %d seconds\n", num, name,
                    DOWNLOAD_STALL_MSEC / 1000);
        SV_EndClientDownload(cl);
        WriteError(cl, msg, Str::Format("Download of \"%s\" stalled: no block was acknowledged.\n", name));
        return;
    }

    // Runs on every call to refill the slots that acknowledgements have freed.
    ReadAhead(dl);

    int rate = cl.rate;
    int maxRate = Cvar_IntegerValue("sv_dl_maxRate");
    // A "sv_dl_maxRate" of 0 lowers a positive rate to 0, which means one block per message below.
    bool lowered = maxRate < rate;
    if (lowered) rate = maxRate;
    if (opened) {
        if (lowered)
            Log::Notice("'%s' downloading at sv_dl_maxrate (%d)\n", cl.name, maxRate);
        else
            Log::Notice("'%s' downloading at rate %d\n", cl.name, rate);
    }
    int blocks = 1;
    // Bytes for one snapshot interval, plus one block. A rate of 100000 at 50 ms gives 5000 + 2048
    // = 7048, so 3 blocks. The 64-bit product cannot overflow.
    if (rate != 0)
        blocks = static_cast<int>((static_cast<int64_t>(rate) * cl.snapshotMsec / 1000 + MAX_DOWNLOAD_BLKSIZE) /
                                  MAX_DOWNLOAD_BLKSIZE);
    // A negative rate would otherwise give no blocks, and the download would never move.
    blocks = std::max(blocks, 1);

    for (int i = 0; i < blocks && dl.clientBlock != dl.currentBlock; i++) {
        // Everything read has been sent. After more than RESEND_MSEC of silence, sending starts
        // again at the oldest unacknowledged block. Each block sent renews sendTime, so a window
        // smaller than the block count is not sent twice in one message.
        if (dl.xmitBlock == dl.currentBlock) {
            if (svs.time - dl.sendTime <= RESEND_MSEC) break;
            dl.xmitBlock = dl.clientBlock;
        }
        int slot = dl.xmitBlock % MAX_DOWNLOAD_WINDOW;
        MSG_WriteByte(msg, svc_download);
        MSG_WriteShort(msg, dl.xmitBlock);
        // Only block 0 carries the file size, and it does so again when it is resent.
        if (dl.xmitBlock == 0) MSG_WriteLong(msg, dl.size);
        MSG_WriteShort(msg, dl.blockSize[slot]);
        // The end block is just its number and a zero length.
        if (dl.blockSize[slot]) MSG_WriteData(msg, dl.blocks[slot].get(), dl.blockSize[slot]);
        Log::Debug("clientDownload: %d: writing block %d", num, dl.xmitBlock);
        dl.xmitBlock++;
        dl.sendTime = svs.time;
    }
}

// A new request always ends the running download first. Nothing is opened here; the next
// SV_WriteClientDownload does that, steered by a wwwFailed left from an earlier redirect.
void SV_DownloadCmd(client_t& cl, const Cmd::Args& args) {
    SV_EndClientDownload(cl);
    if (args.Argc() < 2) return;
    ClientDownload& dl = DownloadOf(cl);
    const std::string& name = args.Argv(1);
    if (!name.empty()) dl.announceBeginning = dl.announceRedirect = true;
    Q_strncpyz(cl.downloadName, name.c_str(), sizeof(cl.downloadName));
}

// Acknowledgements must come in order, one block each. A data block moves the window by one and
// frees its slot; the end block finishes the download.
void SV_NextDownloadCmd(client_t& cl, const Cmd::Args& args) {
    if (args.Argc() < 2) return;
    int block = 0;
    if (!Str::ParseInt(block, args.Argv(1))) return;
    ClientDownload& dl = DownloadOf(cl);
    int num = SV_SlotNumber(cl);
    // Only a block that was read (and so sent) can be acknowledged.
    if (block == dl.clientBlock && block < dl.currentBlock) {
        Log::Debug("clientDownload: %d: client acknowledge of block %d", num, block);
        if (dl.blockSize[block % MAX_DOWNLOAD_WINDOW] != 0) {
            dl.clientBlock++;
            // Progress also puts off the resend, so blocks still on their way are not repeated too
            // early.
            dl.sendTime = svs.time;
            dl.progressTime = svs.time;
            return;
        }
        // Logged before the call below, which empties the name.
        Log::Notice("clientDownload: %d : file \"%s\" completed\n", num, cl.downloadName);
        SV_EndClientDownload(cl);
        return;
    }
    // Reached for any other number, such as a block acknowledged twice or one that comes when no
    // download is open.
    SV_DropLiveClient(cl, "broken download");
}

void SV_StopDownloadCmd(client_t& cl, const Cmd::Args&) {
    if (cl.downloadName[0])
        Log::Debug("clientDownload: %d: file \"%s^*\" aborted", SV_SlotNumber(cl), cl.downloadName);
    SV_EndClientDownload(cl);
}

void SV_DoneDownloadCmd(client_t& cl, const Cmd::Args&) {
    // An active client already has its game state; only one that is still connecting is sent it
    // again.
    if (cl.state == CS_ACTIVE) return;
    Log::Debug("clientDownload: %s^* Done", cl.name);
    SV_SendClientGameState(cl);
}

// Expects "ack" after a redirect, then "done", "fail" or "chkfail". Words out of this order, or
// unknown ones, drop the client.
void SV_WWWDownload(client_t& cl, const Cmd::Args& args) {
    if (args.Argc() < 2) return;
    ClientDownload& dl = DownloadOf(cl);
    const std::string& sub = args.Argv(1);
    if (dl.wwwSent) {
        if (sub == "ack") {
            if (dl.wwwAcked) Log::Warn("dupe wwwdl ack from client '%s'", cl.name);
            dl.wwwAcked = true;
            return;
        }
        if (dl.wwwAcked) {
            if (sub == "done") {
                SV_EndClientDownload(cl);
                // While this is set SV_WriteClientDownload sends nothing, so it must be cleared
                // before the client can get another file.
                dl.wwwAcked = false;
                return;
            }
            if (sub == "fail" || sub == "chkfail") {
                if (sub == "chkfail")
                    Log::Warn("client '%s' reports that the redirect download for '%s' had wrong checksum.\n\tYou "
                              "should check your download redirect configuration.",
                              cl.name, cl.downloadName);
                SV_EndClientDownload(cl);
                dl.wwwAcked = false;
                // Set after SV_EndClientDownload, which leaves the redirect flags alone, so the
                // client's next request finds it.
                dl.wwwFailed = true;
                SV_SendClientGameState(cl);
                return;
            }
            Log::Notice("SV_WWWDownload: unknown wwwdl subcommand '%s' for client '%s'\n", sub, cl.name);
            SV_DropLiveClient(cl, Str::Format("SV_WWWDownload: unknown wwwdl subcommand '%s'", sub));
            return;
        }
    }
    // Reached when no redirect was sent, or when something other than "ack" came first.
    Log::Notice("SV_WWWDownload: unexpected wwwdl '%s' for client '%s'\n", sub, cl.name);
    SV_DropLiveClient(cl, Str::Format("SV_WWWDownload: unexpected wwwdl %s", sub));
}
