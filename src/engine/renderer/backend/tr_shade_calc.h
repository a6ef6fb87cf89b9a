// Vertex work the CPU does for the vertex programs: autosprite quads are
// collapsed to their centre (or the middle of their short edges) and carry
// their size and axis in the orientation attribute. Runs on the thread that
// owns the vertexes: the back end for batches, the loader for world buffers.
#pragma once

#include <cstdint>

// Signs the third and fourth texture values of every quad of
// [firstVertex, firstVertex + numVertexes) of tess.verts by the corner each
// vertex is at; s and t are kept.
void Tess_AutospriteCorners(int firstVertex, int numVertexes);
// Mode 1 "autosprite", 2 "autosprite2"; any other mode changes nothing.
// Counts that are no whole quads warn and only the whole quads are changed.
void Tess_AutospriteDeform(int mode, int firstVertex, int numVertexes, int numIndexes);

// The fast half-float reading of the tessellator's vertexes (no special
// values: the bits are the float's, shifted and rescaled).
float R_HalfToFloatFast(uint16_t half);
