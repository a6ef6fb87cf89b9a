// Deform shaders and the permutation build.
#include "engine/renderer/gpu/gl_shader_manager.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "engine/core/Digest.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/renderer/gpu/gl_binary_cache.h"
#include "engine/renderer/gpu/gl_shader.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

// Turns material deform steps into GLSL text, compiles that text once per distinct string and
// links it with a program's vertex and fragment stages into permutations. GenerateHeaders has to
// run first, since its texts enter both the compiles and the checksum. PrepareShader comes next,
// because it sizes the permutation table and assembles the stage texts. BuildPermutation then
// tries the binary cache for deform index 0, or goes through CompilePermutation and LinkProgram,
// and fills the record's uniform tables. Compile and link failures leave as ShaderException after
// the driver's log is written.
GLShaderManager gl_shaderManager;

namespace {

// Indexed by waveFunc, so the order must follow its codes: 1 gives DSTEP_SIN, 6 gives DSTEP_NOISE.
const char* const waveNames[] = {"DSTEP_NONE",     "DSTEP_SIN",          "DSTEP_SQUARE", "DSTEP_TRIANGLE",
                                 "DSTEP_SAWTOOTH", "DSTEP_INV_SAWTOOTH", "DSTEP_NOISE"};

// A code outside 0 to 6, such as -1 or 7, becomes DSTEP_NONE instead of reading past the table.
const char* WaveName(int code) { return code >= 0 && code <= 6 ? waveNames[code] : "DSTEP_NONE"; }

void CheckErrorsUnlessThreaded() {
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}

// Material scripts can hold any number; GLSL cannot take "nan" or "inf".
double Finite(float value) { return std::isfinite(value) ? value : 0.0; }

// A null cvar pointer counts as off.
bool CvarOn(const legacyCvar_t* cvar) { return cvar && cvar->integer != 0; }

// Whether a macro asks for a feature a renderer cvar switched off.
bool SkippedByCvars(const std::string& macro) {
    // The one test that is not negated: light mapping is dropped when r_vertexLighting is on,
    // while the tests below drop a feature whose cvar is off.
    if (macro == "USE_LIGHT_MAPPING") return CvarOn(r_vertexLighting);
    if (macro == "USE_NORMAL_MAPPING") return !CvarOn(r_normalMapping);
    if (macro == "USE_DELUXE_MAPPING") return !CvarOn(r_deluxeMapping);
    if (macro == "USE_PHYSICAL_MAPPING") return !CvarOn(r_physicalMapping);
    if (macro == "USE_REFLECTIVE_SPECULAR") return !CvarOn(r_specularMapping);
    if (macro == "USE_RELIEF_MAPPING") return !CvarOn(r_reliefMapping);
    // Dropped only when both cvars are off: with r_reliefMapping 0 and r_normalMapping 1 the
    // permutation is still built.
    if (macro == "USE_HEIGHTMAP_IN_NORMALMAP") return !CvarOn(r_reliefMapping) && !CvarOn(r_normalMapping);
    return false;
}

// Must run before LinkProgram, because GL applies bound attribute locations at link time. The same
// numbers in all programs let one vertex layout serve them.
void BindAttributeLocations(GLuint program) {
    for (int location = 0; location < ATTR_INDEX_MAX; ++location)
        glBindAttribLocation(program, location, attributeNames[location]);
}

// A stored binary matches only this source, this driver and this list of macros. The ids go in
// because changing the macro list changes what a permutation number stands for.
binaryCacheKey_t CacheKey(const GLShader* shader) {
    binaryCacheKey_t key{shader->_checkSum, gl_shaderManager._driverVersionHash, {}};
    for (const GLCompileMacro* macro : shader->GetCompileMacros())
        key.macroIds.push_back(static_cast<uint32_t>(macro->GetId()));
    return key;
}

// Without a home path there is nowhere of the user's to keep binaries.
bool CacheUsable() {
    // A non-empty shader path turns the cache off, and it stays off when external shaders failed
    // and the built-in ones took over, since the path is still set.
    return glConfig2.getProgramBinaryAvailable && GLSL_GetShaderPath().empty() && !FS::GetHomePath().empty();
}

} // namespace

// The steps become one macro line, in list order. No steps give the bare define, which is still
// valid GLSL and is the text behind deform index 0. The text is also the lookup key, so steps that
// print alike share one shader.
std::string GLShaderManager::DeformText(const deformStage_t* steps, int numSteps) {
    std::string text = "#define DEFORM_STEPS ";
    text.reserve(256);
    for (int i = 0; i < numSteps; ++i) {
        const deformStage_t& s = steps[i];
        switch (s.deformation) {
        case 1:
            text += "DSTEP_LOAD_POS(1.0, 1.0, 1.0) ";
            // For example waveFunc 1, phase 0, spread 0.01 and frequency 2 print
            // DSTEP_SIN(0.000000, 0.010000, 2.000000).
            text += Str::Format("%s(%f, %f, %f) ", WaveName(s.waveFunc), Finite(s.phase), Finite(s.deformationSpread),
                                Finite(s.frequency));
            text += "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) ";
            text += Str::Format("DSTEP_MODIFY_POS(%f, %f, 1.0) ", Finite(s.base), Finite(s.amplitude));
            break;
        case 2:
            text += "DSTEP_LOAD_POS(1.0, 1.0, 1.0) ";
            text += Str::Format("DSTEP_NOISE(0.0, 0.0, %f) ", Finite(s.frequency));
            // The amplitude is scaled before printing: 0.5 comes out as 0.490000.
            text += Str::Format("DSTEP_MODIFY_NORM(0.0, %f, 1.0) ", Finite(0.98f * s.amplitude));
            break;
        case 3:
            text += "DSTEP_LOAD_TC(1.0, 0.0, 0.0) ";
            // The speed is scaled by a thousandth, so a bulgeSpeed of 1000 prints as 1.000000.
            text += Str::Format("DSTEP_SIN(0.0, %f, %f) ", Finite(s.bulgeWidth), Finite(0.001f * s.bulgeSpeed));
            text += "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) ";
            text += Str::Format("DSTEP_MODIFY_POS(0.0, %f, 1.0) ", Finite(s.bulgeHeight));
            break;
        case 4:
            // Passes 0.0 where the wave case passes its spread, and loads no position first.
            text += Str::Format("%s(%f, 0.0, %f) ", WaveName(s.waveFunc), Finite(s.phase), Finite(s.frequency));
            text += Str::Format("DSTEP_LOAD_VEC(%f, %f, %f) ", Finite(s.moveVector[0]), Finite(s.moveVector[1]),
                                Finite(s.moveVector[2]));
            text += Str::Format("DSTEP_MODIFY_POS(%f, %f, 1.0) ", Finite(s.base), Finite(s.amplitude));
            break;
        case 5:
            text += "DSTEP_LOAD_POS(1.0, 1.0, 1.0) ";
            text += Str::Format("DSTEP_ROTGROW(%f, %f, %f) ", Finite(s.moveVector[0]), Finite(s.moveVector[1]),
                                Finite(s.moveVector[2]));
            text += "DSTEP_LOAD_COLOR(1.0, 1.0, 1.0) ";
            text += "DSTEP_MODIFY_COLOR(-1.0, 1.0, 0.0) ";
            break;
        // An unknown code adds no text, so a list of nothing but unknown steps shares the shader
        // of the empty list.
        default: break;
        }
    }
    return text;
}

int GLShaderManager::GetDeformShaderIndex(const deformStage_t* steps, int numSteps) {
    std::string text = DeformText(steps, numSteps);
    // The map holds index plus one, so the 0 that operator[] creates for a new text means not
    // compiled yet. If the compile throws, that 0 stays and the next call tries again.
    int& stored = _deformShaderLookup[text];
    if (stored - 1 >= 0) return stored - 1;
    // The define has to come before the source that uses it. The line directive restarts the
    // numbering, so driver messages refer to lines of the loaded file.
    std::string source = text + "\n#line 0\n" + GLSL_LoadShaderSource("glsl/deformVertexes_vp.glsl");
    GLuint shader =
        CompileShader("deformVertexes", source, GL_VERTEX_SHADER, {&_headers.versionDeclaration, &_headers.vertexHeader});
    _deformShaders.push_back(shader);
    // The reference may have moved while compiling: look the text up again.
    _deformShaderLookup[text] = static_cast<int>(_deformShaders.size());
    return static_cast<int>(_deformShaders.size()) - 1;
}

void GLShaderManager::WarnInfoLog(uint32_t object) {
    bool shader = glIsShader(object);
    GLint length = 0;
    if (shader)
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    else if (glIsProgram(object))
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        return Log::Warn("object is not a shader or program\n");
    // A driver may have nothing to say: an empty log, never a read of none.
    std::string log(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    // Stays 0 when there is no log, which also leaves the line break out of the message below.
    GLsizei written = 0;
    if (length > 0) {
        if (shader)
            glGetShaderInfoLog(object, length, &written, &log[0]);
        else
            glGetProgramInfoLog(object, length, &written, &log[0]);
    }
    std::string message = shader ? "Compile log:" : "Link log:";
    if (written > 0) message += "\n";
    // Going through c_str() drops the terminator and any unused tail of the buffer.
    message += log.c_str();
    Log::Warn("%s", message);
}

void GLShaderManager::FreeAll() {
    // The render thread may still be using these programs, so it is synchronised before anything
    // is destroyed.
    R_SyncRenderThread();
    // Destroying the programs deletes their GL objects: a reset leaves none.
    GLSL_ClearProgramPointers();
    // The queue holds plain pointers into _shaders, so it is emptied before the owners go.
    _shaderBuildQueue.clear();
    _shaders.clear();
    FreeDeformShaders();
    _totalBuildTime = 0;
    GL_BindNullProgram();
}

void GLShaderManager::GenerateHeaders() { _headers = GLSL_GenerateHeaders(GLSL_CurrentHeaderInputs()); }

void GLShaderManager::PrepareShader(GLShader* shader) {
    size_t count = shader->GetCompileMacros().size();
    shader->_permutations.clear();
    // One record per macro combination at deform index 0: 3 macros give 8 records.
    // BuildPermutation grows the table when a higher deform index is asked for.
    shader->_permutations.resize(size_t{1} << count);
    shader->NumberUniforms();
    std::string vertexLibraries, fragmentLibraries;
    shader->BuildVertexLibraryNames(vertexLibraries);
    shader->BuildFragmentLibraryNames(fragmentLibraries);
    shader->_vertexShaderText = GLSL_BuildShaderText(shader->GetMainShaderName(), vertexLibraries, GL_VERTEX_SHADER);
    shader->_fragmentShaderText =
        GLSL_BuildShaderText(shader->GetMainShaderName(), fragmentLibraries, GL_FRAGMENT_SHADER);
    // The engine constants are part of the checksum, so a changed constant makes cached binaries
    // stale even when the stage texts are the same.
    std::string all = _headers.engineConstants + shader->_vertexShaderText + shader->_fragmentShaderText;
    shader->_checkSum = Com_BlockChecksum(all.data(), static_cast<int>(all.size()));
}

void GLShaderManager::BuildAll() {
    while (!_shaderBuildQueue.empty()) {
        GLShader* shader = _shaderBuildQueue.front();
        uint32_t combinations = 1u << shader->GetCompileMacros().size();
        // Counts through all bit patterns. BuildPermutation returns false for the combinations
        // that are not valid, so they need no filter here.
        for (uint32_t macros = 0; macros < combinations; ++macros) BuildPermutation(shader, macros, 0);
        // Removed only after its last permutation, so an exception leaves the program at the front
        // of the queue.
        _shaderBuildQueue.pop_front();
    }
    Log::Notice("glsl shaders took %d msec to build", _totalBuildTime);
}

// The map's values are indexes into the vector, so both are emptied together. The next text
// compiled gets index 0 again.
void GLShaderManager::FreeDeformShaders() {
    for (GLuint shader : _deformShaders) glDeleteShader(shader);
    _deformShaders.clear();
    _deformShaderLookup.clear();
}

std::string GLShaderManager::NumberedSource(const std::string& source) {
    std::string listing;
    int number = 0;
    size_t start = 0;
    for (size_t end; (end = source.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = source.substr(start, end - start);
        // The directive itself is listed as 0 and the line after it as 1, so the numbering starts
        // afresh after the headers.
        if (line == "#line 0") number = 0;
        listing += Str::Format("%4d: %s\n", number, line);
        ++number;
    }
    return listing;
}

uint32_t GLShaderManager::CompileShader(const std::string& name, const std::string& text, uint32_t type,
                                        const std::vector<const std::string*>& headers) {
    GLuint shader = glCreateShader(type);
    CheckErrorsUnlessThreaded();
    std::vector<const GLchar*> strings;
    std::vector<GLint> lengths;
    // The headers go in the order given, ahead of the text. Callers put the version declaration
    // first, as GLSL requires. Explicit lengths spare GL the search for a terminator.
    for (const std::string* header : headers) {
        strings.push_back(header->data());
        lengths.push_back(static_cast<GLint>(header->size()));
    }
    strings.push_back(text.data());
    lengths.push_back(static_cast<GLint>(text.size()));
    glShaderSource(shader, static_cast<GLsizei>(strings.size()), strings.data(), lengths.data());
    glCompileShader(shader);
    CheckErrorsUnlessThreaded();
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled) return shader;

    GLint length = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
    // The source is read back from GL, so the listing shows headers and text as one piece. The
    // reported length includes a terminator, which the resize cuts off.
    std::string source(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    if (length > 0) glGetShaderSource(shader, length, nullptr, &source[0]);
    source.resize(std::strlen(source.c_str()));
    Log::Warn("Source for shader program %s:\n%s", name, NumberedSource(source));
    WarnInfoLog(shader);
    // Deleted before the throw, because the caller never receives the name.
    glDeleteShader(shader);
    throw ShaderException(
        Str::Format("Couldn't compile %s shader: %s", type == GL_VERTEX_SHADER ? "vertex" : "fragment", name));
}

void GLShaderManager::LinkProgram(uint32_t program) {
    // The hint has to be set before linking for the binary to be retrievable afterwards.
    if (glConfig2.getProgramBinaryAvailable) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return;
    WarnInfoLog(program);
    throw ShaderException("Shaders failed to link!");
}

void GLShaderManager::CompilePermutation(GLShader* shader, GLShaderPermutation& record, const std::string& macros) {
    std::string prelude;
    std::istringstream tokens(macros);
    std::string macro;
    // Splits at white space, so "USE_SHADOWING LIGHT_PROJ " gives two guarded defines. The first
    // macro that a cvar rules out ends the call before anything is compiled.
    while (tokens >> macro) {
        if (SkippedByCvars(macro)) {
            record.skipped = true;
            return;
        }
        prelude += Str::Format("#ifndef %s\n#define %s 1\n#endif\n", macro, macro);
    }
    record.skipped = false;
    Log::Debug("building %s shader permutation with macro: %s", shader->GetMainShaderName(),
               macros.empty() ? std::string("none") : macros);
    // A deformed permutation may have compiled the base's stages already:
    // compiling them again would lose the first objects.
    if (!record.vertexShader)
        record.vertexShader = CompileShader(shader->GetName(), prelude + shader->_vertexShaderText, GL_VERTEX_SHADER,
                                            {&_headers.versionDeclaration, &_headers.vertexHeader,
                                             &_headers.compatHeader, &_headers.engineConstants});
    if (!record.fragmentShader)
        record.fragmentShader = CompileShader(shader->GetName(), prelude + shader->_fragmentShaderText,
                                              GL_FRAGMENT_SHADER,
                                              {&_headers.versionDeclaration, &_headers.fragmentHeader,
                                               &_headers.compatHeader, &_headers.engineConstants});
}

bool GLShaderManager::BuildPermutation(GLShader* shader, uint32_t macroBits, int deformIndex) {
    int start = ri.Milliseconds ? ri.Milliseconds() : 0;
    size_t count = shader->GetCompileMacros().size();
    size_t index = shader->PermutationIndex(macroBits, deformIndex);
    auto& permutations = shader->_permutations;
    // A skipped permutation has a program object too, so it is not tried again.
    if (index < permutations.size() && permutations[index].program) return false;

    std::string macros;
    if (!shader->GetCompileMacrosString(macroBits, macros)) return false;
    // A deform index nothing handed out is a caller's fault: refuse before any GL object.
    if (deformIndex < 0 || static_cast<size_t>(deformIndex) >= _deformShaders.size())
        throw ShaderException(Str::Format("Unknown deform shader %d", deformIndex));
    shader->BuildExtraMacros(macros);
    // Room for all deform indexes up to this one: 3 macros and deform index 2 give (2 + 1) << 3 =
    // 24 records.
    if (index >= permutations.size()) permutations.resize((static_cast<size_t>(deformIndex) + 1) << count);
    // Keeps the macro bits alone, which is the record of the same combination at deform index 0.
    // With 3 macros the mask is 7.
    uint32_t undeformed = macroBits & static_cast<uint32_t>((1u << count) - 1);

    // Taken after the resize, which may move the records.
    GLShaderPermutation& record = permutations[index];
    record.program = glCreateProgram();
    record.attribs = shader->_vertexAttribsRequired;

    // Index 0 is the only one cached. Higher indexes are handed out in order of request, so the
    // same number can mean another deform text in the next run.
    if (deformIndex == 0) {
        std::string path = GLSL_BinaryCachePath(shader->GetName(), static_cast<unsigned>(index));
        bool cached = CacheUsable() &&
                      GLSL_LoadProgramBinary(record.program, path, CacheKey(shader), _shaderBinaryCacheInvalidated);
        if (!cached) {
            CompilePermutation(shader, record, macros);
            if (record.skipped) return true;
            glAttachShader(record.program, record.vertexShader);
            glAttachShader(record.program, _deformShaders[0]);
            glAttachShader(record.program, record.fragmentShader);
            BindAttributeLocations(record.program);
            LinkProgram(record.program);
            if (CacheUsable()) GLSL_SaveProgramBinary(record.program, path, CacheKey(shader));
        }
    } else {
        GLShaderPermutation& base = permutations[undeformed];
        // The base has no stage objects if it was never built or came from the binary cache. They
        // are then compiled into the base record, where other deform indexes find them again.
        if (!base.vertexShader || !base.fragmentShader) CompilePermutation(shader, base, macros);
        if (base.skipped) {
            record.skipped = true;
            return true;
        }
        glAttachShader(record.program, base.vertexShader);
        glAttachShader(record.program, _deformShaders[deformIndex]);
        glAttachShader(record.program, base.fragmentShader);
        BindAttributeLocations(record.program);
        LinkProgram(record.program);
    }

    const auto& uniforms = shader->GetUniforms();
    // Location -1 marks a uniform the linked program does not use, and GL ignores writes to it.
    record.uniformLocations.assign(uniforms.size(), -1);
    for (size_t slot = 0; slot < uniforms.size(); ++slot)
        record.uniformLocations[slot] = glGetUniformLocation(record.program, uniforms[slot]->GetName());
    record.uniformValues.assign(shader->GetUniformStorageSize(), 0);
    if (glConfig2.uniformBufferObjectAvailable) {
        const auto& blocks = shader->GetUniformBlocks();
        record.uniformBlockIndexes.assign(blocks.size(), 0);
        for (size_t slot = 0; slot < blocks.size(); ++slot)
            record.uniformBlockIndexes[slot] = glGetUniformBlockIndex(record.program, blocks[slot]->GetName());
    }
    record.ready = true;
    // Sampler units are set with glUniform1i, which acts on the bound program.
    GL_BindProgram(&record);
    shader->SetSamplerUniforms(&record);
    GL_BindNullProgram();
    CheckErrorsUnlessThreaded();
    _totalBuildTime += Sys::MillisecondsBetween(start, ri.Milliseconds ? ri.Milliseconds() : 0);
    return true;
}
