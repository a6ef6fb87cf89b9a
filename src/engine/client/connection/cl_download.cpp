// Package downloads on the client: the download list, block reassembly,
// HTTP transfers through libcurl's multi interface and the reload after.
#include "engine/client/connection/cl_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "engine/client/connection/cl_main.h"
#include "engine/client/connection/cl_parse.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/filesystem/Path.h"
#include "engine/filesystem/ZipAccess.h"
#include "engine/network/msg.h"

// Fetches missing packages one after another and then has the file system reload them.
// CL_InitDownloads builds a list of name pairs and CL_NextDownload asks the server for the first.
// The file then comes either as numbered blocks through CL_ParseDownload or, after a redirect,
// over HTTP, stepped by CL_DownloadFrame. Both ways write a ".tmp" file that gets its final name
// after the size and checksum tests, and both end in the next request or CL_DownloadsComplete. The
// record dl holds the list and current file, httpState the running transfer.
const char CL_PAKSERVER_MARKER[28] = "Korvessa package server v1\n";

namespace {

Log::Logger pakDownloadLogger("client.pakDownload");
Cvar::Cvar<int> downloadCount("cl_downloadCount", "bytes of a file downloaded", 0, 0);

// The array has 28 bytes because of the terminating null, which is not part of what the server's
// file must hold.
constexpr size_t MARKER_LENGTH = sizeof(CL_PAKSERVER_MARKER) - 1;
static_assert(MARKER_LENGTH == 27, "the marker is 27 bytes");
constexpr size_t MAX_LIST_CHARS = 1023;

// An empty hook falls back to the client's own function, except eventLoop, which is then skipped.
CL_DownloadHooks hooks;
CL_DownloadLimits limits = CL_DefaultDownloadLimits();

struct DownloadState {
    // Local path of the file (below "pkg/"), its ".tmp" and its list name.
    std::string localName;
    // Doubles as the sign that a download was requested: while it is empty, CL_ParseDownload
    // discards what the server sends.
    std::string tempName;
    std::string remoteName;
    bool downloadedSomething = false;

    // Block download.
    FS::File blockFile;
    // The one block number accepted next. At 0 the announced size may still be set.
    int expectedBlock = 0;
    int byteCount = 0;
    // Size announced with block 0; the blocks must add up to exactly this.
    int fileSize = 0;

    // Pairs still to be requested, as "@remote@local@remote@local". The pair in progress has
    // already been taken off.
    std::string downloadList;
    // Set by a redirect and cleared when the file is in place or a new game state arrives. While
    // it is set, further redirects are read and ignored.
    bool http = false;
    // Set once a redirect has failed. It stops the per-frame transfer steps until CL_InitDownloads
    // clears it.
    bool httpAborting = false;
    bool abortReported = false;
    // The URL while an HTTP download runs.
    std::string url;
    // Exact number of bytes the HTTP transfer has to deliver.
    int httpSize = 0;
    // Names that came through a redirect, each led by "@". The next CL_InitDownloads uses them to
    // find bad packages and then empties the list.
    std::string redirectedList;
    // Same form as redirectedList, but CL_InitDownloads does not empty it, so a redirect for a
    // package listed here is refused on later rounds too.
    std::string badChecksumList;
};
DownloadState dl;

bool curlInitialized = false;

void AddReliableCommand(Str::StringRef text) {
    if (hooks.addReliableCommand)
        hooks.addReliableCommand(text);
    else
        CL_AddReliableCommand(text);
}

void WritePacket() {
    if (hooks.writePacket)
        hooks.writePacket();
    else
        CL_WritePacketUnlessDemo();
}

void SetCvar(const char* name, const std::string& value) { Cvar::SetValue(name, value); }

// A name or version as a server may give it: a plain file-name word, never a
// path: letters, digits and "-+.~" (and "_" inside a legacy name), no
// leading dot, no "..".
bool IsPlainPakWord(const std::string& word, bool allowUnderscore) {
    // The test for ".." also refuses a harmless-looking "a..b". Since "/" and "@" are outside the
    // accepted characters, a word can neither leave its directory nor break the "@"-separated
    // download list.
    if (word.empty() || word[0] == '.' || word.find("..") != std::string::npos) return false;
    for (char c : word) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '+' || c == '.' || c == '~' || (allowUnderscore && c == '_');
        if (!ok) return false;
    }
    return true;
}

bool IsBasePak(const std::string& name) {
    // Compares the name alone, so every version of the base package is covered, whether it is the
    // built-in default or the one set in fs_basepak.
    return name == FS::DEFAULT_BASE_PAK || name == Cvar::GetValue("fs_basepak");
}

// The checksum package loading computes for a zip file in the home path:
// CRC-32 over the stored CRCs of its counted members. None when it is no
// zip archive.
Util::optional<uint32_t> HomePakChecksum(const std::string& path) {
    int fd = open(FS::Path::Build(FS::GetHomePath(), path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Util::optional<uint32_t>();
    std::error_code err;
    unzFile archive = FS::OpenZipArchive(fd, err);
    if (!archive) {
        // An archive without members does not open as a zip but is still a valid package. Its
        // checksum is 0, the value the loop below would start from.
        bool empty = FS::IsEmptyZipArchive(fd);
        close(fd);
        return empty ? Util::optional<uint32_t>(0u) : Util::optional<uint32_t>();
    }
    uint32_t checksum = 0;
    bool ok = true;
    // A zip stores the length of a member name in 16 bits, so 65536 bytes hold the longest name.
    std::vector<char> name(65536);
    for (int result = unzGoToFirstFile(archive); result != UNZ_END_OF_LIST_OF_FILE; result = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        if (result != UNZ_OK ||
            unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
            // A member that can't be read spoils the whole result: a checksum over only some of
            // the members would be meaningless.
            ok = false;
            break;
        }
        std::string member(name.data(), std::min<size_t>(info.size_filename, name.size()));
        // Directories and members with invalid paths are left out of the sum. The selection has to
        // stay the same as in package loading, or good downloads would be rejected.
        if (Str::IsSuffix("/", member) || !FS::Path::IsValid(member, false)) continue;
        uint32_t crc = static_cast<uint32_t>(info.crc);
        // Flipping the top bit gives a symbolic link a different value from a regular file with
        // the same content.
        if (FS::IsSymlinkMember(info)) crc ^= 0x80000000u;
        // Lowest byte first on every machine: 0x11223344 is fed in as 44 33 22 11.
        unsigned char bytes[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
        // Each step continues from the last result, so the order of the members in the archive
        // counts as well.
        checksum = static_cast<uint32_t>(crc32(checksum, bytes, 4));
    }
    unzClose(archive);
    close(fd);
    return ok ? Util::optional<uint32_t>(checksum) : Util::optional<uint32_t>();
}

// Whether the finished temporary file is the package the list named.
bool ChecksumMatches() {
    std::string name, version;
    Util::optional<uint32_t> expected;
    const std::string& remote = dl.remoteName;
    // A remote name that does not parse as a package name counts as a mismatch.
    if (!FS::ParsePakName(remote.data(), remote.data() + remote.size(), name, version, expected)) return false;
    // A legacy package carries no checksum to hold it to.
    if (version.empty() || !expected) return true;
    Util::optional<uint32_t> actual = HomePakChecksum(dl.tempName);
    // No checksum at all, as for a file that is no zip archive, is also a mismatch.
    return actual && *actual == *expected;
}

void RemoveTempFile() {
    if (dl.tempName.empty()) return;
    // The error is dropped because the file may not exist yet, for instance when the transfer
    // failed before it was opened.
    std::error_code ignored;
    FS::HomePath::DeleteFile(dl.tempName, ignored);
}

// Moves the finished file to its name; false (logged) when that fails.
bool MoveToLocalName() {
    std::error_code err;
    // The destination comes first and the source second.
    FS::HomePath::MoveFile(dl.localName, dl.tempName, err);
    if (!err) return true;
    Log::Notice("Failed to move '%s' to '%s': %s\n", dl.tempName, dl.localName, err.message());
    return false;
}

// Ends the request as far as CL_DownloadRequested and CL_ParseDownload are concerned. Call it
// after RemoveTempFile or MoveToLocalName, which still need the names.
void ClearNames() {
    dl.localName.clear();
    dl.tempName.clear();
    dl.remoteName.clear();
    SetCvar("cl_downloadName", "");
}

void NextOrComplete() {
    if (!dl.downloadList.empty())
        CL_NextDownload();
    else
        CL_DownloadsComplete();
}

// Ends a block download that went wrong and drops with the reason.
[[noreturn]] void FailBlockDownload(const std::string& reason) {
    // The order matters: the file is closed before it is deleted, the deletion needs tempName, and
    // "stopdl" must be queued before the throw leaves the function.
    std::error_code ignored;
    dl.blockFile.Close(ignored);
    RemoveTempFile();
    AddReliableCommand("stopdl");
    ClearNames();
    // The reason may be text sent by the server, so it is passed as an argument and not as the
    // format string.
    Sys::ThrowDropError("%s", reason);
}

// Reads what follows a block number without keeping it.
void SkipChunk(msg_t* msg, uint8_t* buffer, int bufferSize) {
    // The bytes have to be consumed even though nobody wants them, because the parser goes on with
    // whatever follows them in the same message.
    int length = MSG_ReadShort(msg);
    if (length < 0 || length > bufferSize)
        Sys::ThrowDropError("CL_ParseDownload: Invalid size %d for download chunk.", length);
    MSG_ReadData(msg, buffer, length);
}

// libcurl transfers.

class CurlDownload {
public:
    explicit CurlDownload(const std::string& url);
    virtual ~CurlDownload();
    // Not copyable: the object owns its two libcurl handles, and libcurl keeps a pointer to it for
    // the write callback.
    CurlDownload(const CurlDownload&) = delete;
    CurlDownload& operator=(const CurlDownload&) = delete;

    // New status for received bytes: 0 go on, 1 finished, 2 failed.
    virtual int OnData(const char* data, size_t size) = 0;

    // One transfer step; the status it leaves.
    int Step();
    // Starts as failed. The constructor sets 0 as its last act, so an object whose setup broke off
    // reports failure on the first Step without touching libcurl.
    int status = 2;

protected:
    // Asked when a transfer has ended normally with status 200 before OnData declared it finished.
    virtual bool Complete() const { return true; }

private:
    bool SetOptions(const std::string& url);
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
};

// libcurl passes an element size of 1, so count is the number of bytes. Returning anything but
// count makes libcurl stop the transfer. That is wanted for status 1 as well as 2: once OnData has
// what it needs, the rest is not fetched.
size_t CL_CurlWriteCallback(char* data, size_t, size_t count, void* userdata) {
    auto* download = static_cast<CurlDownload*>(userdata);
    download->status = download->OnData(data, count);
    return download->status == 0 ? count : ~static_cast<size_t>(0);
}

CurlDownload::CurlDownload(const std::string& url) {
    multi_ = curl_multi_init();
    if (!multi_) {
        pakDownloadLogger.Warn("curl_multi_init returned null");
        return;
    }
    easy_ = curl_easy_init();
    if (!easy_) {
        pakDownloadLogger.Warn("curl_easy_init returned null");
        return;
    }
    // Leaves status at 2; the destructor frees the handles that exist by now.
    if (!SetOptions(url)) return;
    CURLMcode code = curl_multi_add_handle(multi_, easy_);
    if (code != CURLM_OK) {
        pakDownloadLogger.Warn("curl_multi_add_handle error: %s", curl_multi_strerror(code));
        // The handle never joined the multi handle, so it is freed here and set to null to keep
        // the destructor from removing and freeing it again.
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
        return;
    }
    status = 0;
}

CurlDownload::~CurlDownload() {
    if (easy_) {
        // libcurl wants this order: take the easy handle out of the multi handle, free it, then
        // free the multi handle.
        CURLMcode code = curl_multi_remove_handle(multi_, easy_);
        if (code != CURLM_OK) pakDownloadLogger.Warn("curl_multi_remove_handle error: %s", curl_multi_strerror(code));
        curl_easy_cleanup(easy_);
    }
    if (multi_) {
        CURLMcode code = curl_multi_cleanup(multi_);
        if (code != CURLM_OK) pakDownloadLogger.Warn("curl_multi_cleanup error: %s", curl_multi_strerror(code));
    }
}

// Returns false at the first option that libcurl refuses. The strings built here may be local
// because libcurl copies string options.
bool CurlDownload::SetOptions(const std::string& url) {
    std::string agent = Str::Format("%s %s", "Korvessa/0.52.1", curl_version());
    std::string referer = Str::Format("%s%s", "kor://", Cvar::GetValue("cl_currentServerIP"));
    auto fail = [](const char* what) {
        pakDownloadLogger.Warn("%s", what);
        return false;
    };
    if (curl_easy_setopt(easy_, CURLOPT_USERAGENT, agent.c_str()) != CURLE_OK)
        return fail("Setting CURLOPT_USERAGENT failed");
    if (curl_easy_setopt(easy_, CURLOPT_REFERER, referer.c_str()) != CURLE_OK)
        return fail("Setting CURLOPT_REFERER failed");
    if (curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) != CURLE_OK) return fail("Setting CURLOPT_URL failed");
#if LIBCURL_VERSION_NUM >= 0x075500
    // Limits transfers to plain HTTP. Newer libcurl takes the protocols as a string, older
    // versions as the bit mask in the other branch. Following HTTP redirects is not switched on,
    // so a 302 answer ends as a failure in Step.
    if (curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http") != CURLE_OK)
        return fail("Setting CURLOPT_PROTOCOLS failed");
#else
    if (curl_easy_setopt(easy_, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP)) != CURLE_OK)
        return fail("Setting CURLOPT_PROTOCOLS failed");
#endif
    if (curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CL_CurlWriteCallback) != CURLE_OK)
        return fail("Setting CURLOPT_WRITEFUNCTION failed");
    // The callback gets this pointer back, so the object must stay at its address while the
    // transfer exists; the unique_ptr members of httpState see to that.
    if (curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) != CURLE_OK)
        return fail("Setting CURLOPT_WRITEDATA failed");
    // Responses of 400 and above become errors, so the text of an error page does not end up in
    // the package file.
    if (curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L) != CURLE_OK)
        return fail("Setting CURLOPT_FAILONERROR failed");
    // A server that never answers or trickles must not hold the client in
    // the downloading state for ever.
    if (curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds) != CURLE_OK)
        return fail("Setting CURLOPT_CONNECTTIMEOUT failed");
    if (curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes) != CURLE_OK)
        return fail("Setting CURLOPT_LOW_SPEED_LIMIT failed");
    if (curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds) != CURLE_OK)
        return fail("Setting CURLOPT_LOW_SPEED_TIME failed");
    // Time-outs must not arrive as signals in a program with threads.
    if (curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) != CURLE_OK) return fail("Setting CURLOPT_NOSIGNAL failed");
    return true;
}

int CurlDownload::Step() {
    // A finished or failed download keeps its result, however often it is stepped.
    if (status != 0) return status;
    int running = 0;
    // Does what can be done without waiting and calls CL_CurlWriteCallback for received data,
    // which may change status.
    CURLMcode code = curl_multi_perform(multi_, &running);
    if (code != CURLM_OK) {
        pakDownloadLogger.Warn("curl_multi_perform error: %s", curl_multi_strerror(code));
        return status = 2;
    }
    // A verdict from OnData comes before libcurl's own: stopping from the callback makes libcurl
    // report a write error, even when the marker check has just succeeded.
    if (status != 0) return status;
    if (running > 0) return status = 0;
    int left = 0;
    // No transfer is running any more, so the queue should hold the message that tells how this
    // one ended.
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        if (message->data.result != CURLE_OK) {
            pakDownloadLogger.Notice("Download request terminated with failure status '%s'",
                                     curl_easy_strerror(message->data.result));
            return status = 2;
        }
        long response = -1;
        if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response) != CURLE_OK) response = -1;
        // Any other code is a failure, including 204 or 302, which libcurl itself does not treat
        // as errors.
        if (response == 200) return status = Complete() ? 1 : 2;
        pakDownloadLogger.Notice("Download failed: returned HTTP %d", static_cast<int>(response));
        return status = 2;
    }
    pakDownloadLogger.Warn("Unexpected lack of CURLMSG_DONE");
    return status = 2;
}

// Compares a server's marker file with the expected text piece by piece, however the network
// splits it. If 10 bytes come first, 17 remain, and the next piece is compared from offset 27 - 17
// = 10.
class PakserverCheck : public CurlDownload {
public:
    explicit PakserverCheck(const std::string& url) : CurlDownload(url) {}
    int OnData(const char* data, size_t size) override {
        // Bytes beyond the marker are not looked at, so a longer file that begins with it passes.
        size_t k = std::min(size, remaining_);
        if (std::memcmp(data, CL_PAKSERVER_MARKER + (MARKER_LENGTH - remaining_), k) != 0) return 2;
        remaining_ -= k;
        // Status 1 makes the write callback end the transfer early.
        return remaining_ == 0 ? 1 : 0;
    }

protected:
    // A marker file that ends early fails like a wrong one.
    bool Complete() const override { return remaining_ == 0; }

private:
    size_t remaining_ = MARKER_LENGTH;
};

// Writes the received bytes to a file it owns and enforces the announced size as they arrive. It
// does not report success by itself: DL_DownloadLoop compares Written with the announced size
// after the transfer has ended.
class FileDownload : public CurlDownload {
public:
    FileDownload(const std::string& url, FS::File file, int64_t expected)
        : CurlDownload(url), file_(std::move(file)), expected_(expected) {}
    int OnData(const char* data, size_t size) override {
        // Checked before writing, so an oversized piece does not reach the disk. With 1000 bytes
        // announced and 900 written, a piece of 200 gives 1100 and fails. The sum is 64-bit
        // because expected sizes go up to the largest 32-bit value.
        if (written_ + static_cast<int64_t>(size) > std::min(expected_, limits.maxBytes)) {
            pakDownloadLogger.Notice("Download is larger than the announced %s bytes", std::to_string(expected_));
            return 2;
        }
        std::error_code err;
        file_.Write(data, size, err);
        if (err) {
            pakDownloadLogger.Notice("Error writing to download file: %s", err.message());
            return 2;
        }
        // Counted after the write has succeeded, so a failed piece is not included.
        written_ += static_cast<int64_t>(size);
        // Adds to the counter that CL_NextDownload set to 0, which the progress display reads.
        downloadCount.Set(downloadCount.Get() + static_cast<int>(size));
        return 0;
    }
    int64_t Written() const { return written_; }
    // Closes the file; false when closing reports an error.
    bool Close() {
        // Written data may still be buffered, so an error such as a full disk can show up as late
        // as here.
        std::error_code err;
        file_.Close(err);
        if (!err) return true;
        pakDownloadLogger.Notice("Error writing to download file: %s", err.message());
        return false;
    }

private:
    FS::File file_;
    int64_t expected_;
    int64_t written_ = 0;
};

// The process-wide HTTP state.
struct HttpState {
    // At most one of check and file exists: the marker check runs first and is destroyed before
    // the file transfer is created.
    std::unique_ptr<PakserverCheck> check;
    std::unique_ptr<FileDownload> file;
    // Kept from the redirect until the marker check has passed and DL_BeginDownload needs it.
    std::string url;
    // The ".tmp" path relative to the home path.
    std::string destination;
};
HttpState httpState;

// CONTINUE means to call again in the next frame; after DONE or FAILED the transfer is over.
enum class LoopResult { CONTINUE, DONE, FAILED };

// Second stage of an HTTP download, entered after the marker check. The file is opened before the
// request is made, so a path that can't be written costs no transfer. If libcurl's setup fails
// inside FileDownload, that shows in the following Step.
LoopResult DL_BeginDownload() {
    httpState.check.reset();
    std::error_code err;
    FS::File file = FS::HomePath::OpenWrite(httpState.destination, err);
    if (err) {
        pakDownloadLogger.Notice("DL_BeginDownload unable to open '%s' for writing: %s", httpState.destination,
                                 err.message());
        DL_StopDownload();
        return LoopResult::FAILED;
    }
    pakDownloadLogger.Debug("Starting HTTP download of %s", httpState.url);
    httpState.file = std::make_unique<FileDownload>(httpState.url, std::move(file), dl.httpSize);
    return LoopResult::CONTINUE;
}

// Advances the HTTP download by one step without blocking: first the marker check, then, in the
// same call in which that passes, the package itself. A failure leaves httpState empty and the
// file closed, so the caller can delete the temporary file.
LoopResult DL_DownloadLoop() {
    if (httpState.check) {
        int status = httpState.check->Step();
        if (status == 0) return LoopResult::CONTINUE;
        if (status == 2) {
            DL_StopDownload();
            pakDownloadLogger.Notice("Download server failed PAKSERVER check");
            return LoopResult::FAILED;
        }
        LoopResult begun = DL_BeginDownload();
        if (begun != LoopResult::CONTINUE) return begun;
    }
    if (!httpState.file) {
        pakDownloadLogger.Warn("DL_DownloadLoop: unexpected call with no active request");
        return LoopResult::DONE;
    }
    int status = httpState.file->Step();
    if (status == 0) return LoopResult::CONTINUE;
    bool ok = status == 1;
    // A connection that ends early can look like success when the server gave no length, so the
    // byte count decides.
    if (ok && httpState.file->Written() != dl.httpSize) {
        pakDownloadLogger.Notice("Download ended after %s of the announced %d bytes",
                                 std::to_string(httpState.file->Written()), dl.httpSize);
        ok = false;
    }
    // Closed after failures too, and before DL_StopDownload destroys the object, so that an error
    // on closing still turns success into failure.
    if (!httpState.file->Close()) ok = false;
    DL_StopDownload();
    return ok ? LoopResult::DONE : LoopResult::FAILED;
}

// Gives up on the redirect: the server sends the game state again.
void AbortHttp(const char* answer) {
    // The answer is queued and the flag set, but dl.http stays true: the client remains in the
    // downloading state without stepping a transfer until CL_InitDownloads runs again.
    AddReliableCommand(answer);
    dl.httpAborting = true;
}

void ParseRedirect(msg_t* msg) {
    // A redirect is already being handled. The three fields are still read so that the parser
    // stays in step with the message.
    if (dl.http) {
        MSG_ReadString(msg);
        MSG_ReadLong(msg);
        MSG_ReadLong(msg);
        return;
    }
    std::string url = MSG_ReadString(msg);
    int size = MSG_ReadLong(msg);
    int prefix = MSG_ReadLong(msg);
    Log::Debug("Server sent us a new WWW DL '%s', size %i, prefix len %i", url, size, prefix);
    SetCvar("cl_downloadSize", std::to_string(size));
    dl.http = true;
    dl.url = url;
    // The acknowledgement goes out before the checks, so a refusal reaches the server as "wwwdl
    // ack" followed by "wwwdl fail".
    AddReliableCommand("wwwdl ack");
    cls.state = CA_DOWNLOADING;

    // This package came through a redirect before and had the wrong checksum.
    if (dl.badChecksumList.find("@" + dl.remoteName) != std::string::npos) {
        Log::Notice("refusing redirect to %s by server (bad checksum)\n", url);
        AbortHttp("wwwdl fail");
        return;
    }
    DL_StopDownload();
    auto failure = [&url] {
        AbortHttp("wwwdl fail");
        Log::Notice("Failed to initialize download for '%s'\n", url);
    };
    // libcurl is set up at the first redirect and stays so until DL_Shutdown.
    if (!curlInitialized) {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            pakDownloadLogger.Warn("Error initializing libcurl");
            return failure();
        }
        pakDownloadLogger.Debug("Client download subsystem initialized");
        curlInitialized = true;
    }
    // The prefix is the length of the URL's base part including its final slash. For a base of 13
    // characters url[12] must be "/", and the URL needs at least 15 characters, two of them for
    // the file. Testing prefix <= 1 first keeps a negative value out of the unsigned arithmetic.
    if (prefix <= 1 || static_cast<size_t>(prefix) + 1 >= url.size() || url[static_cast<size_t>(prefix) - 1] != '/') {
        pakDownloadLogger.Notice("Bad download base path specification");
        return failure();
    }
    if (size < 0 || size > limits.maxBytes) {
        pakDownloadLogger.Notice("Refusing a download of %d bytes", size);
        return failure();
    }
    dl.httpSize = size;
    std::string base = url.substr(0, static_cast<size_t>(prefix));
    pakDownloadLogger.Debug("Checking for PAKSERVER file in %s", base);
    // The base ends in a slash, so the marker is looked for directly below it. The package is not
    // requested until this check has passed.
    httpState.check = std::make_unique<PakserverCheck>(base + "PAKSERVER");
    httpState.url = url;
    httpState.destination = dl.tempName;
    // Replaces the package name in the progress display with the URL.
    SetCvar("cl_downloadName", url);
}

// Packages whose checksum did not match after the downloads: those that came
// through a redirect and still do not load are deleted and remembered.
void DeleteBadRedirectedPaks(const std::vector<FS::MissingPak>& missing) {
    for (const FS::MissingPak& pak : missing) {
        // Without a package of this name and version there is nothing to delete; it is simply
        // still to be downloaded.
        if (!FS::FindPakByVersion(pak.name, pak.version)) continue;
        std::string full = FS::MakePakName(pak.name, pak.version, pak.checksum);
        // The extra "@" closes the last entry, so whole names are compared: "@ab@" contains "@ab@"
        // but not "@a@".
        if ((dl.redirectedList + "@").find("@" + full + "@") == std::string::npos) continue;
        Log::Warn("file %s obtained through download redirect has wrong checksum\n\tthis likely means the server "
                  "configuration is broken",
                  full);
        if (dl.badChecksumList.size() + 1 + full.size() > MAX_LIST_CHARS) {
            Log::Warn("badChecksumList overflowed (%s)", dl.badChecksumList);
            continue;
        }
        // Noted before the deletion, so a later redirect for it is refused even if deleting fails
        // and drops the connection.
        dl.badChecksumList += "@" + full;
        Log::Debug("bad checksums: %s", dl.badChecksumList);
        std::string path = "pkg/" + FS::MakePakName(pak.name, pak.version);
        std::error_code err;
        FS::HomePath::DeleteFile(path, err);
        if (err) Sys::ThrowDropError("FS_DeletePaksWithBadChecksum: couldn't delete %s: %s", path, err.message());
    }
}

} // namespace

void CL_SetDownloadHooks(CL_DownloadHooks newHooks) { hooks = std::move(newHooks); }

CL_DownloadLimits CL_DefaultDownloadLimits() {
    // The cap is the largest size a server announces; 100 bytes a second for
    // 30 seconds is a transfer that has stopped.
    return {std::numeric_limits<int32_t>::max(), 30, 100, 30};
}

void CL_SetDownloadLimits(const CL_DownloadLimits& newLimits) { limits = newLimits; }

void CL_InitDownloads(const std::vector<FS::MissingPak>& missing) {
    // A new game state ends an aborted redirect. Without this, CL_WWWDownload would stay idle and
    // ParseRedirect would ignore the next redirect.
    dl.http = dl.httpAborting = false;
    CL_ClearDownloadInfo();
    bool allowed = Cvar_IntegerValue("cl_allowDownload") != 0;
    // Needs the redirected names of the previous round, so it has to come before the list is
    // cleared.
    if (allowed) DeleteBadRedirectedPaks(missing);
    dl.redirectedList.clear();
    if (!allowed || missing.empty()) {
        // CL_ClearDownloadInfo has reset downloadedSomething, so this goes on to loading the map
        // and not to another reload.
        CL_DownloadsComplete();
        return;
    }
    std::string list;
    for (const FS::MissingPak& pak : missing) {
        bool legacy = pak.version.empty();
        // One bad name refuses everything, as the list is not stored and no request is sent until
        // all packages have passed.
        if (!IsPlainPakWord(pak.name, legacy) || (!legacy && !IsPlainPakWord(pak.version, false)))
            Sys::ThrowDropError("Refusing to download '%s' '%s': not a plain package name", pak.name, pak.version);
        if (IsBasePak(pak.name))
            Sys::ThrowDropError("Refusing to download the base package '%s' from the server", pak.name);
        // The server is asked for the name with the checksum, while the local file normally goes
        // without it.
        std::string full = legacy ? FS::MakePakName(pak.name, "") : FS::MakePakName(pak.name, pak.version, pak.checksum);
        std::string local = "pkg/" + FS::MakePakName(pak.name, pak.version);
        // A file with the plain name is already there but is not the wanted package. It is kept,
        // and the new one gets the name with the checksum.
        if (FS::HomePath::FileExists(local)) local = "pkg/" + full;
        list += "@" + full + "@" + local;
    }
    pakDownloadLogger.Debug("Need paks: '%s'", list);
    dl.downloadList = list;
    cls.state = CA_DOWNLOADING;
    CL_NextDownload();
}

// Takes the first pair off the list, resets the per-file state and sends the request. The data
// comes later through CL_ParseDownload. A list without a complete pair ends the downloads.
void CL_NextDownload() {
    Log::Debug("CL_NextDownload downloadList is '%s'", dl.downloadList);
    std::string list = dl.downloadList;
    size_t start = !list.empty() && list[0] == '@' ? 1 : 0;
    // For "@r1@l1@r2@l2" start is 1 and split 3, giving "r1"; end is 6, giving "l1", and the rest
    // is "@r2@l2". The rest keeps its leading "@", which start skips next time.
    size_t split = list.find('@', start);
    if (split == std::string::npos) {
        CL_DownloadsComplete();
        return;
    }
    std::string remote = list.substr(start, split - start);
    size_t end = list.find('@', split + 1);
    std::string local = list.substr(split + 1, end == std::string::npos ? std::string::npos : end - split - 1);
    std::string rest = end == std::string::npos ? "" : list.substr(end);

    // Whatever filled the list, only a package file below "pkg/" is written.
    std::string name, version;
    Util::optional<uint32_t> checksum;
    // The ".tmp" path is tested as well because that is the one written first. Parsing starts
    // after the 4 characters of "pkg/", and another slash beyond them is refused, so files land
    // directly in that directory.
    if (!Str::IsPrefix("pkg/", local) || !FS::Path::IsValid(local, false) || !FS::Path::IsValid(local + ".tmp", false) ||
        !FS::ParsePakName(local.data() + 4, local.data() + local.size(), name, version, checksum) ||
        local.find('/', 4) != std::string::npos)
        Sys::ThrowDropError("Refusing to download '%s' to '%s'", remote, local);

    Log::Debug("Requesting the download of '%s', with remote name '%s'", local, remote);
    dl.localName = local;
    dl.tempName = local + ".tmp";
    dl.remoteName = remote;
    SetCvar("cl_downloadName", remote);
    SetCvar("cl_downloadSize", "0");
    downloadCount.Set(0);
    SetCvar("cl_downloadTime", std::to_string(cls.realtime));
    dl.expectedBlock = 0;
    dl.byteCount = 0;
    dl.fileSize = 0;
    // Quoted so that the name reaches the server as one argument.
    AddReliableCommand(Str::Format("download %s", Cmd_QuoteString(remote.c_str())));
    // Set with the request, not on success, so the packages are reloaded at the end even if this
    // file could not be created.
    dl.downloadedSomething = true;
    dl.downloadList = rest;
}

// Reads one download message. It starts with a block number: -1 is a redirect with a URL, size and
// prefix length; 0 is followed by the file size, or by an error text if that is negative. Blocks
// then carry a length and that many bytes, and a block of length 0 ends the file. Each accepted
// block is acknowledged with "nextdl".
void CL_ParseDownload(msg_t* msg) {
    static uint8_t chunk[MAX_MSGLEN];
    // Can happen when messages were still under way as the download ended. The contents are read
    // in the same layout as below and thrown away.
    if (dl.tempName.empty()) {
        Log::Notice("Server sending download, but no download was requested\n");
        int block = MSG_ReadShort(msg);
        if (block == -1) {
            MSG_ReadString(msg);
            MSG_ReadLong(msg);
            MSG_ReadLong(msg);
        } else if (block == 0 && MSG_ReadLong(msg) < 0) {
            MSG_ReadString(msg);
        } else {
            // For block 0 the condition above has already read the size, so the length comes next
            // in either case.
            SkipChunk(msg, chunk, sizeof(chunk));
        }
        AddReliableCommand("stopdl");
        return;
    }
    int block = MSG_ReadShort(msg);
    if (block == -1) {
        ParseRedirect(msg);
        return;
    }
    if (block == 0) {
        int size = MSG_ReadLong(msg);
        Log::Debug("Starting new direct download of size %i for '%s'", size, dl.tempName);
        SetCvar("cl_downloadSize", std::to_string(size));
        if (size < 0) {
            // A negative size means that the server refuses the file and says why.
            std::string text = MSG_ReadString(msg);
            FailBlockDownload(text);
        }
        if (size > limits.maxBytes)
            FailBlockDownload(Str::Format("Refusing to download %s: %d bytes is above the limit", dl.remoteName, size));
        // A repeated block 0 does not change the size once the first one has been accepted.
        if (dl.expectedBlock == 0) dl.fileSize = size;
    }
    int length = MSG_ReadShort(msg);
    // Tested before reading, because length decides how much is copied into chunk.
    if (length < 0 || length > static_cast<int>(sizeof(chunk)))
        FailBlockDownload(Str::Format("CL_ParseDownload: Invalid size %d for download chunk.", length));
    Log::Debug("Received block of size %i", length);
    MSG_ReadData(msg, chunk, length);
    // Reading beyond the message leaves chunk without valid data, so this comes before anything is
    // written to the file.
    if (msg->readOffset > msg->length) FailBlockDownload("CL_ParseServerMessage: read past end of server message");

    // A repeated or early block is dropped without an acknowledgement, after its bytes have been
    // read. Writing it would put data at the wrong place, as the file is written strictly in
    // order.
    if (block != dl.expectedBlock) {
        Log::Debug("CL_ParseDownload: Expected block %i, got %i", dl.expectedBlock, block);
        return;
    }
    // Opened at the first accepted block, so an empty file, whose only block has length 0, is
    // created too.
    if (!dl.blockFile) {
        std::error_code err;
        dl.blockFile = FS::HomePath::OpenWrite(dl.tempName, err);
        if (err) {
            Log::Notice("Could not create %s\n", dl.tempName);
            AddReliableCommand("stopdl");
            NextOrComplete();
            return;
        }
    }
    if (length > 0) {
        // The sum is 64-bit so that it can't overflow near the largest size. With 1000 bytes
        // announced and 900 received, a block of 200 is refused.
        if (static_cast<int64_t>(dl.byteCount) + length > dl.fileSize)
            FailBlockDownload(
                Str::Format("The server sent more than the announced %d bytes of %s", dl.fileSize, dl.remoteName));
        std::error_code err;
        dl.blockFile.Write(chunk, static_cast<size_t>(length), err);
        if (err) FailBlockDownload(Str::Format("Could not write %s: %s", dl.tempName, err.message()));
    }
    AddReliableCommand(Str::Format("nextdl %d", block));
    dl.byteCount += length;
    dl.expectedBlock++;
    downloadCount.Set(dl.byteCount);
    if (length != 0) return;

    Log::Debug("Received EOF, closing '%s'", dl.tempName);
    std::error_code err;
    // Closed before the checksum test, which opens the file again by name and must find all of it
    // on disk.
    dl.blockFile.Close(err);
    if (err) FailBlockDownload(Str::Format("Could not write %s: %s", dl.tempName, err.message()));
    if (dl.byteCount != dl.fileSize)
        FailBlockDownload(
            Str::Format("Download of %s ended after %d of %d bytes", dl.remoteName, dl.byteCount, dl.fileSize));
    // Tested under the temporary name, so a package with a wrong checksum does not get its final
    // one.
    if (!ChecksumMatches()) FailBlockDownload(Str::Format("Downloaded package %s has the wrong checksum", dl.remoteName));
    if (!MoveToLocalName())
        FailBlockDownload(Str::Format("Could not move the download of %s to %s", dl.remoteName, dl.localName));
    // Comes before NextOrComplete, which may set the names of the next file.
    ClearNames();
    // Sends what is queued, including the last "nextdl", before NextOrComplete possibly spends a
    // long time reloading packages.
    WritePacket();
    WritePacket();
    NextOrComplete();
}

void CL_DownloadFrame() {
    // Block downloads need no step here, as they advance with the server's messages.
    if (cls.state == CA_DOWNLOADING && dl.http) CL_WWWDownload();
}

// Runs one step of the redirected download and, when it has ended, does the same checks and move
// as a block download. Failures do not drop the connection: the temporary file is removed and the
// server is told through AbortHttp.
void CL_WWWDownload() {
    if (dl.httpAborting) {
        if (!dl.abortReported) {
            Log::Debug("CL_WWWDownload: WWWDlAborting");
            dl.abortReported = true;
        }
        return;
    }
    if (dl.abortReported) {
        Log::Debug("CL_WWWDownload: WWWDlAborting done");
        dl.abortReported = false;
    }
    LoopResult result = DL_DownloadLoop();
    if (result == LoopResult::CONTINUE) return;
    if (result == LoopResult::FAILED) {
        Log::Notice("Download failure while getting '%s'\n", dl.url);
        RemoveTempFile();
        AbortHttp("wwwdl fail");
        return;
    }
    Log::Debug("Finished WWW download of '%s', moving it to '%s'", dl.tempName, dl.localName);
    if (!ChecksumMatches()) {
        Log::Notice("Downloaded package %s has the wrong checksum\n", dl.remoteName);
        RemoveTempFile();
        // Tells the server that the file arrived but was the wrong one, unlike the plain "fail"
        // for a transfer that broke.
        AbortHttp("wwwdl chkfail");
        return;
    }
    if (!MoveToLocalName()) {
        Log::Notice("Download failure while getting '%s'\n", dl.url);
        RemoveTempFile();
        AbortHttp("wwwdl fail");
        return;
    }
    // Copied because ClearNames empties the original, and the list below still needs it.
    std::string remote = dl.remoteName;
    ClearNames();
    AddReliableCommand("wwwdl done");
    // If the name no longer fits, the package stays, but DeleteBadRedirectedPaks will not
    // recognise it as redirected.
    if (dl.redirectedList.size() + remote.size() + 1 <= MAX_LIST_CHARS)
        dl.redirectedList += "@" + remote;
    else
        Log::Warn("redirectedList overflow (%s)\n", dl.redirectedList);
    // Must be cleared before the next request, or ParseRedirect would ignore the redirect for the
    // next file.
    dl.http = false;
    NextOrComplete();
}

// Works in two rounds. After a download it reloads the packages, sends "donedl" and returns
// without changing the connection state. When it is called again with nothing downloaded, it
// switches to loading and loads the map.
void CL_DownloadsComplete() {
    if (dl.downloadedSomething) {
        dl.downloadedSomething = false;
        Log::Debug("Downloaded something, reload the paks");
        std::string paks = Cvar_StringValue("sv_paks");
        Log::Debug(" The paks to load are '%s'", paks);
        FS::UnloadAllPaks();
        FS_LoadServerPaks(paks, cls.demoPlaying);
        AddReliableCommand("donedl");
        CL_ClearDownloadInfo();
        return;
    }
    cls.state = CA_LOADING;
    // The connection leaves the event loop unset: this runs inside a packet's
    // parse, and a nested packet would overwrite the message being read.
    if (hooks.eventLoop) hooks.eventLoop();
    // The event loop may have changed the state, for example by a disconnect, and then the map
    // must not be loaded.
    if (cls.state != CA_LOADING) return;
    if (hooks.loadMap) hooks.loadMap();
    else CL_LoadMap();
}

void CL_ClearDownloadInfo() {
    Log::Debug("Clearing the download info");
    dl.downloadedSomething = false;
    // A file left half-written is of no use to anyone.
    bool unfinished = dl.blockFile || httpState.check || httpState.file;
    // Whether a file was unfinished had to be noted above, since closing and stopping destroy the
    // evidence.
    std::error_code ignored;
    dl.blockFile.Close(ignored);
    DL_StopDownload();
    // Needs tempName, so it runs before the names are cleared, and after both writers have let go
    // of the file.
    if (unfinished) RemoveTempFile();
    dl.localName.clear();
    dl.tempName.clear();
    dl.remoteName.clear();
}

// Destroying the two objects frees their libcurl handles and the open file. The temporary file
// stays on disk for the caller to delete. May be called with nothing running.
void DL_StopDownload() {
    httpState.check.reset();
    httpState.file.reset();
    httpState.url.clear();
    httpState.destination.clear();
}

void DL_Shutdown() {
    if (!curlInitialized) return;
    // Transfers must be gone before libcurl's global cleanup, because their destructors still call
    // into it.
    DL_StopDownload();
    curl_global_cleanup();
    // Lets a later redirect initialise libcurl again.
    curlInitialized = false;
}

bool CL_DownloadRequested() { return !dl.tempName.empty(); }

bool CL_HttpDownloadActive() { return dl.http; }

const std::string& CL_DownloadList() { return dl.downloadList; }

// Collects the figures from the cvars and the byte counter, which both kinds of download keep up
// to date.
CL_DownloadProgress CL_GetDownloadProgress() {
    CL_DownloadProgress progress;
    progress.name = Cvar::GetValue("cl_downloadName");
    Str::ParseInt(progress.size, Cvar::GetValue("cl_downloadSize"));
    progress.count = downloadCount.Get();
    progress.startTime = std::strtoll(Cvar::GetValue("cl_downloadTime").c_str(), nullptr, 10);
    return progress;
}

std::string CL_DownloadProgressText() {
    CL_DownloadProgress progress = CL_GetDownloadProgress();
    if (progress.name.empty()) return "";
    // The size is 0 until the server announces it, hence the guard against dividing by zero. The
    // product is 64-bit because 30,000,000 bytes times 100 would already overflow an int. 500 of
    // 2000 bytes give 25.
    int percent = progress.size > 0 ? static_cast<int>(int64_t(progress.count) * 100 / progress.size) : 0;
    return Str::Format("Downloading %s: %d/%d bytes (%d%%)", progress.name, progress.count, progress.size, percent);
}
