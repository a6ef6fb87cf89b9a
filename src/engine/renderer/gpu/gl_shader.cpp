// GLSL program base, compile macros and cached uniform uploads.
#include "engine/renderer/gpu/gl_shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/renderer/gpu/gl_shader_manager.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

// Keeps the compiled variants of a GLSL program and skips uniform uploads that would change
// nothing. Macros, uniforms and blocks register with their GLShader as they are constructed, and
// NumberUniforms then gives out slots and storage offsets. To draw, a caller switches macros and
// calls BindProgram, which maps the active bits and deform index to a permutation, has
// gl_shaderManager build it when needed and makes it current. Uniform setters and SetBuffer work
// on that current permutation, so they belong after the bind.
GLShader::GLShader(const std::string& name, const std::string& mainShaderName, uint32_t requiredVertexAttribs)
    : _vertexAttribsRequired(requiredVertexAttribs), _name(name), _mainShaderName(mainShaderName) {}

// Deletes GL objects, so the context must be current here. The registered macros, uniforms and
// blocks are not owned and are left alone.
GLShader::~GLShader() { DeletePermutations(); }

// A macro's place in this list matches its bit, so entries must not be reordered or removed. Nine
// macros use bits 0 to 8, which makes 512 combinations for each deform index.
void GLShader::RegisterCompileMacro(GLCompileMacro* macro) {
    if (_compileMacros.size() >= GLSL_MAX_MACROS_PER_SHADER)
        Sys::ThrowDropError("Can't register more than %u compile macros for a single shader",
                            GLSL_MAX_MACROS_PER_SHADER);
    _compileMacros.push_back(macro);
}

// Bits that belong to no registered macro are ignored, which lets BindProgram pass a full
// permutation index.
bool GLShader::GetCompileMacrosString(uint32_t permutation, std::string& text) const {
    text.clear();
    for (const GLCompileMacro* macro : _compileMacros) {
        if (!(permutation & macro->GetBit())) continue;
        // Each set macro is checked against the others, so a rule listed on one side is enough: id
        // 10 names 14 while 14 names nothing, and the pair is still refused.
        if (macro->HasConflictingMacros(permutation, _compileMacros) ||
            macro->MissesRequiredMacros(permutation, _compileMacros))
            return false;
        text += macro->GetName();
        text += ' ';
    }
    return true;
}

// A float, a vec3 and a matrix get offsets 0, 4 and 16, for a total of 80 bytes. An array has size
// 0: it takes a slot but no storage. A uniform registered later keeps slot and offset 0 until this
// runs again.
void GLShader::NumberUniforms() {
    _uniformStorageSize = 0;
    for (size_t i = 0; i < _uniforms.size(); ++i) {
        _uniforms[i]->SetNumbers(i, _uniformStorageSize);
        _uniformStorageSize += _uniforms[i]->GetSize();
    }
    for (size_t i = 0; i < _uniformBlocks.size(); ++i) _uniformBlocks[i]->SetSlot(i);
}

// With 3 macros, bits 5 and deform 2 give 5 + (2 << 3) = 21, so each deform index owns a run of 8
// records. The mask stops stray high bits from reaching into another deform's run.
size_t GLShader::PermutationIndex(uint32_t macroBits, int deformIndex) const {
    size_t count = _compileMacros.size();
    uint32_t mask = (1u << count) - 1;
    return (macroBits & mask) + (static_cast<size_t>(deformIndex) << count);
}

void GLShader::BindProgram(int deformIndex) {
    // A material may keep an index from before "glsl_restart": draw it undeformed.
    if (deformIndex < 0 || static_cast<size_t>(deformIndex) >= gl_shaderManager._deformShaders.size()) deformIndex = 0;
    uint32_t mask = (1u << _compileMacros.size()) - 1;
    uint32_t macros = _activeMacros & mask;
    size_t index = PermutationIndex(macros, deformIndex);
    // Looks the record up afresh on each call, because BuildPermutation may grow or refill
    // _permutations between the two checks.
    auto ready = [&] { return index < _permutations.size() && _permutations[index].ready; };
    if (!ready()) {
        // A record that has a program but is not ready is broken and is not built again. One
        // without a program goes back to the manager at each bind.
        bool unbuilt = index >= _permutations.size() || !_permutations[index].program;
        if (unbuilt) gl_shaderManager.BuildPermutation(this, macros, deformIndex);
        // Skipped and broken records are bound like invalid ones: never drawn with.
        if (!ready()) {
            // Names are gathered here because GetCompileMacrosString stops at the first invalid
            // macro, and the message should list all active ones.
            std::string names;
            for (const GLCompileMacro* macro : _compileMacros)
                if (_activeMacros & macro->GetBit()) names += std::string(macro->GetName()) + " ";
            throw ShaderException(
                Str::Format("Invalid shader configuration: shader = '%s', macros = '%s'", _name, names));
        }
    }
    // Taken only after the build, since growing the vector would leave an earlier pointer
    // dangling.
    GLShaderPermutation* record = &_permutations[index];
    _currentPermutation = record;
    if (r_logFile && r_logFile->integer != 0) {
        std::string text;
        GetCompileMacrosString(static_cast<uint32_t>(index), text);
        GL_LogComment(Str::Format("--- GL_BindProgram( name = '%s', macros = '%s' ) ---\n", _name, text).c_str());
    }
    GL_BindProgram(record);
}

void GLShader::DeletePermutations() {
    // Unbinds first: GL puts off deleting a program that is in use, and glstate would keep
    // pointing at a record that the clear below destroys.
    if (_currentPermutation && glstate.currentProgram == _currentPermutation) GL_BindNullProgram();
    for (GLShaderPermutation& p : _permutations) {
        if (p.program) glDeleteProgram(p.program);
        if (p.vertexShader) glDeleteShader(p.vertexShader);
        if (p.fragmentShader) glDeleteShader(p.fragmentShader);
    }
    _permutations.clear();
    // With no current permutation the uniform setters upload nothing. The next BindProgram finds
    // the list empty and builds again.
    _currentPermutation = nullptr;
}

// Reads _activeMacros, not the bound record, so the macros must still be as they were at the bind.
// The optional bits include the colour array chosen by SetUniform_ColorModulate, which has to run
// before this.
void GLShader::SetRequiredVertexPointers() {
    uint32_t bits = 0;
    for (const GLCompileMacro* macro : _compileMacros)
        if (_activeMacros & macro->GetBit()) bits |= macro->GetRequiredVertexAttributes();
    GL_VertexAttribPointers(_vertexAttribsRequired | _vertexAttribsOptional | bits);
}

// The bit is taken before registering, while the list holds only earlier macros: the first gets 1,
// the third gets 4. The shader keeps this pointer, so the macro must outlive its use there.
GLCompileMacro::GLCompileMacro(GLShader* shader)
    : _bit(1u << shader->GetCompileMacros().size()), _shader(shader) {
    shader->RegisterCompileMacro(this);
}

// Compares ids, not bits, because a macro's bit depends on the shader while its id is fixed.
// Macros this shader never registered cannot conflict.
bool GLCompileMacro::HasConflictingMacros(uint32_t permutation, const std::vector<GLCompileMacro*>& macros) const {
    std::vector<int> ids = ConflictingIds();
    for (const GLCompileMacro* other : macros) {
        if (!(permutation & other->GetBit())) continue;
        if (std::find(ids.begin(), ids.end(), other->GetId()) != ids.end()) return true;
    }
    return false;
}

// Changes only the wanted state. The bit stays set across draws until it is switched off.
void GLCompileMacro::SetMacro(bool enable) {
    if (enable)
        _shader->_activeMacros |= _bit;
    else
        _shader->_activeMacros &= ~_bit;
}

namespace {

// Rows are found by GetId(), so a row's position must equal the macro's id, and a new id needs its
// own row.
struct macroRules_t {
    std::vector<int> conflicts;
    uint32_t attributes;
};
// By id: the macros each one cannot stand with and the attributes it needs.
const macroRules_t macroRules[16] = {
    {{}, 0},
    {{2, 3}, VATTR_BONE_FACTORS},
    {{1, 3}, VATTR_POSITION2 | VATTR_QTANGENT2},
    {{1, 2, 13}, VATTR_QTANGENT},
    {{5}, VATTR_QTANGENT},
    {{4}, 0},
    {{}, 0},
    {{}, 0},
    {{}, 0},
    {{}, 0},
    {{14, 3}, 0},
    {{}, 0},
    {{}, 0},
    {{3}, 0},
    {{}, 0},
    {{}, 0},
};

} // namespace

// Defines the overrides that each macro class declares. Only id 1 has a requirement: without
// vertex skinning support, every permutation that sets it is refused.
#define MACRO_RULES(NAME)                                                                                              \
    std::vector<int> GLCompileMacro_##NAME::ConflictingIds() const { return macroRules[GetId()].conflicts; }           \
    uint32_t GLCompileMacro_##NAME::GetRequiredVertexAttributes() const { return macroRules[GetId()].attributes; }   \
    bool GLCompileMacro_##NAME::MissesRequiredMacros(uint32_t, const std::vector<GLCompileMacro*>&) const {            \
        return GetId() == 1 && !glConfig2.vboVertexSkinningAvailable;                                                  \
    }
MACRO_RULES(USE_BSP_SURFACE)
MACRO_RULES(USE_VERTEX_SKINNING)
MACRO_RULES(USE_VERTEX_ANIMATION)
MACRO_RULES(USE_VERTEX_SPRITE)
MACRO_RULES(USE_TCGEN_ENVIRONMENT)
MACRO_RULES(USE_TCGEN_LIGHTMAP)
MACRO_RULES(USE_LIGHT_MAPPING)
MACRO_RULES(USE_DELUXE_MAPPING)
MACRO_RULES(USE_HEIGHTMAP_IN_NORMALMAP)
MACRO_RULES(USE_RELIEF_MAPPING)
MACRO_RULES(USE_REFLECTIVE_SPECULAR)
MACRO_RULES(USE_SHADOWING)
MACRO_RULES(LIGHT_DIRECTIONAL)
MACRO_RULES(USE_DEPTH_FADE)
MACRO_RULES(USE_PHYSICAL_MAPPING)
MACRO_RULES(USE_ALPHA_TESTING)
#undef MACRO_RULES

GLUniform::GLUniform(GLShader* shader, const char* name) : _shader(shader), _name(name) {
    // Only the pointer is stored. GetSize must not be asked here, since during base construction
    // it would answer 0 rather than the derived size; NumberUniforms asks later.
    shader->RegisterUniform(this);
}

GLUniformBlock::GLUniformBlock(GLShader* shader, const char* name) : _shader(shader), _name(name) {
    shader->RegisterUniformBlock(this);
}

// Answers -1 when there is no permutation or no table entry. GL silently ignores uploads to -1, so
// callers need no check.
int32_t GLUniform::CurrentLocation() const {
    const GLShaderPermutation* p = _shader->_currentPermutation;
    if (!p || _slot >= p->uniformLocations.size()) return -1;
    return p->uniformLocations[_slot];
}

// The copy is kept per permutation because GL keeps uniform values per program. location is
// written only when the answer is true, so callers must not read it otherwise.
bool GLUniform::UpdateStored(const void* value, size_t size, int32_t& location) {
    GLShaderPermutation* p = _shader->_currentPermutation;
    // A permutation without tables (skipped, or not built) takes no uploads.
    if (!p || _storageOffset + size > p->uniformValues.size()) return false;
    uint8_t* stored = p->uniformValues.data() + _storageOffset;
    // Compares bytes, not numbers: 0.0 and -0.0 count as a change and are uploaded.
    if (std::memcmp(stored, value, size) == 0) return false;
    std::memcpy(stored, value, size);
    location = CurrentLocation();
    return true;
}

namespace {

bool Logging() { return r_logFile && r_logFile->integer != 0; }

} // namespace

// Like the other setters, this uploads to the program GL has in use. If another shader was bound
// since, the value would be recorded here but land in that other program.
void GLUniform1i::SetValue(int value) {
    if (Logging())
        GL_LogComment(Str::Format("GLSL_SetUniform1i( %s, shader: %s, value: %d ) ---\n", GetName(),
                                  _shader->GetName(), value)
                          .c_str());
    int32_t location;
    if (UpdateStored(&value, sizeof(int32_t), location)) glUniform1i(location, value);
}

void GLUniform1f::SetValue(float value) {
    if (Logging())
        GL_LogComment(Str::Format("GLSL_SetUniform1f( %s, shader: %s, value: %f ) ---\n", GetName(),
                                  _shader->GetName(), value)
                          .c_str());
    int32_t location;
    if (UpdateStored(&value, sizeof(float), location)) glUniform1f(location, value);
}

void GLUniform2f::SetValue(const vec2_t value) {
    if (Logging())
        GL_LogComment(Str::Format("GLSL_SetUniform2f( %s, shader: %s, value: [ %f, %f ] ) ---\n", GetName(),
                                  _shader->GetName(), value[0], value[1])
                          .c_str());
    int32_t location;
    if (UpdateStored(value, 2 * sizeof(float), location)) glUniform2f(location, value[0], value[1]);
}

void GLUniform3f::SetValue(const vec3_t value) {
    if (Logging())
        GL_LogComment(Str::Format("GLSL_SetUniform3f( %s, shader: %s, value: [ %f, %f, %f ] ) ---\n", GetName(),
                                  _shader->GetName(), value[0], value[1], value[2])
                          .c_str());
    int32_t location;
    if (UpdateStored(value, 3 * sizeof(float), location)) glUniform3f(location, value[0], value[1], value[2]);
}

void GLUniform4f::SetValue(const vec4_t value) {
    if (Logging())
        GL_LogComment(Str::Format("GLSL_SetUniform4f( %s, shader: %s, value: [ %f, %f, %f, %f ] ) ---\n", GetName(),
                                  _shader->GetName(), value[0], value[1], value[2], value[3])
                          .c_str());
    int32_t location;
    if (UpdateStored(value, 4 * sizeof(float), location))
        glUniform4f(location, value[0], value[1], value[2], value[3]);
}

// The stored copy is the matrix as given, without the transpose flag. A uniform must keep one flag
// for good, since the same matrix with the other flag would count as unchanged.
void GLUniformMatrix4f::SetValue(bool transpose, const matrix_t value) {
    if (Logging()) {
        std::string elements;
        for (int i = 0; i < 16; ++i) elements += Str::Format(i ? ", %f" : "%f", value[i]);
        GL_LogComment(Str::Format("GLSL_SetUniformMatrix4f( %s, shader: %s, transpose: %d, [ %s ] ) ---\n", GetName(),
                                  _shader->GetName(), transpose ? 1 : 0, elements)
                          .c_str());
    }
    int32_t location;
    if (UpdateStored(value, 16 * sizeof(float), location))
        glUniformMatrix4fv(location, 1, transpose ? GL_TRUE : GL_FALSE, value);
}

// Arrays have no stored copy, so each call uploads. count is in vec4s: 40 bones from
// SetUniform_Bones arrive as 80.
void GLUniform4fv::SetValue(int count, const vec4_t* values) {
    if (Logging())
        GL_LogComment(
            Str::Format("GLSL_SetUniform4fv( %s, shader: %s, numV: %d ) ---\n", GetName(), _shader->GetName(), count)
                .c_str());
    if (!_shader->_currentPermutation) return;
    glUniform4fv(CurrentLocation(), count, &values[0][0]);
}

void GLUniformMatrix4fv::SetValue(int count, bool transpose, const matrix_t* values) {
    if (Logging())
        GL_LogComment(Str::Format("GLSL_SetUniformMatrix4fv( %s, shader: %s, numMatrices: %d, transpose: %d ) ---\n",
                                  GetName(), _shader->GetName(), count, transpose ? 1 : 0)
                          .c_str());
    if (!_shader->_currentPermutation) return;
    // count is in whole matrices; the array is passed as one run of 16 floats each.
    glUniformMatrix4fv(CurrentLocation(), count, transpose ? GL_TRUE : GL_FALSE, &values[0][0]);
}

void GLUniformBlock::SetBuffer(uint32_t buffer) {
    const GLShaderPermutation* p = _shader->_currentPermutation;
    if (!p || _slot >= p->uniformBlockIndexes.size()) return;
    GLuint index = p->uniformBlockIndexes[_slot];
    // GL reports GL_INVALID_INDEX for a block the linked program does not use, and that is
    // skipped. The block's index doubles as the binding point, so the program's block must be
    // assigned to the binding of the same number.
    if (index != GL_INVALID_INDEX) glBindBufferBase(GL_UNIFORM_BUFFER, index, buffer);
}

// Maps the alpha test to one number. The factor is about 1/255, so entityAlpha 51 is 0.2, giving
// -1.8 for LT_ENT and 0.8 for GT_ENT. Both less-than tests come out negative, and no test gives
// 1.5.
float u_AlphaThreshold::Threshold(uint32_t stateBits, int entityAlpha, bool dpBlend) {
    const float alpha = static_cast<float>(entityAlpha) * 0.003921569f;
    switch (stateBits & GLSTATE_ATEST_BITS) {
    // With dpBlend this returns the same 0.5 as GE_128.
    case GLSTATE_ATEST_GT_0: return dpBlend ? 0.5f : 1.0f;
    case GLSTATE_ATEST_LT_128: return -1.5f;
    case GLSTATE_ATEST_GE_128: return 0.5f;
    case GLSTATE_ATEST_LT_ENT: return alpha - 2.0f;
    case GLSTATE_ATEST_GT_ENT: return 1.0f - alpha;
    default: return 1.5f;
    }
}

namespace {
// Read on every alpha-tested draw: held here, not looked up by name.
Cvar::Cvar<bool> r_dpBlend("r_dpBlend", "Enable DarkPlaces blend compatibility, process GT0 as GE128", 0, false);
} // namespace

void u_AlphaThreshold::SetUniform_AlphaTest(uint32_t stateBits, int entityAlpha) {
    SetValue(Threshold(stateBits, entityAlpha, r_dpBlend.Get()));
}

// Turns the generator codes into a factor for the vertex colour: 1, -1 or 0 when it is not used.
// Codes 6 and 3 give {-1, -1, -1, 1}.
void u_ColorModulate::SetUniform_ColorModulate(int colorGen, int alphaGen) {
    if (Logging())
        GL_LogComment(Str::Format("--- u_ColorModulate::SetUniform_ColorModulate( program = %s, colorGen = %d, "
                                  "alphaGen = %d ) ---\n",
                                  _shader->GetName(), colorGen, alphaGen)
                          .c_str());
    // Generator codes: colour 5 vertex, 6 one minus vertex; alpha 3 and 4 likewise.
    float rgb = colorGen == 5 ? 1.0f : colorGen == 6 ? -1.0f : 0.0f;
    float alpha = alphaGen == 3 ? 1.0f : alphaGen == 4 ? -1.0f : 0.0f;
    // Either factor being non-zero means the colour array is read, the inverted case included.
    // Clearing the bit otherwise keeps an earlier stage's choice from lingering.
    if (rgb != 0.0f || alpha != 0.0f)
        _shader->_vertexAttribsOptional |= VATTR_COLOR;
    else
        _shader->_vertexAttribsOptional &= ~VATTR_COLOR;
    const vec4_t value = {rgb, rgb, rgb, alpha};
    SetValue(value);
}
