// GLSL programs: the program base with its permutations, the compile macros
// that select them, and the uniforms whose uploads are cached per
// permutation. Main thread for construction; setters on the thread that
// holds the GL context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Math.h"

class GLShader;
class GLUniform;
class GLUniformBlock;
class GLCompileMacro;

constexpr uint32_t GLSL_MAX_MACROS_PER_SHADER = 9;

struct GLShaderPermutation {
    bool skipped = false;
    uint32_t program = 0; // non-zero once built
    uint32_t vertexShader = 0;
    uint32_t fragmentShader = 0;
    uint32_t attribs = 0;
    std::vector<int32_t> uniformLocations;
    std::vector<uint32_t> uniformBlockIndexes;
    std::vector<uint8_t> uniformValues; // last upload of each uniform, at its storage offset
    // Linked with its tables: what binding needs (a skipped or broken record is not).
    bool ready = false;
};

class GLShader {
public:
    GLShader(const std::string& name, uint32_t requiredVertexAttribs) : GLShader(name, name, requiredVertexAttribs) {}
    GLShader(const std::string& name, const std::string& mainShaderName, uint32_t requiredVertexAttribs);
    // Deletes the GL objects of every permutation.
    virtual ~GLShader();
    GLShader(const GLShader&) = delete;
    GLShader& operator=(const GLShader&) = delete;

    virtual void BuildVertexLibraryNames(std::string&) {}
    virtual void BuildFragmentLibraryNames(std::string&) {}
    virtual void BuildExtraMacros(std::string&) {}
    virtual void SetSamplerUniforms(GLShaderPermutation*) {}

    // Drop error "Can't register more than %u compile macros for a single
    // shader" past nine; nothing is appended then.
    void RegisterCompileMacro(GLCompileMacro* macro);
    void RegisterUniform(GLUniform* uniform) { _uniforms.push_back(uniform); }
    void RegisterUniformBlock(GLUniformBlock* block) { _uniformBlocks.push_back(block); }
    // Whether the macro bits make a valid permutation, and their names, each
    // followed by a blank (cut short where an invalid macro is met).
    bool GetCompileMacrosString(uint32_t permutation, std::string& text) const;
    // Numbers the uniforms' slots and storage offsets; sums the storage size.
    void NumberUniforms();
    // m + (d << macro count).
    size_t PermutationIndex(uint32_t macroBits, int deformIndex) const;
    // Binds (building when needed) the permutation of the active macros and
    // the deform index. ShaderException "Invalid shader configuration: ..."
    // for an invalid, skipped or broken permutation.
    void BindProgram(int deformIndex);
    // Points exactly the attributes the program and its active macros read.
    void SetRequiredVertexPointers();
    // Deletes every permutation's GL program and shaders; needs the context.
    void DeletePermutations();

    const std::string& GetName() const { return _name; }
    const std::string& GetMainShaderName() const { return _mainShaderName; }
    const std::vector<GLCompileMacro*>& GetCompileMacros() const { return _compileMacros; }
    const std::vector<GLUniform*>& GetUniforms() const { return _uniforms; }
    const std::vector<GLUniformBlock*>& GetUniformBlocks() const { return _uniformBlocks; }
    size_t GetUniformStorageSize() const { return _uniformStorageSize; }

    uint32_t _activeMacros = 0;
    uint32_t _checkSum = 0;
    GLShaderPermutation* _currentPermutation = nullptr;
    uint32_t _vertexAttribsRequired;
    uint32_t _vertexAttribsOptional = 0;
    std::vector<GLShaderPermutation> _permutations;
    // The assembled stage texts, without headers and macros.
    std::string _vertexShaderText;
    std::string _fragmentShaderText;

private:
    std::string _name;
    std::string _mainShaderName;
    size_t _uniformStorageSize = 0;
    std::vector<GLUniform*> _uniforms;
    std::vector<GLUniformBlock*> _uniformBlocks;
    std::vector<GLCompileMacro*> _compileMacros;
};

// One compile macro of a program: bit 1 << (macros registered before it).
class GLCompileMacro {
public:
    explicit GLCompileMacro(GLShader* shader);
    virtual ~GLCompileMacro() = default;
    virtual const char* GetName() const = 0;
    virtual int GetId() const = 0;
    virtual bool HasConflictingMacros(uint32_t permutation, const std::vector<GLCompileMacro*>& macros) const;
    virtual bool MissesRequiredMacros(uint32_t, const std::vector<GLCompileMacro*>&) const { return false; }
    virtual uint32_t GetRequiredVertexAttributes() const { return 0; }

    uint32_t GetBit() const { return _bit; }
    // Switches the macro on or off for the owner's next bind.
    void SetMacro(bool enable);

protected:
    // Ids of the macros this one cannot stand with.
    virtual std::vector<int> ConflictingIds() const { return {}; }

private:
    uint32_t _bit;
    GLShader* _shader;
};

#define GL_COMPILE_MACRO(NAME, ID)                                                                                     \
    class GLCompileMacro_##NAME : public GLCompileMacro {                                                              \
    public:                                                                                                            \
        explicit GLCompileMacro_##NAME(GLShader* shader) : GLCompileMacro(shader) {}                                   \
        void SetMacro_##NAME(bool enable) { SetMacro(enable); }                                                        \
        const char* GetName() const override { return #NAME; }                                                         \
        int GetId() const override { return ID; }                                                                      \
        bool MissesRequiredMacros(uint32_t permutation, const std::vector<GLCompileMacro*>& macros) const override;    \
        uint32_t GetRequiredVertexAttributes() const override;                                                         \
                                                                                                                       \
    protected:                                                                                                         \
        std::vector<int> ConflictingIds() const override;                                                              \
    };
GL_COMPILE_MACRO(USE_BSP_SURFACE, 0)
GL_COMPILE_MACRO(USE_VERTEX_SKINNING, 1)
GL_COMPILE_MACRO(USE_VERTEX_ANIMATION, 2)
GL_COMPILE_MACRO(USE_VERTEX_SPRITE, 3)
GL_COMPILE_MACRO(USE_TCGEN_ENVIRONMENT, 4)
GL_COMPILE_MACRO(USE_TCGEN_LIGHTMAP, 5)
GL_COMPILE_MACRO(USE_LIGHT_MAPPING, 6)
GL_COMPILE_MACRO(USE_DELUXE_MAPPING, 7)
GL_COMPILE_MACRO(USE_HEIGHTMAP_IN_NORMALMAP, 8)
GL_COMPILE_MACRO(USE_RELIEF_MAPPING, 9)
GL_COMPILE_MACRO(USE_REFLECTIVE_SPECULAR, 10)
GL_COMPILE_MACRO(USE_SHADOWING, 11)
GL_COMPILE_MACRO(LIGHT_DIRECTIONAL, 12)
GL_COMPILE_MACRO(USE_DEPTH_FADE, 13)
GL_COMPILE_MACRO(USE_PHYSICAL_MAPPING, 14)
GL_COMPILE_MACRO(USE_ALPHA_TESTING, 15)
#undef GL_COMPILE_MACRO

// A uniform of a program, named like its GLSL variable.
class GLUniform {
public:
    GLUniform(GLShader* shader, const char* name);
    virtual ~GLUniform() = default;
    GLUniform(const GLUniform&) = delete;
    GLUniform& operator=(const GLUniform&) = delete;
    // Bytes of the stored copy; 0 for arrays, which are uploaded every time.
    virtual size_t GetSize() const { return 0; }

    const char* GetName() const { return _name.c_str(); }
    size_t GetSlot() const { return _slot; }
    size_t GetStorageOffset() const { return _storageOffset; }
    void SetNumbers(size_t slot, size_t storageOffset) {
        _slot = slot;
        _storageOffset = storageOffset;
    }

protected:
    // Stores the value in the owner's current permutation and answers whether
    // it changed; the location to upload to comes back in location.
    bool UpdateStored(const void* value, size_t size, int32_t& location);
    // The location in the current permutation, for uploads without a copy.
    int32_t CurrentLocation() const;
    GLShader* _shader;

private:
    std::string _name;
    size_t _storageOffset = 0;
    size_t _slot = 0;
};

class GLUniformBlock {
public:
    GLUniformBlock(GLShader* shader, const char* name);
    // Binds buffer to the block of the current permutation, when it has one.
    void SetBuffer(uint32_t buffer);
    GLShader* GetShader() const { return _shader; }
    const char* GetName() const { return _name.c_str(); }
    size_t GetSlot() const { return _slot; }
    void SetSlot(size_t slot) { _slot = slot; }

private:
    GLShader* _shader;
    std::string _name;
    size_t _slot = 0;
};

class GLUniform1i : public GLUniform {
public:
    using GLUniform::GLUniform;
    size_t GetSize() const override { return sizeof(int32_t); }
    void SetValue(int value);
};
class GLUniform1f : public GLUniform {
public:
    using GLUniform::GLUniform;
    size_t GetSize() const override { return sizeof(float); }
    void SetValue(float value);
};
class GLUniform2f : public GLUniform {
public:
    using GLUniform::GLUniform;
    size_t GetSize() const override { return 2 * sizeof(float); }
    void SetValue(const vec2_t value);
};
class GLUniform3f : public GLUniform {
public:
    using GLUniform::GLUniform;
    size_t GetSize() const override { return 3 * sizeof(float); }
    void SetValue(const vec3_t value);
};
class GLUniform4f : public GLUniform {
public:
    using GLUniform::GLUniform;
    size_t GetSize() const override { return 4 * sizeof(float); }
    void SetValue(const vec4_t value);
};
class GLUniformMatrix4f : public GLUniform {
public:
    using GLUniform::GLUniform;
    size_t GetSize() const override { return 16 * sizeof(float); }
    void SetValue(bool transpose, const matrix_t value);
};
class GLUniform4fv : public GLUniform {
public:
    using GLUniform::GLUniform;
    void SetValue(int count, const vec4_t* values);
};
class GLUniformMatrix4fv : public GLUniform {
public:
    using GLUniform::GLUniform;
    void SetValue(int count, bool transpose, const matrix_t* values);
};

// The uniform mixins of the program classes, each named like its GLSL
// variable, with a setter named after it.
#define GL_UNIFORM_SCALAR(BASE, NAME, TYPE)                                                                           \
    class u_##NAME : public BASE {                                                                                     \
    public:                                                                                                            \
        explicit u_##NAME(GLShader* shader) : BASE(shader, "u_" #NAME) {}                                              \
        void SetUniform_##NAME(TYPE value) { SetValue(value); }                                                        \
    };
#define GL_UNIFORM_MATRIX(NAME, TRANSPOSE)                                                                             \
    class u_##NAME : public GLUniformMatrix4f {                                                                        \
    public:                                                                                                            \
        explicit u_##NAME(GLShader* shader) : GLUniformMatrix4f(shader, "u_" #NAME) {}                                 \
        void SetUniform_##NAME(const matrix_t value) { SetValue(TRANSPOSE, value); }                                   \
    };
GL_UNIFORM_SCALAR(GLUniform1i, lightLayer, int)
GL_UNIFORM_SCALAR(GLUniform1i, numLights, int)
GL_UNIFORM_SCALAR(GLUniform1f, DeformMagnitude, float)
GL_UNIFORM_SCALAR(GLUniform1f, DepthScale, float)
GL_UNIFORM_SCALAR(GLUniform1f, EnvironmentInterpolation, float)
GL_UNIFORM_SCALAR(GLUniform1f, FogDensity, float)
GL_UNIFORM_SCALAR(GLUniform1f, FogEyeT, float)
GL_UNIFORM_SCALAR(GLUniform1f, FresnelBias, float)
GL_UNIFORM_SCALAR(GLUniform1f, FresnelPower, float)
GL_UNIFORM_SCALAR(GLUniform1f, FresnelScale, float)
GL_UNIFORM_SCALAR(GLUniform1f, InverseGamma, float)
GL_UNIFORM_SCALAR(GLUniform1f, LightRadius, float)
GL_UNIFORM_SCALAR(GLUniform1f, LightScale, float)
GL_UNIFORM_SCALAR(GLUniform1f, LightWrapAround, float)
GL_UNIFORM_SCALAR(GLUniform1f, PortalRange, float)
GL_UNIFORM_SCALAR(GLUniform1f, RefractionIndex, float)
GL_UNIFORM_SCALAR(GLUniform1f, ReliefDepthScale, float)
GL_UNIFORM_SCALAR(GLUniform1f, ReliefOffsetBias, float)
GL_UNIFORM_SCALAR(GLUniform1f, ShadowBlur, float)
GL_UNIFORM_SCALAR(GLUniform1f, ShadowTexelSize, float)
GL_UNIFORM_SCALAR(GLUniform1f, Time, float)
GL_UNIFORM_SCALAR(GLUniform1f, VertexInterpolation, float)
GL_UNIFORM_SCALAR(GLUniform2f, SpecularExponent, const vec2_t)
GL_UNIFORM_SCALAR(GLUniform2f, TexScale, const vec2_t)
GL_UNIFORM_SCALAR(GLUniform3f, blurVec, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, FogColor, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, LightColor, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, LightDir, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, LightGridOrigin, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, LightGridScale, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, LightOrigin, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, NormalScale, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, ViewOrigin, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, ViewUp, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform3f, zFar, const vec3_t)
GL_UNIFORM_SCALAR(GLUniform4f, Color, const vec4_t)
GL_UNIFORM_SCALAR(GLUniform4f, FogDepthVector, const vec4_t)
GL_UNIFORM_SCALAR(GLUniform4f, FogDistanceVector, const vec4_t)
GL_UNIFORM_SCALAR(GLUniform4f, ShadowParallelSplitDistances, const vec4_t)
GL_UNIFORM_MATRIX(LightAttenuationMatrix, false)
GL_UNIFORM_MATRIX(ModelMatrix, false)
GL_UNIFORM_MATRIX(ModelViewMatrix, false)
// These two hold the transpose of the matrix they are given.
GL_UNIFORM_MATRIX(ModelViewMatrixTranspose, true)
GL_UNIFORM_MATRIX(ModelViewProjectionMatrix, false)
GL_UNIFORM_MATRIX(ProjectionMatrixTranspose, true)
GL_UNIFORM_MATRIX(TextureMatrix, false)
GL_UNIFORM_MATRIX(UnprojectMatrix, false)
GL_UNIFORM_MATRIX(ViewMatrix, false)
#undef GL_UNIFORM_SCALAR
#undef GL_UNIFORM_MATRIX

class u_AlphaThreshold : public GLUniform1f {
public:
    explicit u_AlphaThreshold(GLShader* shader) : GLUniform1f(shader, "u_AlphaThreshold") {}
    void SetUniform_AlphaThreshold(float value) { SetValue(value); }
    // The threshold of a stage's alpha test; the entity-relative tests
    // compare with entityAlpha (0..255): the back end passes the alpha of the
    // entity being drawn, 255 (the world's) by default.
    void SetUniform_AlphaTest(uint32_t stateBits, int entityAlpha = 255);
    static float Threshold(uint32_t stateBits, int entityAlpha, bool dpBlend);
};

class u_ColorModulate : public GLUniform4f {
public:
    explicit u_ColorModulate(GLShader* shader) : GLUniform4f(shader, "u_ColorModulate") {}
    void SetUniform_ColorModulate(const vec4_t value) { SetValue(value); }
    // From a stage's colour and alpha generators; also switches the vertex
    // colour array for the program's next draws.
    void SetUniform_ColorModulate(int colorGen, int alphaGen);
};

class u_Bones : public GLUniform4fv {
public:
    explicit u_Bones(GLShader* shader) : GLUniform4fv(shader, "u_Bones") {}
    // Two vec4 per bone: rotation, then translation and scale.
    void SetUniform_Bones(int numBones, const vec4_t* bones) { SetValue(2 * numBones, bones); }
};

class u_ShadowMatrix : public GLUniformMatrix4fv {
public:
    explicit u_ShadowMatrix(GLShader* shader) : GLUniformMatrix4fv(shader, "u_ShadowMatrix") {}
    void SetUniform_ShadowMatrix(int count, const matrix_t* matrices) { SetValue(count, false, matrices); }
};

class u_Lights : public GLUniformBlock {
public:
    explicit u_Lights(GLShader* shader) : GLUniformBlock(shader, "u_Lights") {}
    void SetUniformBlock_Lights(uint32_t buffer) { SetBuffer(buffer); }
};

// The time uniform of every program whose vertices the deform shaders move.
class GLDeformStage : public u_Time {
public:
    explicit GLDeformStage(GLShader* shader) : u_Time(shader) {}
};
