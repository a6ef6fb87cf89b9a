// Choosing the file of an image name among formats and packages, on real
// packages read through the engine's file system.
#include "engine/renderer/images/tr_image.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"
#include "engine/filesystem/FsTestHelpers.h"
#include "engine/renderer/images/ImageTestSupport.h"
#include "support/ImageWriter.h"
#include "support/LogCapture.h"
#include "support/PakWriter.h"

namespace {

using TestSupport::ZipFile;

// A 8 x 8 picture whose red channel tells which file it came from.
std::string Fixture(const std::string& path, int mark) {
    TestSupport::Picture p = TestSupport::Solid(8, 8, static_cast<uint8_t>(mark), 10, 20, 255);
    std::string ext = path.substr(path.rfind('.') + 1);
    if (ext == "png") return TestSupport::PngFile(p);
    if (ext == "jpg" || ext == "jpeg") return TestSupport::JpegFile(p, 100);
    if (ext == "webp") return TestSupport::WebpFile(p);
    if (ext == "dds") return TestSupport::DdsFile(TestSupport::DdsOptions{"", 8, 8}, std::string(p.rgba.begin(), p.rgba.end()));
    if (ext == "ktx") {
        TestSupport::KtxOptions o;
        o.width = o.height = 8;
        return TestSupport::KtxFile(o, {{{std::string(p.rgba.begin(), p.rgba.end())}}});
    }
    return TestSupport::TgaFile(p);
}

struct PakFile {
    int pak; // 0 loads first (earliest), 1 after it; -1 under the home path
    std::string path;
    int mark;
};

class ImageSelectionTest : public FsTest::HomeAndPaks {
protected:
    void SetUp() override {
        HomeAndPaks::SetUp();
        Image::Files() = Image::EngineFiles();
        Cvar::SetValue("logs.suppression.enabled", "off");
    }
    void TearDown() override {
        Cvar::SetValue("logs.suppression.enabled", "on");
        HomeAndPaks::TearDown();
    }
    // Writes and loads the packages "first" and "second" in that order.
    void Content(const std::vector<PakFile>& files) {
        std::vector<TestSupport::ZipEntry> paks[2];
        for (const PakFile& f : files) {
            std::string data = f.path.back() == '!' ? "damaged data" : Fixture(f.path, f.mark);
            std::string path = f.path.back() == '!' ? f.path.substr(0, f.path.size() - 1) : f.path;
            if (f.pak < 0)
                home_.WriteFile(path, data);
            else
                paks[f.pak].push_back(ZipFile(path, data));
        }
        paks[0].push_back(ZipFile("first.txt", "1"));
        paks[1].push_back(ZipFile("second.txt", "2"));
        TestSupport::WriteZip(paks_.Join("first_1.0.dpk"), paks[0]);
        TestSupport::WriteZip(paks_.Join("second_1.0.dpk"), paks[1]);
        LoadLatest("first");
        LoadLatest("second");
    }
    // The mark of the file that the name loads, or -1.
    int MarkOf(const std::string& name) {
        auto loaded = ImageTest::LoadByName(name);
        if (!loaded->pic[0]) return -1;
        int red = loaded->pic[0][0];
        // JPEG is close, not exact.
        return (red + 5) / 10 * 10;
    }
};

TEST_F(ImageSelectionTest, EarliestPackageThenTableOrderWins) {
    const struct {
        std::vector<PakFile> files;
        const char* name;
        int mark;
    } cases[] = {
        // JPEG in the earlier package beats PNG in a later one.
        {{{1, "img.png", 10}, {0, "img.jpg", 20}}, "img", 20},
        // In one package the earlier row wins: webp, png, tga, jpg, jpeg, dds, crn, ktx.
        {{{0, "img.jpg", 20}, {0, "img.png", 10}}, "img", 10},
        {{{0, "img.tga", 30}, {0, "img.webp", 40}, {0, "img.ktx", 50}}, "img", 40},
        {{{1, "img.tga", 30}, {1, "img.jpeg", 60}}, "img", 30},
        {{{1, "img.png", 10}, {0, "img.ktx", 50}}, "img", 50},
        // The folder "dds" holds DDS files for a name, until a package file turns up.
        {{{0, "dds/img.dds", 70}}, "img", 70},
        {{{1, "dds/img.dds", 70}, {1, "img.ktx", 50}}, "img", 50},
        // A missing file of the named format: the other formats of the name.
        {{{0, "img.png", 10}}, "img.tga", 10},
        {{{1, "img.png", 10}}, "IMG.TGA", -1},
        {{{0, "img.png", 10}, {0, "img.tga", 30}}, "img.tga", 30},
        {{{0, "img.png", 10}}, "img.bmp", 10},
        // A damaged file of the named format; a later search finds the earlier package's TGA.
        {{{1, "bad.png!", 0}, {0, "bad.tga", 80}}, "bad.png", 80},
        // A '.' before the last '/' is no extension; a final '.' is an empty one.
        {{{0, "tex.d/img.png", 90}}, "tex.d/img", 90},
        {{{0, "img.png", 10}}, "img.", -1},
        // Only the first token counts.
        {{{0, "img.png", 10}}, "img extra.tga words", 10},
        // Home-path files count only with their extension.
        {{{-1, "home.tga", 100}}, "home.tga", 100},
        {{{-1, "home.tga", 100}}, "home", -1},
        {{}, "nothing", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Content(c.files);
        EXPECT_EQ(c.mark, MarkOf(c.name));
        FS::UnloadAllPaks();
        TestSupport::RemoveTree(home_.Join("home.tga"));
    }
}

TEST_F(ImageSelectionTest, FindImageLoaderReportsRowAndPrefix) {
    Content({{0, "dds/a.dds", 1}, {1, "b.jpeg", 2}, {0, "c.crn", 3}, {1, "c.webp", 4}});
    const struct {
        const char* name;
        int row;
        const char* prefix;
    } cases[] = {{"a", 5, "dds/"}, {"b", 4, ""}, {"c", 6, ""}, {"d", -1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* prefix = "unset";
        EXPECT_EQ(c.row, R_FindImageLoader(c.name, &prefix));
        EXPECT_STREQ(c.prefix, prefix);
    }
}

TEST_F(ImageSelectionTest, EmptyNameWarns) {
    LogCapture log;
    for (const char* name : {"", "   ", "\n img"}) {
        auto loaded = ImageTest::LoadByName(name);
        EXPECT_FALSE(loaded->pic[0]);
        EXPECT_EQ(0, loaded->width);
    }
    std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(3, std::count(lines.begin(), lines.end(), "^3Warn: NULL parameter for R_LoadImage")) << log.Text();
}

} // namespace
