/* lighttile_fp.glsl: the lights of one layer that reach the depth range of
   one screen tile, packed two bits per channel after the end marker 3. */

uniform sampler2D u_DepthMap;
uniform mat4 u_ModelMatrix;
uniform int u_numLights;
uniform int u_lightLayer;
uniform vec3 u_zFar;
#if defined(UNIFORM_BUFFER_OBJECT)
struct light {
	vec4 center_radius;
	vec4 color_type;
	vec4 direction_angle;
};
layout(std140) uniform u_Lights {
	light lights[MAX_REF_LIGHTS];
};
vec4 LightCenterRadius(int index) { return lights[index].center_radius; }
#else
uniform sampler2D u_Lights;
vec4 LightCenterRadius(int index) {
	int j = 3 * index;
	return texture2D(u_Lights, vec2((float(j - (j / 64) * 64) + 0.5) / 64.0, (float(j / 64) + 0.5) / 48.0));
}
#endif

IN(smooth) vec2 vTexCoord;

#if defined(TEXTURE_INTEGER)
#define idxs_t uvec4
DECLARE_OUTPUT(uvec4)
#else
#define idxs_t vec4
DECLARE_OUTPUT(vec4)
#endif

// The light number enters every channel from below, two bits each.
void PushIdx(int index, inout idxs_t idxs) {
#if defined(TEXTURE_INTEGER)
	uvec4 pieces = (uvec4(uint(index)) >> uvec4(8u, 6u, 4u, 2u)) & uvec4(3u);
	idxs = (idxs << 2u) | pieces;
#else
	vec4 pieces = mod(floor(vec4(float(index)) / vec4(256.0, 64.0, 16.0, 4.0)), 4.0);
	idxs = mod(idxs * 4.0 + pieces, 256.0);
#endif
}

void main() {
	// Texel i is tile i, pixels 16 i to 16 i + 16, also where the window is
	// not a whole number of tiles: the depth tiles have this target's size,
	// and the tile's centre on the screen is the texture coordinate.
	vec2 range = texture2D(u_DepthMap, gl_FragCoord.xy / ceil(r_FBufSize / float(TILE_SIZE))).xy;
	float farthest = range.x, nearest = range.y;

	vec3 corners[4];
	corners[0] = u_zFar * vec3(vTexCoord + vec2(-r_tileStep.x, -r_tileStep.y), -1.0);
	corners[1] = u_zFar * vec3(vTexCoord + vec2(r_tileStep.x, -r_tileStep.y), -1.0);
	corners[2] = u_zFar * vec3(vTexCoord + vec2(r_tileStep.x, r_tileStep.y), -1.0);
	corners[3] = u_zFar * vec3(vTexCoord + vec2(-r_tileStep.x, r_tileStep.y), -1.0);
	vec4 planes[6];
	for (int i = 0; i < 4; i++) planes[i] = vec4(normalize(cross(corners[i], corners[i == 3 ? 0 : i + 1])), 0.0);
	planes[4] = vec4(0.0, 0.0, 1.0, nearest);
	planes[5] = vec4(0.0, 0.0, -1.0, -farthest);

#if defined(TEXTURE_INTEGER)
	idxs_t idxs = uvec4(3u);
#else
	idxs_t idxs = vec4(3.0);
#endif
	for (int i = u_lightLayer; i < u_numLights && i < MAX_REF_LIGHTS; i += 4) {
		vec4 centerRadius = LightCenterRadius(i);
		vec3 center = (u_ModelMatrix * vec4(centerRadius.xyz, 1.0)).xyz;
		float radius = 2.0 * centerRadius.w;
		for (int p = 0; p < 6; p++) {
			float dist = dot(planes[p].xyz, center) + planes[p].w;
			if (dist >= radius) {
				radius = 0.0;
			} else if (dist >= 0.0) {
				center -= dist * planes[p].xyz;
				radius = sqrt(radius * radius - dist * dist);
			}
		}
		if (radius > 0.0) PushIdx(i, idxs);
	}
#if defined(TEXTURE_INTEGER)
	outputColor = idxs;
#else
	outputColor = idxs / 255.0;
#endif
}
