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
    GLShader(const std::string& name, const std::string& mainShaderName, uint32_t requiredVertexAttribs);
    virtual ~GLShader() = default;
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
