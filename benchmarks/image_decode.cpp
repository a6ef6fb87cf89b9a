// PNG, JPEG and WebP decoding through the engine's loaders (file seam,
// result block, RGBA delivery) against the libraries called directly on the
// same bytes with the same RGBA output. Pictures are 512 x 512 with smooth
// areas and noise, encoded by the test fixture writers.
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <webp/decode.h>

#include "engine/core/Log.h"
#include "engine/renderer/images/tr_image.h"
#include "support/ImageWriter.h"

namespace {

// Times each picture format twice: once through an engine loader and once by calling its library
// directly. Fixtures encodes one generated picture into all three formats on first use and points
// the engine's file reads at those bytes, so both sides decode the same input from memory. Engine
// runs the loader benchmarks and relies on that setup having happened first. Each timed pass
// covers decoding, the output buffer and its release.
constexpr int SIZE = 512;

// The fixed seed and row-by-row draws give the same pixels on every run.
TestSupport::Picture Photo() {
    TestSupport::Picture p = TestSupport::Gradient(SIZE, SIZE, 0);
    std::mt19937 random(1);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            uint8_t* t = &p.rgba[(size_t(y) * SIZE + x) * 4];
            int noise = static_cast<int>(random() % 24);
            // Noise is 0 to 23, so red can wrap near the right edge: x = 511 gives 254, plus 23 is
            // 277, stored as 21.
            t[0] = static_cast<uint8_t>((x * 255 / SIZE + noise) & 0xFF);
            // Bit 64 of x ^ y makes a checkerboard of 64-pixel squares: (64, 0) gets 200 and (64,
            // 64) gets 40. The largest sum, 223, fits a byte.
            t[1] = static_cast<uint8_t>(((x ^ y) & 64 ? 200 : 40) + noise);
            t[2] = static_cast<uint8_t>(y * 255 / SIZE);
            // Alpha runs from 255 down to 240 every 16 columns, so the source is not fully opaque.
            t[3] = static_cast<uint8_t>(255 - (x & 15));
        }
    return p;
}

struct Files {
    std::string png, jpg, webp;
    Files() {
        TestSupport::Picture p = Photo();
        png = TestSupport::PngFile(p);
        jpg = TestSupport::JpegFile(p, 90);
        webp = TestSupport::WebpFile(p, false);
        // The loaders read whatever file they are handed from memory.
        Image::FileAccess access;
        // The lambda keeps this pointer, so the object must outlive every load. Any name other
        // than the first two yields the WebP bytes.
        access.read = [this](const std::string& path) -> Util::optional<std::string> {
            if (path == "p.png") return png;
            if (path == "p.jpg") return jpg;
            return webp;
        };
        Image::Files() = access;
        Log::DefaultLogger().SetLevel(Log::Level::WARNING);
    }
};

// The static is built on the first call and lives until exit, which keeps the captured pointer
// valid and encodes the pictures only once.
Files& Fixtures() {
    static Files files;
    return files;
}

void Engine(benchmark::State& state, ImageLoaderFn loader, const char* name) {
    // Called before the loop so that encoding is not timed and the file access is in place.
    Fixtures();
    for (auto _ : state) {
        byte* pic[MAX_IMAGE_PICS];
        int w, h, layers = 0, mips = 0, bits = 0;
        loader(name, pic, &w, &h, &layers, &mips, &bits, 255);
        if (!pic[0] || w != SIZE) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pic[0][SIZE]);
        Image::Free(pic[0]);
    }
}

struct PngSource {
    const std::string* data;
    size_t cursor;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // The cursor never passes the end, so the subtraction cannot wrap. png_error does not return;
    // it jumps back to the setjmp in DirectPng.
    if (length > source->data->size() - source->cursor) png_error(png, "short");
    std::memcpy(out, source->data->data() + source->cursor, length);
    source->cursor += length;
}

// The caller supplies SIZE * SIZE * 4 bytes in out and SIZE entries in rows.
bool DirectPng(const std::string& data, uint8_t* out, png_bytep* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngSource source{&data, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    // Filler adds opaque alpha only where the image has none; existing alpha is kept.
    png_set_filler(png, 255, PNG_FILLER_AFTER);
    // Applies the transforms requested above, so it must precede reading rows, which are then 2048
    // bytes each.
    png_read_update_info(png, info);
    for (int i = 0; i < SIZE; i++) rows[i] = out + size_t(i) * SIZE * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void BM_PngEngine(benchmark::State& state) { Engine(state, R_LoadPNG, "p.png"); }
void BM_PngLibpng(benchmark::State& state) {
    const std::string& data = Fixtures().png;
    png_bytep rows[SIZE];
    for (auto _ : state) {
        auto* out = static_cast<uint8_t*>(std::malloc(size_t(SIZE) * SIZE * 4));
        if (!DirectPng(data, out, rows)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out[SIZE]);
        std::free(out);
    }
}

void BM_JpegEngine(benchmark::State& state) { Engine(state, R_LoadJPG, "p.jpg"); }
void BM_JpegLibjpeg(benchmark::State& state) {
    const std::string& data = Fixtures().jpg;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        jpeg_read_header(&cinfo, TRUE);
        // jpeg_read_header sets the default colour space, so this override must come after it and
        // before decompression starts.
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        auto* out = static_cast<uint8_t*>(std::malloc(size_t(cinfo.output_width) * cinfo.output_height * 4));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out + size_t(cinfo.output_scanline) * cinfo.output_width * 4;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out[SIZE]);
        std::free(out);
    }
}

void BM_WebpEngine(benchmark::State& state) { Engine(state, R_LoadWEBP, "p.webp"); }
void BM_WebpLibwebp(benchmark::State& state) {
    const std::string& data = Fixtures().webp;
    for (auto _ : state) {
        int w, h;
        uint8_t* out = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &w, &h);
        if (!out) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out[SIZE]);
        // The library allocated this buffer itself, so its own release function is used instead of
        // free.
        WebPFree(out);
    }
}

} // namespace

BENCHMARK(BM_PngEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegLibjpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebpEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebpLibwebp)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
