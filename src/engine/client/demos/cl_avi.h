// AVI video capture of demo playback: one motion-JPEG or raw 24-bit video
// stream, the frame index kept in a side file and appended at the end.
// Opening and closing run on the main thread; frames come from wherever the
// renderer runs its commands (the render thread when "r_smp" is on), so the
// capture state is held under one lock, the 2 GiB roll-over included.
// Short writes are the drop "Failed to write avi file".
#pragma once

#include <cstdint>

namespace Video {

// Frames whose file plus index would pass this many bytes continue in a new
// file named with "_" appended (tests lower it).
constexpr int64_t DEFAULT_FILE_LIMIT = 0x7FFFFFFF;
void SetFileLimit(int64_t bytes);

} // namespace Video

// False when capture is active already, "cl_aviFrameRate" is below 1 or a
// file cannot be created.
bool CL_OpenVideoCapture(const char* name);
// Appends one encoded frame; nothing while capture is off.
void CL_WriteAVIVideoFrame(const uint8_t* data, int size);
// Appends the index, writes the final header; false when none was active.
bool CL_CloseVideoCapture();
bool CL_VideoRecording();
// The fixed frame step while capturing (ceil(1000 / rate x timescale), at
// least 1), or 0 when no fixed step applies.
int CL_VideoFrameStep(float timescale);
// Asks the renderer for this frame's picture while capture runs in an
// active game (export slot 39); the frame comes back through
// CL_WriteAVIVideoFrame.
void CL_TakeVideoFrame();
