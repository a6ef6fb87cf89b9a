// The one GLSL program manager: header texts, deform shaders and the build
// of program permutations (compile, link, binary cache, uniform tables).
// Runs with the GL context current on the calling thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/renderer/gpu/gl_headers.h"
#include "engine/renderer/gpu/gl_shader.h"


// The fields of a material deform step the deform shaders read.
struct deformStage_t {
    int32_t deformation; // 1 wave, 2 normal, 3 bulge, 4 move, 5 rotgrow
    float moveVector[3];
    int32_t waveFunc; // 0 none, 1 sin ... 6 noise
    float base, amplitude, phase, frequency;
    float deformationSpread;
    float bulgeWidth, bulgeHeight, bulgeSpeed;
};

class GLShaderManager {
public:
    // The text a list of deform steps turns into.
    static std::string DeformText(const deformStage_t* steps, int numSteps);
    // The index of the deform shader of the steps, compiled once per text.
    int GetDeformShaderIndex(const deformStage_t* steps, int numSteps);
    // The headers of the running context and cvars.
    void GenerateHeaders();
    // Numbers the uniforms, sizes the permutation table (2^macros records),
    // assembles both stage texts and their checksum. ShaderException when a
    // source cannot be had.
    void PrepareShader(GLShader* shader);
    // Every macro combination of every queued program at deform index 0,
    // then the build-time notice. A failing program stays queued.
    void BuildAll();
    // False when already built or invalid; true when built or skipped.
    // ShaderException on compile and link errors.
    bool BuildPermutation(GLShader* shader, uint32_t macroBits, int deformIndex);
    void CompilePermutation(GLShader* shader, GLShaderPermutation& record, const std::string& macros);
    uint32_t CompileShader(const std::string& name, const std::string& text, uint32_t type,
                           const std::vector<const std::string*>& headers);
    void LinkProgram(uint32_t program);
    // The numbered listing of a failed compile's source.
    static std::string NumberedSource(const std::string& source);
    // Deletes the deform shaders and forgets their texts.
    void FreeDeformShaders();
    // Back to the empty state but for the headers and the driver hash: every
    // program object is destroyed with its GL objects.
    void FreeAll();
    // "Compile log:" or "Link log:" and the object's info log, as one warning.
    static void WarnInfoLog(uint32_t object);

    std::deque<GLShader*> _shaderBuildQueue;
    std::vector<std::unique_ptr<GLShader>> _shaders;
    std::unordered_map<std::string, int> _deformShaderLookup;
    std::vector<uint32_t> _deformShaders;
    int _totalBuildTime = 0;
    uint32_t _driverVersionHash = 0;
    bool _shaderBinaryCacheInvalidated = false;
    glslHeaders_t _headers;
};
extern GLShaderManager gl_shaderManager;
