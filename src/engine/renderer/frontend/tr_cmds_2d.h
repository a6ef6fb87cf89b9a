// The 2D export slots (main thread): pictures, polygons, colour, clip region,
// scissor and colour grading, each recorded as a render command.
#pragma once

#include "engine/core/Color.h"
#include "engine/renderer/shared/tr_public.h"

void RE_SetColor(const Color::Color* color);
void RE_SetClipRegion(const float* region);
void RE_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t material);
void RE_RotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t material,
                   float angle);
void RE_StretchPicGradient(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           qhandle_t material, const Color::Color* gradientColor, int gradientType);
void RE_Add2dPolys(refPolyVert_t* verts, int numVerts, qhandle_t material);
void RE_Add2dPolysIndexed(refPolyVert_t* verts, int numVerts, int* indexes, int numIndexes, int translateX,
                          int translateY, qhandle_t material);
void RE_SetColorGrading(int slot, qhandle_t material);
void RE_ScissorEnable(bool enable);
void RE_ScissorSet(int x, int y, int w, int h);
// Points the frame, 2D, capture and font slots of the export table here.
void R_SetFrameExports(refExports_t& exports);
