// Fuzzes the renderer's readers of files from packages that no other target
// reaches: byte 0 picks the reader, the rest is split at "@@" into files.
//   0 an HDR light map;
//   1 a program-binary cache file, checked against a key read from it;
//   2 a legacy glyph file registered as a font;
//   3 a model registered by name (".md3", or in bits 3 and 4 ".iqm" or
//     ".md5mesh"): the loader chosen by the file's magic, the MD3 files
//     after the first being its levels of detail "_1", "_2"; with
//     the started renderer's static buffers, made in a GL context of the
//     harness's own (Mesa's software GL through EGL, no window), and each
//     buffer then holding the bytes its record claims;
//   4 a skin file registered by name, and the material it gives each
//     surface named in it (and one it does not name);
//   5 the six faces of a cube map (each an image file), named after the
//     convention in bits 3 and 4: OpenGL, Quake, DarkPlaces or Doom 3 (the
//     second and the last flip and turn faces);
//   6 a TrueType font (and a fallback font when the second file is not
//     empty) registered at a size from the input, then the glyphs of the
//     third file's text, read as UTF-8;
//   7 a single-file cube map (".crn", then ".ktx") as a package holds it.
// Images and materials come from stand-ins, so nothing else needs a GL
// context (the glyph pages' texture calls find none current and do nothing).
// Every file loads, is refused with a warning or ends in a drop; nothing may
// crash or read outside the file.
#include <unistd.h>

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ClientFixture.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/renderer/gpu/gl_binary_cache.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/images/tr_image.h"
#include "engine/renderer/images/tr_shader_image.h"
#include "engine/renderer/materials/tr_font.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_skin.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/world/tr_light.h"
#include "support/Drops.h"
#include "support/TempDir.h"

namespace {

// Every image a material asks for exists; none is uploaded.
struct Images : MaterialServices {
    char image = 0;
    image_t* Fake() { return reinterpret_cast<image_t*>(&image); }
    image_t* FindImageFile(const char*, const imageParams_t&) override { return Fake(); }
    image_t* FindCubeImage(const char*, const imageParams_t&) override { return Fake(); }
    image_t* BuiltinImage(const char*) override { return Fake(); }
    bool ImageFileExists(const char*) override { return true; }
    int ImageBits(const image_t*) override { return 0; }
    int DeformShaderIndex(const shaderDeform_t*, int numDeforms) override { return numDeforms; }
    void SyncRenderThread() override {}
};

struct Setup {
    std::vector<char> hunk = std::vector<char>(64 << 20);
    Images images;
    TestSupport::TempDir home;
    Setup() {
        TestSupport::SpaceOutDrops();
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        Hunk::UseBlock(hunk.data(), hunk.size());
        refImports_t imports = CL_RendererImports();
        GetRefAPI(REF_API_VERSION, &imports);
        R_Register();
        R_SetMaterialServices(&images);
        FS::SetHomePath(home.Path());
        tr.registered = true;
        R_InitFreeType();
        // The home files stand for packaged ones where only a package counts.
        Image::FileAccess& files = Image::Files();
        files.packagePosition = [this](const std::string& path) {
            return access(home.Join(path).c_str(), F_OK) == 0 ? 0 : -1;
        };
    }
    // The files of this run, replacing those of the last.
    void Write(const std::vector<std::string>& names, const std::vector<std::string>& files) {
        for (size_t i = 0; i < names.size(); i++) {
            if (i < files.size())
                home.WriteFile(names[i], files[i]);
            else
                unlink(home.Join(names[i]).c_str());
        }
    }
};

// A GL context without a window, current only while a model is registered.
class ModelBufferContext {
public:
    ModelBufferContext() {
        auto platformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (platformDisplay) display_ = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major, minor, count = 0;
        EGLConfig config;
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor) || !eglBindAPI(EGL_OPENGL_API) ||
            !eglChooseConfig(display_, wanted, &config, 1, &count) || count < 1)
            Fail("no EGL display of Mesa's surfaceless platform");
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
        if (context_ == EGL_NO_CONTEXT) Fail("no EGL context");
        Enter();
        // The entry points load; the GLX part of GLEW finds no display and
        // says so, which is of no concern here.
        glewExperimental = GL_TRUE;
        glewInit();
        if (!glGenBuffers || !glMapBuffer) Fail("GLEW loaded no buffer entry points");
        Leave();
    }
    void Enter() {
        if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) Fail("the context is not current");
        R_SetModelBuffersEnabled(true);
    }
    // Every buffer holds what its record claims; then all of them go, as at
    // a renderer restart.
    void Leave() {
        for (const auto& vbo : trBuffers.vbos) CheckSize(GL_ARRAY_BUFFER, vbo->buffer, vbo->size);
        for (const auto& ibo : trBuffers.ibos) CheckSize(GL_ELEMENT_ARRAY_BUFFER, ibo->buffer, ibo->size);
        R_ShutdownVBOs();
        R_SetModelBuffersEnabled(false);
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }

private:
    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "renderer_files: %s (0x%x)\n", what, eglGetError());
        std::abort();
    }
    static void CheckSize(GLenum target, GLuint buffer, uint32_t size) {
        GLint held = -1;
        glBindBuffer(target, buffer);
        glGetBufferParameteriv(target, GL_BUFFER_SIZE, &held);
        glBindBuffer(target, 0);
        if (held < 0 || static_cast<uint32_t>(held) != size) std::abort();
    }
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
};

void BinaryCache(const std::string& file) {
    // The key the file claims, so that the checks past the header run too;
    // and a key that differs in its last macro.
    binaryCacheKey_t key{};
    if (file.size() >= sizeof(GLBinaryCacheHeader)) {
        GLBinaryCacheHeader header;
        std::memcpy(&header, file.data(), sizeof(header));
        key.sourceChecksum = header.checksum;
        key.driverHash = header.driverVersionHash;
        for (uint32_t i = 0; i < header.numMacros && i < 12; i++) key.macroIds.push_back(i < 9 ? header.macros[i] : i);
    }
    for (int pass = 0; pass < 2; pass++) {
        binaryCacheEntry_t entry = GLSL_CheckBinaryCache(file, key);
        if (entry.result == binaryCacheResult_t::USABLE) {
            const uint8_t* begin = reinterpret_cast<const uint8_t*>(file.data());
            if (entry.binary < begin || entry.binary + entry.binaryLength > begin + file.size()) std::abort();
        }
        if (!key.macroIds.empty()) key.macroIds.back()++;
    }
}

void TrueType(Setup& setup, const std::vector<std::string>& files, uint8_t sizeByte) {
    bool withFallback = files.size() > 1 && !files[1].empty();
    setup.Write({"fonts/fuzz.ttf", "fonts/fallback.ttf"}, {files[0], withFallback ? files[1] : ""});
    fontInfo_t* font = RE_RegisterFont("fonts/fuzz.ttf", withFallback ? "fonts/fallback.ttf" : nullptr, sizeByte % 64);
    if (!font) return;
    // The text in a block of its own size, so that reading past its end shows.
    std::string text = files.size() > 2 ? files[2].substr(0, files[2].find('\0')) : "";
    std::unique_ptr<char[]> block(new char[text.size() + 1]);
    std::memcpy(block.get(), text.c_str(), text.size() + 1);
    glyphInfo_t glyph;
    for (const char* c = block.get(); *c; c += std::max(1, Q_UTF8_Width(c))) {
        RE_GlyphUTF8(font, c, &glyph);
        if (glyph.imageWidth < 0 || glyph.imageHeight < 0) std::abort();
    }
    RE_UnregisterFont(font);
}

// The faces under the names of one convention; the others' names are
// removed, so that no earlier input's faces are found first.
void LoadCubeFaces(Setup& setup, const std::vector<std::string>& files, int convention) {
    static const char* const names[4][6] = {
        {"_px", "_nx", "_py", "_ny", "_pz", "_nz"},
        {"_rt", "_lf", "_bk", "_ft", "_up", "_dn"},
        {"px", "nx", "py", "ny", "pz", "nz"},
        {"_forward", "_back", "_left", "_right", "_up", "_down"},
    };
    for (int c = 0; c < 4; c++) {
        std::vector<std::string> paths;
        for (const char* suffix : names[c]) paths.push_back(std::string("env/fuzz") + suffix + ".tga");
        if (c != convention) setup.Write(paths, {});
    }
    std::vector<std::string> chosen;
    for (const char* suffix : names[convention]) chosen.push_back(std::string("env/fuzz") + suffix + ".tga");
    setup.Write(chosen, files);
    int bits = 0;
    CubeFaces faces;
    if (R_LoadCubeFaces("env/fuzz", &bits, faces) && faces.size <= 0) std::abort();
}

void CubeFile(Setup& setup, const std::vector<std::string>& files) {
    setup.Write({"env/fuzz.crn", "env/fuzz.ktx"}, files);
    int bits = 0, width = 0, height = 0;
    // As many level pointers as the engine's own caller has.
    std::vector<byte*> pics(MAX_IMAGE_PICS);
    if (!R_LoadCubeFile("env/fuzz", &bits, pics.data(), &width, &height)) {
        if (pics[0]) std::abort();
        return;
    }
    if (width <= 0 || height <= 0) std::abort();
    Image::Free(pics[0]);
}

// The material the skin gives a surface of each name its lines start with
// (and of a name it has none for), as a model drawn with it asks.
void SkinSurfaces(int skin, const std::string& text) {
    std::vector<std::string> names = {"fuzz_surface"};
    for (size_t start = 0; start < text.size() && names.size() < 16;) {
        size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        names.push_back(line.substr(0, line.find(',')));
        start = end + 1;
    }
    for (const std::string& name : names) {
        mdvSurface_t surface{};
        Q_strncpyz(surface.name, name.c_str(), sizeof(surface.name));
        surface.shader = R_GetShaderByHandle(0);
        if (!R_FindSkinSurfaceShader(skin, &surface)) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup;
    if (size < 1) return 0;
    std::vector<std::string> files = FuzzInput::Split(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 6);
    Hunk_Clear();
    try {
        R_InitShaders();
        R_InitModels();
        R_InitSkins();
        switch (data[0] % 8) {
        case 0: {
            std::vector<uint8_t> rgba;
            int width = 0, height = 0;
            R_DecodeHDRLightmap("maps/fuzz/lm_0000.hdr", files[0], rgba, width, height);
            if (rgba.size() != 4u * static_cast<size_t>(width) * static_cast<size_t>(height)) std::abort();
            break;
        }
        case 1:
            BinaryCache(files[0]);
            break;
        case 2: {
            setup->Write({"fonts/fontImage_12.dat"}, files);
            fontInfo_t* font = RE_RegisterFont("fontImage", nullptr, 12);
            if (font) RE_UnregisterFont(font);
            break;
        }
        case 3: {
            static ModelBufferContext* gl = new ModelBufferContext;
            static const char* const kinds[3][3] = {
                {"models/fuzz.md3", "models/fuzz_1.md3", "models/fuzz_2.md3"},
                {"models/fuzz.iqm", "", ""},
                {"models/fuzz.md5mesh", "", ""},
            };
            const char* const* names = kinds[(data[0] >> 3) % 3];
            std::vector<std::string> paths;
            for (int i = 0; i < 3; i++)
                if (names[i][0]) paths.push_back(names[i]);
            setup->Write(paths, files);
            gl->Enter();
            int handle = 0;
            try {
                handle = RE_RegisterModel(names[0]);
            } catch (const Sys::DropErr&) {
                gl->Leave();
                throw;
            }
            gl->Leave();
            if (handle) {
                vec3_t mins, maxs;
                R_ModelBounds(handle, mins, maxs);
            }
            break;
        }
        case 4: {
            setup->Write({"models/fuzz.skin"}, files);
            int skin = RE_RegisterSkin("models/fuzz.skin");
            SkinSurfaces(skin, files[0]);
            break;
        }
        case 6:
            TrueType(*setup, files, data[0] >> 3);
            break;
        case 7:
            CubeFile(*setup, files);
            break;
        default:
            LoadCubeFaces(*setup, files, (data[0] >> 3) & 3);
            break;
        }
    } catch (const Sys::DropErr&) {
    }
    R_ShutdownShaders();
    return 0;
}
