// Curved surfaces: Bezier patches subdivided into grids of vertices, and the
// passes that close level-of-detail cracks between neighbouring grids. Main
// thread only: every operation shares one static control grid.
#pragma once

#include "engine/renderer/world/tr_bsp.h"

// Grids are made on the heap while they may still be replaced by stitching,
// otherwise on the hunk.
void R_SetGridsOnHeap(bool onHeap);

// width x height control points row after row, both odd and at most
// MAX_PATCH_SIZE (the caller checks). Never fails.
gridSurface_t* R_SubdividePatchToGrid(int width, int height, const worldVertex_t* points);
// A heap grid and its arrays.
void R_FreeGridSurface(gridSurface_t* grid);
// A hunk copy of a heap grid.
gridSurface_t* R_CopyGridToHunk(const gridSurface_t* grid);

void R_LerpGridVertex(const worldVertex_t& a, const worldVertex_t& b, worldVertex_t& out);
int R_MakeGridTriangles(int width, int height);

// Whether two interior points of a row (or column) starting at vertex offset
// lie within 0.1 of each other: a folded edge.
bool R_GridRowHasMergedPoints(const gridSurface_t* grid, int offset);
bool R_GridColumnHasMergedPoints(const gridSurface_t* grid, int offset);

// A new grid with one more column (row) at index column (row), its point on
// the given row (column) set to point; null when it would exceed MAX_GRID_DIM.
// The old grid is freed.
gridSurface_t* R_InsertGridColumn(gridSurface_t* grid, int column, int row, const vec3_t point, float lodError);
gridSurface_t* R_InsertGridRow(gridSurface_t* grid, int row, int column, const vec3_t point, float lodError);

// Closes at most one crack of grid 2 (surfaces[grid2num]) against grid 1;
// 1 when it widened grid 2, whose surface then holds the new grid.
int R_StitchPatchCracks(bspSurface_t* surfaces, int grid1num, int grid2num);
// The seam passes over the loaded surfaces: stitching (when grids are on
// the heap, which they then leave for the hunk) and shared LoD errors.
// Returns the number of cracks stitched.
int R_StitchAllPatches(bspSurface_t* surfaces, int numSurfaces);
void R_FixAllSharedPatchLodErrors(bspSurface_t* surfaces, int numSurfaces);
// Frees the heap grids of a load that failed half-way.
void R_FreeHeapGrids(bspSurface_t* surfaces, int numSurfaces);
