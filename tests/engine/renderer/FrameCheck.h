// Helpers of the tests that check drawn frames: pixels, PNG files and the
// tolerance comparison of a pixel against its computed colour.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Math.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/tr_local.h"
#include "support/ImageWriter.h"

namespace FrameCheck {

struct Rgb {
    int r, g, b;
};

// Decoded RGB rows from the top of a PNG file's bytes; empty when they do not decode.
inline std::vector<uint8_t> DecodePng(const std::string& bytes, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return out;
}

// Bottom-up read-back rows turned top-down.
inline std::vector<uint8_t> TopDown(const std::vector<uint8_t>& bottomUp, int width, int height) {
    std::vector<uint8_t> out(bottomUp.size());
    for (int y = 0; y < height; ++y)
        std::copy_n(&bottomUp[(height - 1 - y) * width * 3], width * 3, &out[y * width * 3]);
    return out;
}

// The bound framebuffer's pixels of a width x height window, rows from the top.
inline std::vector<uint8_t> ReadWindow(int width, int height) {
    std::vector<uint8_t> bottomUp(static_cast<size_t>(width) * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return TopDown(bottomUp, width, height);
}

// A pixel of top-down rows of the given width.
inline Rgb PixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void ExpectNear(const Rgb& actual, const Rgb& expected, int tolerance, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
}

// The frame (RGB rows from the top) against the reviewed golden image of
// that name in tests/engine/renderer/golden/: fewer than maxDiffering bytes
// more than 8 apart. With ORVANE_WRITE_GOLDEN set the frame is written there
// first, to be looked at before it is committed.
inline void ExpectMatchesGolden(const std::vector<uint8_t>& pixels, int width, int height, const std::string& name,
                                int maxDiffering = 500) {
    const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/engine/renderer/golden/" + name;
    if (std::getenv("ORVANE_WRITE_GOLDEN")) {
        TestSupport::Picture picture;
        picture.width = width;
        picture.height = height;
        for (size_t i = 0; i + 2 < pixels.size(); i += 3)
            picture.rgba.insert(picture.rgba.end(), {pixels[i], pixels[i + 1], pixels[i + 2], 255});
        std::ofstream(path, std::ios::binary) << TestSupport::PngFile(picture, false);
    }
    int goldenWidth = 0, goldenHeight = 0;
    std::vector<uint8_t> golden = DecodePng(ReadFile(path), goldenWidth, goldenHeight);
    ASSERT_EQ(goldenWidth, width) << path;
    ASSERT_EQ(goldenHeight, height) << path;
    ASSERT_EQ(golden.size(), pixels.size()) << path;
    int differing = 0;
    for (size_t i = 0; i < golden.size(); ++i) differing += std::abs(golden[i] - pixels[i]) > 8;
    EXPECT_LT(differing, maxDiffering) << "bytes differing from the golden image " << name << " by more than 8";
}

// A scene of width x height seen from eye along forward, level with the z axis.
inline refSceneDef_t LevelScene(const vec3_t eye, const vec3_t forward, int flags, float fovY, int width = 640,
                                int height = 480) {
    refSceneDef_t s{};
    s.width = width;
    s.height = height;
    s.fovX = 90;
    s.fovY = fovY;
    VectorCopy(eye, s.viewOrigin);
    VectorCopy(forward, s.viewAxis[0]);
    const vec3_t up = {0, 0, 1};
    vec3_t left;
    CrossProduct(up, forward, left);
    VectorNormalize(left);
    VectorCopy(left, s.viewAxis[1]);
    CrossProduct(forward, left, s.viewAxis[2]);
    s.sceneFlags = flags;
    return s;
}

} // namespace FrameCheck
