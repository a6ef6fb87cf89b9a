// Screenshot commands, frame read-back, and video frames for the recorder.
#include "engine/renderer/backend/tr_screenshot.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "engine/core/Command.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/ConfigFile.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/images/tr_image.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Queues captures of the finished frame from console commands and the recorder, and carries them
// out when the command list reaches them. A screenshot command settles a file name, queues a
// ScreenshotCommand and marks the name as pending; execution reads the frame back, encodes and
// writes it, then moves the name to the written list, which R_ReportScreenshots empties. Queueing
// and executing share both name containers, so every access holds screenshotMutex. Video frames
// take the same route, but use the caller's buffers and end at the recorder instead of in a file.
constexpr size_t MAX_SCREENSHOT_NAME = 64;

// Names queued but not yet written, and names written but not yet reported.
std::mutex screenshotMutex;
std::set<std::string> pendingNames;
std::vector<std::string> writtenNames;

// Rounds up to a multiple: 4098 with alignment 4 gives 4101 / 4 * 4 = 4100. The alignment must not
// be zero.
size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// glReadPixels pads each row to this many bytes, so both read-backs ask for it. A value of zero or
// less becomes 1, which keeps AlignUp from dividing by zero.
int PackAlignment() {
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    return alignment > 0 ? alignment : 1;
}

void WriteScreenshot(const ScreenshotCommand& command) {
    switch (command.format) {
    case SSF_TGA: {
        std::vector<uint8_t> data = RB_ReadFramePixels(command.x, command.y, command.width, command.height, 18);
        // The header is 18 bytes: type 2 is uncompressed true colour, and the sizes are
        // little-endian, so a width of 1920 is stored as 128, 7. The descriptor byte stays zero,
        // which puts the origin at the bottom left; that matches GL's row order, so no flip is
        // needed.
        data[2] = 2;
        data[12] = static_cast<uint8_t>(command.width & 255);
        data[13] = static_cast<uint8_t>(command.width >> 8);
        data[14] = static_cast<uint8_t>(command.height & 255);
        data[15] = static_cast<uint8_t>(command.height >> 8);
        data[16] = 24;
        // TGA stores blue first, so red and blue trade places in each pixel after the header.
        for (size_t i = 18; i + 2 < data.size(); i += 3) std::swap(data[i], data[i + 2]);
        ri.FS_WriteFile(command.fileName, data.data(), static_cast<int>(data.size()));
        break;
    }
    case SSF_JPEG: {
        std::vector<uint8_t> pixels = RB_ReadFramePixels(command.x, command.y, command.width, command.height, 0);
        std::vector<uint8_t> out(pixels.size());
        size_t size = SaveJPGToBuffer(out.data(), out.size(), command.width, command.height, pixels.data());
        // A size of zero writes no file, which R_ReportScreenshots then notices by its absence.
        if (size) ri.FS_WriteFile(command.fileName, out.data(), static_cast<int>(size));
        break;
    }
    case SSF_PNG: {
        std::vector<uint8_t> pixels = RB_ReadFramePixels(command.x, command.y, command.width, command.height, 0);
        SavePNG(command.fileName, pixels.data(), command.width, command.height);
        break;
    }
    default: return;
    }
}

class ScreenshotCmd : public Cmd::StaticCmd {
public:
    ScreenshotCmd(std::string name, screenshotFormat_t format, const char* formatName)
        : StaticCmd(std::move(name), Cmd::CMD_RENDERER, Str::Format("take a screenshot in %s format", formatName)),
          format(format), formatName(formatName) {}

    void Run(const Cmd::Args& args) const override {
        if (!tr.registered) {
            Print("ScreenshotCmd: renderer not initialized");
            return;
        }
        if (args.Argc() > 2) {
            PrintUsage(args, "[name]");
            return;
        }
        std::string fileName;
        if (args.Argc() == 2) {
            // The argument becomes part of a path, so characters such as '/' and '.' are refused
            // before the path is built.
            if (!R_ScreenshotNameAcceptable(args.Argv(1))) {
                Print("ScreenshotCmd: a name holds at most %u letters, digits, '_' and '-'",
                      static_cast<unsigned>(MAX_SCREENSHOT_NAME));
                return;
            }
            fileName = Str::Format("screenshots/korvessa-%s.%s", args.Argv(1), formatName);
        } else if (!AutomaticName(fileName)) {
            Print("ScreenshotCmd: Couldn't create a file");
            return;
        }
        // Requested only once the name is settled. When there is no room, nothing has been marked
        // as pending yet, so there is nothing to undo.
        auto* command = R_GetRenderCommand<ScreenshotCommand>();
        if (!command) {
            Print("ScreenshotCmd: no room for the screenshot in this frame");
            return;
        }
        command->x = command->y = 0;
        command->width = glConfig.windowWidth;
        command->height = glConfig.windowHeight;
        Q_strncpyz(command->fileName, fileName.c_str(), sizeof(command->fileName));
        command->format = format;
        std::lock_guard<std::mutex> lock(screenshotMutex);
        // Takes the name from the command, after any truncation by the copy, because ExecuteSelf
        // erases that same string.
        pendingNames.insert(command->fileName);
    }

private:
    // The first free name of this second; names queued in this frame count as taken.
    bool AutomaticName(std::string& out) const {
        timeFields_t t{};
        ri.RealTime(&t);
        // The time is read once, so the suffixes 000 to 999 all belong to one second; when all are
        // taken the command gives up.
        for (int n = 0; n < 1000; ++n) {
            std::string name = Str::Format("screenshots/korvessa_%04d-%02d-%02d_%02d%02d%02d_%03d.%s", 1900 + t.tm_year,
                                           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, n, formatName);
            bool queued;
            {
                std::lock_guard<std::mutex> lock(screenshotMutex);
                queued = pendingNames.count(name) != 0;
            }
            if (queued || ri.FS_FileExists(name.c_str())) continue;
            out = name;
            return true;
        }
        return false;
    }

    screenshotFormat_t format;
    const char* formatName;
};

ScreenshotCmd screenshotTGA("screenshot", SSF_TGA, "tga");
ScreenshotCmd screenshotJPEG("screenshotJPEG", SSF_JPEG, "jpg");
ScreenshotCmd screenshotPNG("screenshotPNG", SSF_PNG, "png");

} // namespace

// The explicit ranges admit ASCII letters and digits whatever the locale. A name of exactly 64
// characters still passes.
bool R_ScreenshotNameAcceptable(const std::string& name) {
    if (name.empty() || name.size() > MAX_SCREENSHOT_NAME) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Reads into a padded scratch buffer, then copies the rows without their padding. At width 101 and
// alignment 4, a row of 303 bytes arrives as 304 and one byte is dropped.
std::vector<uint8_t> RB_ReadFramePixels(int x, int y, int width, int height, int headerBytes) {
    const size_t alignment = static_cast<size_t>(PackAlignment());
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t padded = AlignUp(row, alignment);
    // The extra bytes leave room to move the start up to an aligned address.
    std::vector<uint8_t> raw(padded * height + alignment);
    uint8_t* aligned = reinterpret_cast<uint8_t*>(AlignUp(reinterpret_cast<uintptr_t>(raw.data()), alignment));
    glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, aligned);
    std::vector<uint8_t> out(static_cast<size_t>(headerBytes) + row * height, 0);
    for (int i = 0; i < height; ++i) std::memcpy(out.data() + headerBytes + row * i, aligned + padded * i, row);
    return out;
}

const RenderCommand* ScreenshotCommand::ExecuteSelf() const {
    // The picture holds everything queued before it, the open batch included.
    if (tess.numIndexes) Tess_End();
    WriteScreenshot(*this);
    std::lock_guard<std::mutex> lock(screenshotMutex);
    // The name leaves the pending set only after the write, so AutomaticName finds a finished
    // screenshot either in the set or on disk.
    pendingNames.erase(fileName);
    writtenNames.push_back(fileName);
    return Next();
}

void R_ReportScreenshots() {
    std::vector<std::string> written;
    {
        std::lock_guard<std::mutex> lock(screenshotMutex);
        // Swapping empties the shared list quickly, so the file checks and log output run without
        // the lock.
        written.swap(writtenNames);
    }
    for (const std::string& name : written) {
        if (ri.FS_FileExists(name.c_str()))
            Log::Notice("Wrote %s", name);
        else
            Log::Warn("ScreenshotCmd: couldn't write %s", name);
    }
}

// Stores the buffer pointers, not their contents, so both buffers must stay alive until the
// command has executed. Bad arguments or a full command list drop the frame silently.
void RE_TakeVideoFrame(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer, bool motionJpeg) {
    if (!tr.registered || !captureBuffer || !encodeBuffer || width <= 0 || height <= 0) return;
    auto* command = R_GetRenderCommand<VideoFrameCommand>();
    if (!command) return;
    command->width = width;
    command->height = height;
    command->captureBuffer = captureBuffer;
    command->encodeBuffer = encodeBuffer;
    command->motionJpeg = motionJpeg;
}

const RenderCommand* VideoFrameCommand::ExecuteSelf() const {
    // Recording may have ended between queueing and execution.
    if (!ri.CL_VideoRecording()) return Next();
    if (tess.numIndexes) Tess_End();
    const size_t alignment = static_cast<size_t>(PackAlignment());
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t padded = AlignUp(row, alignment);
    // The start may move up by as much as alignment - 1 bytes, so captureBuffer must hold that on
    // top of padded * height.
    uint8_t* aligned = reinterpret_cast<uint8_t*>(AlignUp(reinterpret_cast<uintptr_t>(captureBuffer), alignment));
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, aligned);
    if (motionJpeg) {
        // Packs the rows within the same buffer. Source and destination can overlap, hence
        // memmove; a destination row never starts after its source, so going upwards overwrites no
        // unread row.
        for (int i = 0; i < height; ++i) std::memmove(captureBuffer + row * i, aligned + padded * i, row);
        size_t size = SaveJPGToBuffer(encodeBuffer, row * height, width, height, captureBuffer);
        ri.CL_WriteAVIVideoFrame(encodeBuffer, static_cast<int>(size));
        return Next();
    }
    // Uncompressed AVI rows are padded to 4 bytes and store blue first. At width 101 the 303 bytes
    // become 304, the last one zero, and encodeBuffer must hold aviRow * height.
    const size_t aviRow = AlignUp(row, 4);
    for (int i = 0; i < height; ++i) {
        const uint8_t* in = aligned + padded * i;
        uint8_t* out = encodeBuffer + aviRow * i;
        for (int x = 0; x < width; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
        std::memset(out + row, 0, aviRow - row);
    }
    ri.CL_WriteAVIVideoFrame(encodeBuffer, static_cast<int>(aviRow * height));
    return Next();
}
