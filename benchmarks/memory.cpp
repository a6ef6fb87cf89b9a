// What the renderer holds after the first frame of a map, against the same
// GL work without the engine: a program that makes the same textures (the
// same targets, internal formats, sizes and mip levels, from pixels of its
// own), compiles and links the same programs from the same sources with the
// same attribute locations, and fills the same buffers and render buffers,
// on a context of the same version and profile, then draws one frame. Both
// run as processes of their own (this program started again), on the same
// Xvfb display with Mesa's software GL, where textures and compiled programs
// live in the process's heap: the resident set and the heap in use
// (mallinfo2) are read after the first frame, and at the steps before it.
// The engine side starts as the client does: its programs all built at the
// start ("r_lazyShaders" 0), its hunk allocated as "com_hunkMegs" 512
// allocates it (meminfo's hunk use is reported beside it). The client
// program itself (the local game on the same map, modules in-process) is
// measured too, from outside, once it is in the game, to show what the
// client holds beyond the renderer.
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchTempDir.h"
#include "WindowedRenderer.h"
#include "engine/core/Hunk.h"
#include "engine/filesystem/File.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/world/tr_bsp.h"

namespace {

// One executable plays three parts, chosen by main from the arguments: the benchmark itself, the
// engine child and the bare child. The engine child runs first, because besides its memory report
// it writes an inventory of the GL objects it finds, which the bare child reads and rebuilds.
// Results come back through files in a temporary directory, with the exit code telling success,
// and the parent turns them into counters and ratios. It then starts the client program and
// samples it through /proc. Both children use this window size, so their default framebuffers
// match.
constexpr int WIDTH = 1280, HEIGHT = 720;
constexpr const char* ENGINE_ARGUMENT = "--engine-memory";
constexpr const char* BARE_ARGUMENT = "--bare-memory";
// GL object names are small integers handed out in order: a scan this far
// finds every object either side made.
constexpr GLuint MAX_OBJECT_NAME = 1 << 16;

// Both figures are in MiB. For the client, heapMb carries its anonymous memory instead of the
// malloc heap.
struct Memory {
    double residentMb = 0, heapMb = 0;
};

// The heap in use leaves out the hunk's block, which "meminfo" reports.
Memory Measure() {
    Memory m;
    std::ifstream status("/proc/self/status");
    // The kernel gives VmRSS in kB, and atof skips the blanks after the six-character prefix: a
    // value of 204800 becomes 200.
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) m.residentMb = std::atof(line.c_str() + 6) / 1024;
    struct mallinfo2 info = mallinfo2();
    Hunk::Stats hunk = Hunk::GetStats();
    // Stays 0 in a process that never set up a hunk, such as the bare child.
    size_t hunkBlock = hunk.initialized ? hunk.total : 0;
    // hblkhd adds the blocks malloc took with mmap, which uordblks leaves out. The subtraction is
    // unsigned, so it depends on the hunk's block being a malloc allocation counted in one of the
    // two sums.
    m.heapMb = static_cast<double>(info.uordblks + info.hblkhd - hunkBlock) / (1 << 20);
    return m;
}

// Steps, each "name resident heap", in the order taken.
struct Report {
    std::vector<std::pair<std::string, Memory>> steps;
    std::map<std::string, double> values;
    // Records the total held at this moment, not the growth since the step before. The order of
    // calls is the order of the report.
    void Step(const std::string& name) { steps.emplace_back(name, Measure()); }
    void Write(const std::string& path) const {
        std::ofstream out(path);
        for (const auto& step : steps)
            out << "step " << step.first << " " << step.second.residentMb << " " << step.second.heapMb << "\n";
        for (const auto& value : values) out << "value " << value.first << " " << value.second << "\n";
    }
    // Parses what Write produced. Fields are split at white space, so step and value names must
    // not contain blanks. A file that cannot be opened gives an empty report.
    static Report Read(const std::string& path) {
        Report r;
        std::ifstream in(path);
        for (std::string kind, name; in >> kind >> name;) {
            if (kind == "step") {
                Memory m;
                in >> m.residentMb >> m.heapMb;
                r.steps.emplace_back(name, m);
            } else {
                in >> r.values[name];
            }
        }
        return r;
    }
    // The most recent step, or zeros when there is none; the ratios in the benchmark depend on
    // "first_frame" being taken last.
    Memory Last() const { return steps.empty() ? Memory{} : steps.back().second; }
};

// ---- What the engine made, as GL tells it.

struct Level {
    // For a cube map this is one of its six face targets, otherwise the texture's own target.
    GLenum face;
    int level, width, height, depth;
    GLenum internalFormat;
    int compressedSize; // 0 when not compressed
};
struct Texture {
    GLenum target;
    std::vector<Level> levels;
};
struct Shader {
    GLenum type;
    std::string source;
};
struct Program {
    // Shader names from the engine's context. They serve as keys into Inventory::shaders and mean
    // nothing as GL names in the bare child.
    std::vector<GLuint> shaders;
    // Location first, then the attribute's name.
    std::vector<std::pair<GLint, std::string>> attributes;
};
struct Buffer {
    GLint size;
    GLenum usage;
};
struct Renderbuffer {
    GLenum internalFormat;
    GLint width, height, samples;
};
struct Inventory {
    // The bare child asks for a context of this version and profile.
    GLint major = 0, minor = 0, profileMask = 0;
    std::vector<Texture> textures;
    // Keyed by GL name, so a shader attached to several programs is stored once.
    std::map<GLuint, Shader> shaders;
    std::vector<Program> programs;
    std::vector<Buffer> buffers;
    std::vector<Renderbuffer> renderbuffers;
};

GLint TexLevel(GLenum face, int level, GLenum what) {
    GLint v = 0;
    glGetTexLevelParameteriv(face, level, what, &v);
    return v;
}

// Needs the engine's context to be current. Textures come from the engine's image list, while
// programs, buffers and renderbuffers are found by trying names. It changes GL bindings and
// allocates copies of the sources, so it has to run after the last memory step.
Inventory TakeInventory() {
    Inventory inv;
    glGetIntegerv(GL_MAJOR_VERSION, &inv.major);
    glGetIntegerv(GL_MINOR_VERSION, &inv.minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &inv.profileMask);
    for (const auto& image : Image::Images().list) {
        if (!image->texnum) continue;
        Texture t{image->type, {}};
        glBindTexture(t.target, image->texnum);
        std::vector<GLenum> faces = {t.target};
        if (t.target == GL_TEXTURE_CUBE_MAP) {
            faces.clear();
            // The six face constants are consecutive in GL, so adding f walks through them.
            for (int f = 0; f < 6; f++) faces.push_back(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f);
        }
        // Stops at the first level where no face has a width. A 256x256 texture with a full mip
        // chain yields levels 0 to 8 and ends at 9; sixteen levels would suffice for a side of
        // 32768.
        for (int level = 0; level < 16; level++) {
            bool any = false;
            for (GLenum face : faces) {
                GLint w = TexLevel(face, level, GL_TEXTURE_WIDTH);
                if (!w) continue;
                any = true;
                // GL raises an error when the compressed size is asked of an uncompressed level,
                // so the size is queried only after this test.
                bool compressed = TexLevel(face, level, GL_TEXTURE_COMPRESSED) != 0;
                t.levels.push_back({face, level, w, TexLevel(face, level, GL_TEXTURE_HEIGHT),
                                    TexLevel(face, level, GL_TEXTURE_DEPTH),
                                    static_cast<GLenum>(TexLevel(face, level, GL_TEXTURE_INTERNAL_FORMAT)),
                                    compressed ? TexLevel(face, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE) : 0});
            }
            if (!any) break;
        }
        glBindTexture(t.target, 0);
        inv.textures.push_back(t);
    }
    // Name 0 is never an object. Programs, buffers and renderbuffers have separate name spaces, so
    // one number can pass several of the tests below, which is why they are not chained with else.
    for (GLuint id = 1; id < MAX_OBJECT_NAME; id++) {
        if (glIsProgram(id)) {
            Program p;
            GLuint attached[16];
            GLsizei count = 0;
            // Lists only shaders still attached. A program whose shaders were all detached ends up
            // with an empty list and is left out below.
            glGetAttachedShaders(id, 16, &count, attached);
            for (GLsizei i = 0; i < count; i++) {
                GLuint s = attached[i];
                p.shaders.push_back(s);
                if (inv.shaders.count(s)) continue;
                GLint type = 0, length = 0;
                glGetShaderiv(s, GL_SHADER_TYPE, &type);
                glGetShaderiv(s, GL_SHADER_SOURCE_LENGTH, &length);
                // The reported length includes the terminating null and is 0 for a shader without
                // source; the minimum of 1 keeps the buffer usable in that case.
                std::string source(static_cast<size_t>(std::max(length, 1)), '\0');
                glGetShaderSource(s, length, nullptr, &source[0]);
                // Drops the terminator: a source of 3 characters reports length 4 and is cut back
                // to 3.
                source.resize(std::strlen(source.c_str()));
                inv.shaders[s] = {static_cast<GLenum>(type), source};
            }
            GLint attributes = 0;
            glGetProgramiv(id, GL_ACTIVE_ATTRIBUTES, &attributes);
            for (GLint a = 0; a < attributes; a++) {
                char name[256];
                GLint size;
                GLenum type;
                glGetActiveAttrib(id, static_cast<GLuint>(a), sizeof(name), nullptr, &size, &type, name);
                GLint location = glGetAttribLocation(id, name);
                // Built-in inputs are dropped because GL refuses to bind a location to a name that
                // starts with "gl_".
                if (location >= 0 && std::strncmp(name, "gl_", 3) != 0) p.attributes.emplace_back(location, name);
            }
            if (!p.shaders.empty()) inv.programs.push_back(p);
        }
        if (glIsBuffer(id)) {
            glBindBuffer(GL_COPY_READ_BUFFER, id);
            Buffer b{0, GL_STATIC_DRAW};
            GLint usage = 0;
            glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &b.size);
            glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_USAGE, &usage);
            b.usage = static_cast<GLenum>(usage);
            // A buffer without storage has nothing to reproduce.
            if (b.size > 0) inv.buffers.push_back(b);
        }
        if (glIsRenderbuffer(id)) {
            glBindRenderbuffer(GL_RENDERBUFFER, id);
            Renderbuffer r{};
            GLint format = 0;
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &r.width);
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &r.height);
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &r.samples);
            r.internalFormat = static_cast<GLenum>(format);
            if (r.width > 0) inv.renderbuffers.push_back(r);
        }
    }
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return inv;
}

// Writes text records that each start with a letter for their kind, in the field order
// ReadInventory expects; the two functions must change together. Binary mode keeps the byte counts
// of the sources exact.
void WriteInventory(const Inventory& inv, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "V " << inv.major << " " << inv.minor << " " << inv.profileMask << "\n";
    for (const Texture& t : inv.textures) {
        out << "T " << t.target << " " << t.levels.size() << "\n";
        for (const Level& l : t.levels)
            out << l.face << " " << l.level << " " << l.width << " " << l.height << " " << l.depth << " "
                << l.internalFormat << " " << l.compressedSize << "\n";
    }
    // The length goes ahead of the source because the source itself holds blanks and line ends, so
    // the reader cannot find its end by splitting.
    for (const auto& s : inv.shaders) out << "S " << s.first << " " << s.second.type << " " << s.second.source.size()
                                         << "\n" << s.second.source << "\n";
    for (const Program& p : inv.programs) {
        out << "P " << p.shaders.size();
        for (GLuint s : p.shaders) out << " " << s;
        out << " " << p.attributes.size() << "\n";
        for (const auto& a : p.attributes) out << a.first << " " << a.second << "\n";
    }
    for (const Buffer& b : inv.buffers) out << "B " << b.size << " " << b.usage << "\n";
    for (const Renderbuffer& r : inv.renderbuffers)
        out << "R " << r.internalFormat << " " << r.width << " " << r.height << " " << r.samples << "\n";
}

Inventory ReadInventory(const std::string& path) {
    Inventory inv;
    std::ifstream in(path, std::ios::binary);
    for (std::string kind; in >> kind;) {
        if (kind == "V") {
            in >> inv.major >> inv.minor >> inv.profileMask;
        } else if (kind == "T") {
            Texture t;
            size_t count;
            in >> t.target >> count;
            // The count read just before sizes the list, and the loop then reads exactly that many
            // levels.
            t.levels.resize(count);
            for (Level& l : t.levels)
                in >> l.face >> l.level >> l.width >> l.height >> l.depth >> l.internalFormat >> l.compressedSize;
            inv.textures.push_back(t);
        } else if (kind == "S") {
            GLuint id;
            Shader s;
            size_t length;
            in >> id >> s.type >> length;
            // Skips the one line end after the length. Without this the source would begin with it
            // and lose its own last character.
            in.get();
            s.source.resize(length);
            // The line end written after the source is left unread here; the next >> skips it as
            // white space.
            in.read(&s.source[0], static_cast<std::streamsize>(length));
            inv.shaders[id] = s;
        } else if (kind == "P") {
            Program p;
            size_t shaders, attributes;
            in >> shaders;
            p.shaders.resize(shaders);
            for (GLuint& s : p.shaders) in >> s;
            in >> attributes;
            p.attributes.resize(attributes);
            for (auto& a : p.attributes) in >> a.first >> a.second;
            inv.programs.push_back(p);
        } else if (kind == "B") {
            Buffer b;
            in >> b.size >> b.usage;
            inv.buffers.push_back(b);
        } else if (kind == "R") {
            Renderbuffer r;
            in >> r.internalFormat >> r.width >> r.height >> r.samples;
            inv.renderbuffers.push_back(r);
        }
    }
    return inv;
}

// ---- The engine's side.

int EngineChild(const std::string& pak, const std::string& map, const std::string& out) {
    Report report;
    // The starting point, taken before the engine has loaded anything.
    report.Step("process");
    // A home of its own: no program binaries from an earlier run.
    std::string home = MakeTempDir();
    FS::SetHomePath(home);
    if (!Bench::StartWindowedRenderer(WIDTH, HEIGHT, {"korvessa", pak.c_str()}, Bench::Start::AS_THE_CLIENT,
                                      true))
        return 1;
    report.Step("renderer");
    RE_LoadWorldMap(("maps/" + map + ".bsp").c_str());
    // The return value becomes the exit code, so the parent sees a failed load and skips the
    // benchmark.
    if (!tr.world) return 1;
    report.Step("map");
    refSceneDef_t view{};
    view.width = WIDTH;
    view.height = HEIGHT;
    view.fovX = 90;
    // The vertical angle that matches 90 degrees across 1280x720: 2 * atan(tan(45) * 720 / 1280) =
    // 58.7155 degrees.
    view.fovY = 58.7155f;
    const bspModel_t& world = tr.world->models[0];
    // The camera stands at the middle of the world model's bounds and looks along the x axis, so
    // no map needs a view of its own. Bounds of -512 and 1024 on one axis put it at 256.
    for (int k = 0; k < 3; k++) view.viewOrigin[k] = (world.mins[k] + world.maxs[k]) * 0.5f;
    VectorSet(view.viewAxis[0], 1, 0, 0);
    VectorSet(view.viewAxis[1], 0, 1, 0);
    VectorSet(view.viewAxis[2], 0, 0, 1);
    Bench::DrawFrame(view);
    // Taken before the inventory, whose copies of the shader sources would otherwise count as the
    // engine's heap.
    report.Step("first_frame");
    Hunk::Stats hunk = Hunk::GetStats();
    report.values["hunk_mb"] = static_cast<double>(hunk.low.permanent + hunk.high.permanent) / (1 << 20);
    report.values["world_data_mb"] = static_cast<double>(tr.world->dataSize) / (1 << 20);
    Inventory inv = TakeInventory();
    report.values["textures"] = static_cast<double>(inv.textures.size());
    report.values["programs"] = static_cast<double>(inv.programs.size());
    report.values["shaders"] = static_cast<double>(inv.shaders.size());
    report.values["buffers"] = static_cast<double>(inv.buffers.size());
    // The parent builds the same name, output path plus ".inventory", when it starts the bare
    // child.
    WriteInventory(inv, out + ".inventory");
    report.Write(out);
    std::filesystem::remove_all(home);
    // The process ends here: the benchmark measured what it needed.
    std::fflush(nullptr);
    // Skips static destructors and exit handlers, and with them stdio's own flushing, hence the
    // fflush before it. The report and inventory are complete by now, as their streams closed when
    // the writing functions returned.
    _exit(0);
}

// ---- The same work without the engine.

bool IsDepth(GLenum f) {
    return f == GL_DEPTH_COMPONENT16 || f == GL_DEPTH_COMPONENT24 || f == GL_DEPTH_COMPONENT32 ||
           f == GL_DEPTH_COMPONENT32F || f == GL_DEPTH_COMPONENT;
}
bool IsDepthStencil(GLenum f) { return f == GL_DEPTH24_STENCIL8 || f == GL_DEPTH32F_STENCIL8 || f == GL_DEPTH_STENCIL; }
// GL accepts pixels for integer textures only in the _INTEGER formats, so these need a branch of
// their own in UploadFormat.
bool IsInteger(GLenum f) {
    switch (f) {
    case GL_R8UI: case GL_R16UI: case GL_R32UI: case GL_RG8UI: case GL_RG16UI: case GL_RG32UI: case GL_RGBA8UI:
    case GL_RGBA16UI: case GL_RGBA32UI: case GL_R8I: case GL_R16I: case GL_R32I: case GL_RG32I: case GL_RGBA32I:
        return true;
    default:
        return false;
    }
}

// Pixels for a level: format and type that the internal format accepts.
void UploadFormat(GLenum internalFormat, GLenum& format, GLenum& type) {
    if (IsDepth(internalFormat)) {
        format = GL_DEPTH_COMPONENT;
        type = GL_FLOAT;
    } else if (IsDepthStencil(internalFormat)) {
        format = GL_DEPTH_STENCIL;
        type = GL_UNSIGNED_INT_24_8;
    } else if (IsInteger(internalFormat)) {
        format = GL_RGBA_INTEGER;
        type = GL_UNSIGNED_INT;
    } else {
        // Ordinary colour formats land here and take four floats a texel, which GL converts to the
        // internal format.
        format = GL_RGBA;
        type = GL_FLOAT;
    }
}

int BareChild(const std::string& inventoryPath, const std::string& out) {
    Report report;
    report.Step("process");
    // Read after the "process" step, so that step shows the program before it holds any of the
    // inventory.
    Inventory inv = ReadInventory(inventoryPath);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // SDL applies these attributes when the window and context are created, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, inv.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, inv.minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, (inv.profileMask & GL_CONTEXT_CORE_PROFILE_BIT)
                                                          ? SDL_GL_CONTEXT_PROFILE_CORE
                                                          : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, WIDTH, HEIGHT,
                                          SDL_WINDOW_OPENGL);
    if (!window) return 1;
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) return 1;
    // Makes GLEW load entry points even if the driver does not list their extension, which older
    // GLEW needs in a core profile.
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return 1;
    // glewInit can leave an error behind in a core profile. Reading it here keeps it out of
    // "gl_errors" at the end.
    glGetError();
    report.Step("context");

    // Program by program, each one's stages compiled just before it is
    // linked, in the order the engine made them.
    std::map<GLuint, GLuint> shaders;
    int linked = 0;
    for (const Program& p : inv.programs) {
        GLuint program = glCreateProgram();
        for (GLuint s : p.shaders) {
            // Maps the engine's shader name to the one created here. A shader shared by two
            // programs is compiled for the first and only attached for the second.
            if (!shaders.count(s)) {
                const Shader& source = inv.shaders[s];
                GLuint shader = glCreateShader(source.type);
                const char* text = source.source.c_str();
                glShaderSource(shader, 1, &text, nullptr);
                glCompileShader(shader);
                shaders[s] = shader;
            }
            glAttachShader(program, shaders[s]);
        }
        // Attribute locations take effect at link time, so they are bound before glLinkProgram.
        for (const auto& a : p.attributes) glBindAttribLocation(program, static_cast<GLuint>(a.first), a.second.c_str());
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        // Counts the successes; beside the engine's "programs" value it shows whether the
        // comparison covers the same set.
        linked += ok != 0;
    }
    report.values["programs_linked"] = linked;
    report.Step("programs");

    for (const Texture& t : inv.textures) {
        GLuint texture;
        glGenTextures(1, &texture);
        glBindTexture(t.target, texture);
        // The highest level uploaded, used for GL_TEXTURE_MAX_LEVEL below.
        int top = 0;
        for (const Level& l : t.levels) {
            top = std::max(top, l.level);
            size_t texels = static_cast<size_t>(l.width) * l.height * std::max(l.depth, 1);
            // 16 bytes a texel is the largest case UploadFormat can choose, four channels of 4
            // bytes; depth formats read only part of it. A 64x64 level gets 65536 bytes.
            // Compressed levels need exactly their recorded size.
            std::vector<uint8_t> pixels(l.compressedSize ? static_cast<size_t>(l.compressedSize) : texels * 16);
            if (l.compressedSize) {
                if (t.target == GL_TEXTURE_3D)
                    glCompressedTexImage3D(l.face, l.level, l.internalFormat, l.width, l.height, l.depth, 0,
                                           l.compressedSize, pixels.data());
                else
                    glCompressedTexImage2D(l.face, l.level, l.internalFormat, l.width, l.height, 0, l.compressedSize,
                                           pixels.data());
                continue;
            }
            GLenum format, type;
            UploadFormat(l.internalFormat, format, type);
            if (t.target == GL_TEXTURE_3D)
                glTexImage3D(l.face, l.level, static_cast<GLint>(l.internalFormat), l.width, l.height, l.depth, 0, format,
                             type, pixels.data());
            else
                glTexImage2D(l.face, l.level, static_cast<GLint>(l.internalFormat), l.width, l.height, 0, format, type,
                             pixels.data());
        }
        // GL's default limit is 1000, which would leave a texture with a shorter mip chain
        // incomplete. With levels 0 to 3 the limit becomes 3.
        glTexParameteri(t.target, GL_TEXTURE_MAX_LEVEL, top);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    report.Step("textures");

    for (const Buffer& b : inv.buffers) {
        GLuint buffer;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
        // Real bytes are uploaded rather than a null pointer, since storage that is never written
        // may not show up in the resident set.
        std::vector<uint8_t> bytes(static_cast<size_t>(b.size));
        glBufferData(GL_COPY_WRITE_BUFFER, b.size, bytes.data(), b.usage);
    }
    for (const Renderbuffer& r : inv.renderbuffers) {
        GLuint renderbuffer;
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        // With 0 samples this call makes ordinary single-sampled storage, so it serves both kinds.
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, r.samples, r.internalFormat, r.width, r.height);
    }
    report.Step("buffers");

    glClearColor(0.1f, 0.1f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    // Waits for the GL work to complete, so the memory read next includes what drawing the frame
    // needed.
    glFinish();
    // Stored as 0 or 1: whether an error was pending, not how many there were.
    report.values["gl_errors"] = glGetError() != GL_NO_ERROR;
    report.Step("first_frame");
    report.Write(out);
    std::fflush(nullptr);
    _exit(0);
}

// ---- The benchmark: both children in turn, and the client program.

bool RunChild(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Starts this same binary afresh, so the child does not carry the parent's heap into its
        // figures. The first argument is only the program name; main looks at the second.
        execv("/proc/self/exe", argv.data());
        // Reached only when execv fails. _exit keeps the forked copy from running the parent's
        // exit handlers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed, like one with a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The client program in a local game on the map, modules in-process as the
// run command plays it; its resident set and anonymous memory read from
// outside once it printed meminfo, a second after it entered the game.
bool MeasureClient(const std::string& map, const std::string& homePath, Memory& client, double& hunkMb) {
    std::string logPath = homePath + "/client.log";
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(logPath.c_str(), "w", stdout) || !freopen(logPath.c_str(), "a", stderr)) _exit(127);
        // The last argument decides about a value already in the environment: 0 keeps the caller's
        // driver choice, while the 1 on the next line replaces what is there.
        setenv("ALSOFT_DRIVERS", "null", 0);
        setenv("KORVESSA_ERROR_BOX_SECONDS", "0", 1);
        std::string program = std::string(ORVANE_BINARY_DIR) + "/korvessa";
        // No crash server: with one, the game runs in a child of this pid.
        execl(program.c_str(), "korvessa", "-homepath", homePath.c_str(), "-set", "common.breakpad.enabled", "0",
              "-set", "net_enabled", "0", "-set",
              "vm.sgame.type", "3", "-set", "vm.cgame.type", "3", "-set", "activeAction",
              "delay 1000 meminfo; delay 30000 quit", "+devmap", map.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool seen = false;
    // Starting builds every program: minutes on a loaded machine.
    for (int i = 0; i < 6000 && !seen; i++) {
        usleep(100000);
        std::ifstream log(logPath);
        for (std::string line; std::getline(log, line);) {
            if (line.find("total hunk in use") == std::string::npos) continue;
            // The line begins with the number of bytes: 104857600 gives 100.
            hunkMb = std::atof(line.c_str()) / (1 << 20);
            seen = true;
        }
        int status;
        // The client ended by itself and has been reaped by this call, so there is no process left
        // to read or to signal.
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
    }
    if (seen) {
        // The client must still be running here, as its /proc entries go away with it; the delay
        // before its quit command leaves time for the reading.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 6, "VmRSS:") == 0) client.residentMb = std::atof(line.c_str() + 6) / 1024;
        // Counts resident anonymous pages of the whole process. Unlike Measure it does not take
        // the hunk out, so the result is reported as "anonymous" and not as heap.
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);)
            if (line.compare(0, 10, "Anonymous:") == 0) client.heapMb = std::atof(line.c_str() + 10) / 1024;
    }
    // Also reached when the wait ran out. The waitpid after it reaps the client, so it is gone
    // before the caller deletes its home directory.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return seen;
}

void BM_MemoryAfterFirstFrame(benchmark::State& state, const char* pak, const char* map) {
    if (TestSupport::StartXvfb().empty()) return state.SkipWithError("no Xvfb display");
    std::string dir = MakeTempDir();
    std::string engineOut = dir + "/engine", bareOut = dir + "/bare";
    Report engine, bare;
    // The order matters: the bare child's input is the inventory that the engine child has just
    // written.
    for (auto _ : state) {
        if (!RunChild({"memory", ENGINE_ARGUMENT, pak, map, engineOut}))
            return state.SkipWithError("the engine did not draw its first frame");
        if (!RunChild({"memory", BARE_ARGUMENT, engineOut + ".inventory", bareOut}))
            return state.SkipWithError("the bare program did not draw its first frame");
        engine = Report::Read(engineOut);
        bare = Report::Read(bareOut);
    }
    for (const auto& step : engine.steps) {
        state.counters["engine_" + step.first + "_rss_mb"] = step.second.residentMb;
        state.counters["engine_" + step.first + "_heap_mb"] = step.second.heapMb;
    }
    for (const auto& step : bare.steps) {
        state.counters["bare_" + step.first + "_rss_mb"] = step.second.residentMb;
        state.counters["bare_" + step.first + "_heap_mb"] = step.second.heapMb;
    }
    for (const auto& value : engine.values) state.counters[value.first] = value.second;
    state.counters["bare_programs_linked"] = bare.values["programs_linked"];
    // The floor of 1 MB avoids dividing by zero when the bare report is empty. 600 MB against 400
    // gives 1.5.
    state.counters["rss_x_bare"] = engine.Last().residentMb / std::max(bare.Last().residentMb, 1.0);
    state.counters["heap_x_bare"] = engine.Last().heapMb / std::max(bare.Last().heapMb, 1.0);
    Memory client;
    double clientHunk = 0;
    // A client that does not start or never prints its hunk use costs only its own counters; the
    // figures of the two children are still reported.
    if (MeasureClient(map, dir, client, clientHunk)) {
        state.counters["client_rss_mb"] = client.residentMb;
        state.counters["client_anonymous_mb"] = client.heapMb;
        state.counters["client_hunk_mb"] = clientHunk;
        state.counters["client_rss_x_bare"] = client.residentMb / std::max(bare.Last().residentMb, 1.0);
    }
    std::filesystem::remove_all(dir);
}
// One iteration is fixed because each starts two processes, and a second would only overwrite the
// reports of the first.
BENCHMARK_CAPTURE(BM_MemoryAfterFirstFrame, plaza, "map-plaza", "plaza")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MemoryAfterFirstFrame, halls_2k, "map-halls", "halls_2k")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    // The children are recognised before the benchmark library sees the arguments, which it would
    // reject as unknown. The engine child gets the flag, pak, map and output path, so argc is 5;
    // the bare child gets the flag, inventory and output path, so it is 4.
    if (argc == 5 && std::strcmp(argv[1], ENGINE_ARGUMENT) == 0) return EngineChild(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], BARE_ARGUMENT) == 0) return BareChild(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
