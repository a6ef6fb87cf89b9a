// The bare GL programs the frame benchmarks measure the engine against:
// two stages compiled and linked with one attribute at location 0, and the
// vertex array of their positions.
#pragma once

#include <GL/glew.h>

#include <vector>

namespace Bench {

inline GLuint CompileStage(GLenum kind, const char* text) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok ? shader : 0;
}

// A program of the two stages with the attribute at location 0; 0 on failure.
inline GLuint LinkProgram(const char* vertex, const char* fragment, const char* attribute) {
    GLuint vs = CompileStage(GL_VERTEX_SHADER, vertex), fs = CompileStage(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs) return 0;
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, attribute);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    glDeleteProgram(program);
    return 0;
}

// A vertex array over a new buffer of the positions (three floats each) at
// attribute 0; both left unbound.
inline void PositionArray(const std::vector<float>& positions, GLuint& vao, GLuint& vbo) {
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)), positions.data(),
                 GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
}

} // namespace Bench
