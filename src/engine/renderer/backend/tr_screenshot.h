// Screenshots and video frames: the console commands that queue a capture,
// the read-back of the frame and the file formats. Commands run on the main
// thread; the captures execute in the command list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum screenshotFormat_t : int32_t { SSF_TGA = 0, SSF_JPEG = 1, SSF_PNG = 2 };

// The rectangle's RGB pixels, rows from the bottom up, tightly packed, after
// header bytes (left zero).
std::vector<uint8_t> RB_ReadFramePixels(int x, int y, int width, int height, int headerBytes);
// Whether a name from the command line may become a screenshot file name.
bool R_ScreenshotNameAcceptable(const std::string& name);
// Reports the screenshots whose files were written since the last call
// ("Wrote %s"); main thread, back end idle.
void R_ReportScreenshots();
void RE_TakeVideoFrame(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer, bool motionJpeg);
