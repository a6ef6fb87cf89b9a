// Names the renderer's material records, world records and GL state share:
// the name length of every asset, the material kinds a material is looked up
// as, and the cull types.
#pragma once

// Asset names (materials, models, images, worlds) are shorter than this.
constexpr int MAX_QPATH = 64;

// What a material is looked up for: 2D drawing, models and effects, world
// surfaces, or light attenuation.
enum shaderType_t : int {
    SHADER_2D = 0,
    SHADER_3D_DYNAMIC = 1,
    SHADER_3D_STATIC = 2,
    SHADER_LIGHT = 3,
};

// Cull types of a material and of GL_Cull; others count as front-sided.
enum cullType_t : int { CT_FRONT_SIDED = 0, CT_TWO_SIDED = 1, CT_BACK_SIDED = 2 };
