// Capacities and limits of the collision model, in one place.
#pragma once

// Map loader.
constexpr int MAX_PATCH_VERTS = 4096;
constexpr int SHADER_MAX_VERTEXES = 10000;
constexpr int SHADER_MAX_INDEXES = 60000;
// Bytes of a snapshot's area mask: a map may hold at most 8 times as many areas.
constexpr int MAX_MAP_AREA_BYTES = 32;
constexpr int MAX_MAP_AREAS = MAX_MAP_AREA_BYTES * 8;

// Facet builders' work tables.
constexpr int MAX_FACETS = 20000;
constexpr int MAX_PATCH_PLANES = 20000;
constexpr int MAX_GRID_SIZE = 129;
constexpr int PLANE_HASHES = 8192;
constexpr int MAX_TRIANGLES = 20000;
// Borders of a facet, the surface plane appended last among them.
constexpr int MAX_FACET_BORDERS = 4 + 6 + 16;

// Windings of more points log a note; more than the hard limit are refused.
constexpr int MAX_POINTS_ON_WINDING = 64;
constexpr int MAX_POINTS_ON_WINDING_WORKAROUND = 256;
