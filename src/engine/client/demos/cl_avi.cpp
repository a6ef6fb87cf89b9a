// The AVI writer and the "demo_video" and "demo_video_stop" commands.
#include "engine/client/demos/cl_avi.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "engine/client/demos/cl_demo.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/client/shared/ClientFileNames.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/LegacyFile.h"

namespace {

// Writes one AVI file at a time. Opening puts down a 224-byte header with counts still at zero,
// frames are appended behind it while a 16-byte entry for each goes to a side file, and closing
// copies that index to the end and writes the header again with the final numbers. Header and
// index bytes are built in the shared scratch buffer work, so a builder sets workIndex back first
// and its bytes must be written out before the next one starts. The public functions take
// captureLock before they touch the capture; those ending in Locked expect it held.
constexpr int HEADER_SIZE = 224;
// Start of the LIST chunk that holds the frames: 12 bytes of RIFF header, 76 for the hdrl start
// with avih, and 124 for the stream list. CloseLocked patches by this offset, so a field added to
// BuildVideoHeader must move both it and HEADER_SIZE, which lies 12 bytes further on.
constexpr int MOVI_OFFSET = 212;
constexpr int WORK_SIZE = 2048;
constexpr int MAX_CHUNKS = 16;

// OpenLocked resets this by assigning a fresh Capture, so a new field needs its start value as an
// initializer here. fileSize and moviSize are counted by hand as bytes go out and must grow with
// each write that extends the file.
struct Capture {
    bool active = false;
    fileHandle_t file = 0;
    std::string fileName;
    int32_t fileSize = 0;
    int32_t moviOffset = 0;
    int32_t moviSize = 0;
    fileHandle_t indexFile = 0;
    int32_t indexCount = 0;
    int32_t frameRate = 0;
    int32_t framePeriod = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameCount = 0;
    int32_t largestFrame = 0;
    bool motionJpeg = false;
    int32_t chunkStack[MAX_CHUNKS] = {};
    int chunkCount = 0;
    std::vector<uint8_t> captureBuffer;
    std::vector<uint8_t> encodeBuffer;
};

// One lock for the whole capture: the renderer's thread writes frames while
// the main thread may open or close.
std::recursive_mutex captureLock;
Capture capture;
int64_t fileLimit = Video::DEFAULT_FILE_LIMIT;

uint8_t work[WORK_SIZE];
int workIndex = 0;

// Stores the low byte first whatever the machine's own order, so 224 becomes E0 00 00 00.
void Put4(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) work[workIndex++] = static_cast<uint8_t>(u >> (8 * i));
}
void Put2(int v) {
    work[workIndex++] = static_cast<uint8_t>(v);
    work[workIndex++] = static_cast<uint8_t>(v >> 8);
}
void PutCode(const char* code) {
    std::memcpy(work + workIndex, code, 4);
    workIndex += 4;
}
void PutZero(int n) {
    std::memset(work + workIndex, 0, n);
    workIndex += n;
}
void SetAt(int offset, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) work[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

// Remembers where the chunk begins and writes a zero size, which EndChunk fills in once the
// content's length is known. Calls nest like brackets: the last chunk started is the first one
// ended.
void StartChunk(const char* code) {
    if (capture.chunkCount >= MAX_CHUNKS) Sys::ThrowDropError("ERROR: Top of chunkstack breached");
    capture.chunkStack[capture.chunkCount++] = workIndex;
    PutCode(code);
    Put4(0);
}

void EndChunk() {
    if (capture.chunkCount <= 0) Sys::ThrowDropError("ERROR: Bottom of chunkstack breached");
    int end = workIndex;
    int start = capture.chunkStack[--capture.chunkCount];
    // RIFF chunks start at even offsets, so odd content gets a pad byte. The end was taken before
    // it, because the stored size must leave the pad out.
    if (workIndex & 1) work[workIndex++] = 0;
    // The size excludes the chunk's own 8-byte code and size: avih starts at 24 and ends at 88,
    // which gives 56.
    SetAt(start + 4, end - start - 8);
}

// Runs at open, with frame counts and sizes still zero, and again at close with the real ones.
// Both runs must give the same length, since the second overwrites the first in place.
void BuildVideoHeader() {
    workIndex = 0;
    capture.chunkCount = 0;
    const char* codec = capture.motionJpeg ? "MJPG" : "\0\0\0\0";
    PutCode("RIFF");
    Put4(capture.fileSize - 8);
    PutCode("AVI ");
    StartChunk("LIST");
    PutCode("hdrl");
    StartChunk("avih");
    Put4(capture.framePeriod);
    Put4(capture.largestFrame * capture.frameRate);
    Put4(0);
    Put4(0x110);
    Put4(capture.frameCount);
    Put4(0);
    Put4(1);
    Put4(capture.largestFrame);
    Put4(capture.width);
    Put4(capture.height);
    PutZero(16);
    EndChunk();
    StartChunk("LIST");
    PutCode("strl");
    StartChunk("strh");
    PutCode("vids");
    PutCode(codec);
    Put4(0);
    Put2(0);
    Put2(0);
    Put4(0);
    Put4(1);
    Put4(capture.frameRate);
    Put4(0);
    Put4(capture.frameCount);
    Put4(capture.largestFrame);
    Put4(-1);
    Put4(0);
    Put2(0);
    Put2(0);
    Put2(capture.width);
    Put2(capture.height);
    EndChunk();
    StartChunk("strf");
    Put4(40);
    Put4(capture.width);
    Put4(capture.height);
    Put2(1);
    Put2(24);
    PutCode(codec);
    Put4(capture.motionJpeg ? capture.width * capture.height : capture.width * capture.height * 3);
    PutZero(16);
    EndChunk();
    EndChunk();
    EndChunk();
    // No EndChunk follows for this list, as its content is the frames still to come. Its size
    // stays zero here and CloseLocked sets it from moviSize.
    capture.moviOffset = workIndex;
    StartChunk("LIST");
    PutCode("movi");
}

void WriteOrDrop(const void* data, int length, fileHandle_t file) {
    if (length > 0 && FS_Write(data, length, file) < length) Sys::ThrowDropError("Failed to write avi file");
}

bool OpenLocked(const std::string& name) {
    if (capture.active) return false;
    // Clears what an earlier capture left behind, such as its frame counts and index count. This
    // happens before the checks below, so a failed open also leaves an empty capture.
    capture = Capture{};
    int rate = Cvar_IntegerValue("cl_aviFrameRate");
    if (rate < 1) {
        Log::Warn("cl_aviFrameRate must be ≥ 1");
        return false;
    }
    capture.file = FS_FOpenFileWrite(name.c_str());
    if (!capture.file) return false;
    capture.indexFile = FS_FOpenFileWrite(Str::Format("%s.index.dat", name).c_str());
    if (!capture.indexFile) {
        FS_FCloseFile(capture.file);
        capture.file = 0;
        return false;
    }
    capture.fileName = name.substr(0, 63);
    capture.width = cl_glconfig.windowWidth;
    capture.height = cl_glconfig.windowHeight;
    capture.frameRate = rate;
    // Microseconds per frame: a rate of 30 gives 33333. The check above keeps zero out of this
    // division.
    capture.framePeriod = static_cast<int32_t>(1000000.0f / static_cast<float>(rate));
    capture.motionJpeg = Cvar_IntegerValue("cl_aviMotionJpeg") != 0;
    // A negative size would turn into a huge size_t and a hopeless allocation, so it counts as
    // zero.
    size_t w = static_cast<size_t>(std::max(capture.width, 0));
    size_t h = static_cast<size_t>(std::max(capture.height, 0));
    // Leaves 15 spare bytes per row and 15 more for the whole: 640 x 480 gives 480 * 1935 + 15 =
    // 928815.
    capture.captureBuffer.assign(h * (w * 3 + 15) + 15, 0);
    // Rows are rounded up to a multiple of 4 bytes: a width of 641 needs 1923 and gets 1924.
    capture.encodeBuffer.assign(h * ((w * 3 + 3) & ~size_t(3)), 0);

    if (Cvar_IntegerValue("s_initsound") != 0 && Str::IsIEqual(Cvar_StringValue("s_backend"), "OpenAL"))
        Log::Warn("Audio capture is not supported with OpenAL. Set s_useOpenAL to 0 for audio capture");

    BuildVideoHeader();
    WriteOrDrop(work, HEADER_SIZE, capture.file);
    capture.fileSize = HEADER_SIZE;
    workIndex = 0;
    // The side file begins with the idx1 code and a zero size, 8 bytes in all, so it can later be
    // appended as a finished chunk.
    StartChunk("idx1");
    WriteOrDrop(work, workIndex, capture.indexFile);
    // The list's size counts its own "movi" code, hence 4 before the first frame.
    capture.moviSize = 4;
    capture.active = true;
    return true;
}

bool CloseLocked() {
    if (!capture.active) return false;
    // Cleared before any write, so if one of them throws, a later close returns false instead of
    // working on the same files again.
    capture.active = false;
    int32_t indexSize = 16 * capture.indexCount;
    // Skips the idx1 code to fill in the size that was zero at open: 16 bytes an entry, so 100
    // frames give 1600.
    FS_Seek(capture.indexFile, 4, FS_SEEK_SET);
    WriteOrDrop(&indexSize, 4, capture.indexFile);
    FS_FCloseFile(capture.indexFile);
    capture.indexFile = 0;

    std::string indexName = Str::Format("%s.index.dat", capture.fileName);
    fileHandle_t index = 0;
    int length = FS_FOpenFileRead(indexName.c_str(), &index);
    if (length < 1) {
        if (index) FS_FCloseFile(index);
        FS_FCloseFile(capture.file);
        capture.file = 0;
        return false;
    }
    // The scratch buffer serves as copy buffer here. fileSize grows along, because the RIFF size
    // in the header must cover the index.
    for (int left = length; left > 0;) {
        int block = std::min(left, WORK_SIZE);
        int got = FS_Read(work, block, index);
        if (got <= 0) break;
        WriteOrDrop(work, got, capture.file);
        capture.fileSize += got;
        left -= got;
    }
    FS_FCloseFile(index);
    std::error_code err;
    FS::HomePath::DeleteFile(indexName, err);
    if (err) Log::Notice("Failed to delete file '%s': %s\n", indexName, err.message());

    FS_Seek(capture.file, 0, FS_SEEK_SET);
    BuildVideoHeader();
    SetAt(4, capture.fileSize - 8);
    SetAt(MOVI_OFFSET + 4, capture.moviSize);
    // Stops after the list's size at offset 220: the "movi" code behind it is already in the file
    // and does not change.
    WriteOrDrop(work, MOVI_OFFSET + 8, capture.file);

    capture.captureBuffer = {};
    capture.encodeBuffer = {};
    FS_FCloseFile(capture.file);
    capture.file = 0;
    Log::Notice("Wrote %d:%d frames to %s\n", capture.frameCount, 0, capture.fileName);
    return true;
}

class DemoVideoCmd : public Cmd::StaticCmd {
public:
    DemoVideoCmd() : StaticCmd("demo_video", Cmd::CMD_SYSTEM, "Begins recording a video from the current demo") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() > 2) {
            PrintUsage(args, "[filename]", "Begins recording a video from the current demo");
            return;
        }
        if (!CL_DemoPlaying()) {
            Log::Notice("The demo_video command can only be used when playing back demos");
            return;
        }
        std::string path;
        if (args.Argc() == 2) {
            std::string name = args.Argv(1);
            // Compared in lower case, so "clip.AVI" and "clip" both end up as "videos/clip.avi".
            if (Str::IsSuffix(".avi", Str::ToLower(name))) name.resize(name.size() - 4);
            if (!Client::IsPlainFileName(name)) {
                Log::Warn("demo_video: \"%s\" is not a plain file name", args.Argv(1));
                return;
            }
            path = Str::Format("videos/%s.avi", name);
        } else {
            // Takes the lowest free number and stops there, since a filled path ends the loop.
            for (int n = 0; n <= 9999 && path.empty(); ++n) {
                std::string candidate = Str::Format("videos/%s-%04d.avi", CL_DemoName(), n);
                if (!FS::HomePath::FileExists(candidate)) path = candidate;
            }
            if (path.empty()) {
                Log::Warn("no free file names to create video");
                return;
            }
        }
        Log::Notice("Writing demo video to %s", path);
        CL_OpenVideoCapture(path.c_str());
    }
};
DemoVideoCmd demoVideoCmd;

class DemoStopVideoCmd : public Cmd::StaticCmd {
public:
    DemoStopVideoCmd() : StaticCmd("demo_video_stop", Cmd::CMD_SYSTEM, "Stops recording a video") {}
    void Run(const Cmd::Args&) const override { CL_CloseVideoCapture(); }
};
DemoStopVideoCmd demoStopVideoCmd;

} // namespace

namespace Video {

void SetFileLimit(int64_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(captureLock);
    fileLimit = bytes;
}
} // namespace Video

bool CL_OpenVideoCapture(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(captureLock);
    return OpenLocked(name);
}

void CL_WriteAVIVideoFrame(const uint8_t* data, int size) {
    std::lock_guard<std::recursive_mutex> lock(captureLock);
    if (!capture.active || size < 0) return;
    // Summed in 64 bits, as the result can pass what the int32_t counters hold. The index counts
    // too, because closing appends it to this same file.
    int64_t total = int64_t(capture.fileSize) + 16 * int64_t(capture.indexCount) + size + 14;
    if (total > fileLimit) {
        // The roll-over runs under the lock, whichever thread brings it.
        // Commands already queued for the renderer hold the buffers: the
        // new file keeps the same ones.
        std::string next = capture.fileName + "_";
        // Moving a vector keeps its heap block, so addresses handed out earlier stay good. Both
        // must leave the capture first: CloseLocked empties them and OpenLocked resets the whole
        // struct.
        std::vector<uint8_t> captureBuffer = std::move(capture.captureBuffer);
        std::vector<uint8_t> encodeBuffer = std::move(capture.encodeBuffer);
        CloseLocked();
        if (OpenLocked(next) && capture.captureBuffer.size() == captureBuffer.size() &&
            capture.encodeBuffer.size() == encodeBuffer.size()) {
            capture.captureBuffer = std::move(captureBuffer);
            capture.encodeBuffer = std::move(encodeBuffer);
        }
        return;
    }
    int padded = size + (size & 1);
    // The frame's chunk starts here. The index entry needs this offset after fileSize has moved
    // on.
    int32_t before = capture.fileSize;
    workIndex = 0;
    PutCode("00dc");
    Put4(size);
    WriteOrDrop(work, 8, capture.file);
    WriteOrDrop(data, size, capture.file);
    // A 1001-byte frame stores 1001 as its size but takes 1010 bytes: 8 of chunk header, the data
    // and one pad byte.
    if (size & 1) {
        const uint8_t zero = 0;
        WriteOrDrop(&zero, 1, capture.file);
    }
    capture.frameCount++;
    capture.fileSize += 8 + padded;
    capture.moviSize += 8 + padded;
    capture.largestFrame = std::max(capture.largestFrame, size);
    workIndex = 0;
    PutCode("00dc");
    Put4(16);
    // Offsets count from the "movi" code, not from the file's start: the first frame lies at 224,
    // so its entry says 224 - 212 - 8 = 4.
    Put4(before - capture.moviOffset - 8);
    Put4(size);
    WriteOrDrop(work, 16, capture.indexFile);
    capture.indexCount++;
}

bool CL_CloseVideoCapture() {
    std::lock_guard<std::recursive_mutex> lock(captureLock);
    return CloseLocked();
}

bool CL_VideoRecording() {
    std::lock_guard<std::recursive_mutex> lock(captureLock);
    return capture.active;
}

int CL_VideoFrameStep(float timescale) {
    int rate = Cvar_IntegerValue("cl_aviFrameRate");
    // The cvar can change after the capture opened, so zero is ruled out again before the
    // division.
    if (!CL_VideoRecording() || rate == 0 || cls.state != CA_ACTIVE) return 0;
    // Rounded up to whole milliseconds: a rate of 60 at timescale 1 gives 16.67 and so 17.
    return std::max(1, static_cast<int>(std::ceil(1000.0f / rate * timescale)));
}

void CL_TakeVideoFrame() {
    if (CL_VideoFrameStep(Cvar_FloatValue("timescale")) == 0 || !re.TakeVideoFrame) return;
    // Held across the renderer call. The lock is recursive, so a renderer that delivers the frame
    // at once on this thread can enter CL_WriteAVIVideoFrame without blocking itself.
    std::lock_guard<std::recursive_mutex> lock(captureLock);
    re.TakeVideoFrame(capture.width, capture.height, capture.captureBuffer.data(), capture.encodeBuffer.data(),
                      capture.motionJpeg);
}

namespace {

// The renderer reaches the capture through its import table.
struct CaptureImportsInstaller {
    // Runs during static initialisation, so CL_SetVideoCaptureImports must not depend on static
    // objects of other source files being built already.
    CaptureImportsInstaller() { CL_SetVideoCaptureImports({&CL_VideoRecording, &CL_WriteAVIVideoFrame}); }
} captureImportsInstaller;

} // namespace
