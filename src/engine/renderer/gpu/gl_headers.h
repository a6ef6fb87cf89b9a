// The five header texts that open every GLSL stage: version and extensions,
// the stage plumbing macros, compatibility functions and the engine's
// constants from cvars and GL capabilities. Main thread.
#pragma once

#include <string>

struct glslHeaderInputs_t {
    int glslVersion; // major * 100 + minor
    bool coreProfile;
    bool textureGatherAvailable;
    bool gpuShader4Available;
    bool textureFloatAvailable;
    bool vertexSkinningAvailable;
    int maxVertexSkinningBones;
    int driverClass;
    int hardwareClass;
    // What the driver lists, whatever the cvars say.
    bool driverHasTextureGather;
    bool driverHasGpuShader4;
    bool driverHasGpuShader5;
    bool driverHasUniformBufferObject;
};

struct glslHeaders_t {
    std::string versionDeclaration;
    std::string vertexHeader;
    std::string fragmentHeader;
    std::string compatHeader;
    std::string engineConstants;
};

// The inputs of the running context (glConfig, glConfig2 and GLEW).
glslHeaderInputs_t GLSL_CurrentHeaderInputs();
// Reads the renderer cvars; they must be registered.
glslHeaders_t GLSL_GenerateHeaders(const glslHeaderInputs_t& inputs);

std::string GLSL_DefineInt(const std::string& name, int value);
std::string GLSL_DefineFloat(const std::string& name, float value);
std::string GLSL_DefineVec2(const std::string& name, float x, float y);
std::string GLSL_Define(const std::string& name);
std::string GLSL_ConstFloat(const std::string& name, float value);
std::string GLSL_ConstInt(const std::string& name, int value);
std::string GLSL_ConstVec2(const std::string& name, float x, float y);
