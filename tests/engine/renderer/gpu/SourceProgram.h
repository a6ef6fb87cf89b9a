// Programs built straight from the built-in GLSL texts, with this context's
// headers (or a version line of the test's own), for tests of sources that
// no program class builds, or of their configuration macros.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/renderer/gpu/gl_headers.h"
#include "engine/renderer/gpu/gl_shader_source.h"
#include "engine/renderer/gpu/tr_state.h"

namespace SourceProgram {

// A stage as the program build makes it: the headers, the defines, the
// libraries and the main text of sourceName ("fxaa", not a file name).
// versionLine replaces the context's version and extension lines when given.
inline std::string Stage(bool vertex, const std::string& sourceName, const std::string& libraries = "",
                         const std::string* versionLine = nullptr) {
    glslHeaders_t h = GLSL_GenerateHeaders(GLSL_CurrentHeaderInputs());
    return (versionLine ? *versionLine : h.versionDeclaration) + (vertex ? h.vertexHeader : h.fragmentHeader) +
           h.compatHeader + h.engineConstants +
           GLSL_BuildShaderText(sourceName, libraries, vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
}

// 0 when a stage does not compile (the log becomes a test failure) or the
// program does not link; attr_Position is at the renderer's location.
inline GLuint Build(const std::string& vertex, const std::string& fragment) {
    GLuint program = glCreateProgram();
    for (auto stage : {std::make_pair(GL_VERTEX_SHADER, &vertex), std::make_pair(GL_FRAGMENT_SHADER, &fragment)}) {
        GLuint shader = glCreateShader(stage.first);
        const char* text = stage.second->c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint compiled = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (!compiled) {
            char log[4096] = "";
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            ADD_FAILURE() << log;
        }
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glBindAttribLocation(program, ATTR_INDEX_POSITION, "attr_Position");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return program;
    glDeleteProgram(program);
    return 0;
}

// Draws a screen-filling quad with the bound program from a buffer of its own.
inline void DrawScreenQuad() {
    const float quad[4][3] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(ATTR_INDEX_POSITION);
    glVertexAttribPointer(ATTR_INDEX_POSITION, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
}

} // namespace SourceProgram
