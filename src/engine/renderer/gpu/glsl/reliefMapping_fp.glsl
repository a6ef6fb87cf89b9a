/* reliefMapping_fp.glsl: normal-map decoding and the relief offset of the
   texture coordinate. */

uniform sampler2D u_NormalMap;
uniform vec3 u_NormalScale;
#if defined(USE_RELIEF_MAPPING)
#if !defined(USE_HEIGHTMAP_IN_NORMALMAP)
uniform sampler2D u_HeightMap;
#endif
uniform float u_ReliefDepthScale;
uniform float u_ReliefOffsetBias;
#endif

// The tangent-space normal at texCoord.
vec3 NormalInTangentSpace(vec2 texCoord) {
	vec3 normal = vec3(0.0, 0.0, 1.0);
#if defined(r_normalMapping)
#if defined(USE_HEIGHTMAP_IN_NORMALMAP)
	normal = 2.0 * texture2D(u_NormalMap, texCoord).rgb - 1.0;
#else
	vec4 texel = texture2D(u_NormalMap, texCoord);
	normal.x = 2.0 * texel.r * texel.a - 1.0;
	normal.y = 2.0 * texel.g - 1.0;
	normal.z = sqrt(max(0.0, 1.0 - normal.x * normal.x - normal.y * normal.y));
#endif
	if (u_NormalScale.z != 0.0) normal *= u_NormalScale;
	normal.y = -normal.y;
#endif
	return normal;
}

vec3 NormalInWorldSpace(vec2 texCoord, mat3 tangentToWorld) {
	return normalize(tangentToWorld * NormalInTangentSpace(texCoord));
}

#if defined(USE_RELIEF_MAPPING)
float ReliefHeight(vec2 texCoord) {
#if defined(USE_HEIGHTMAP_IN_NORMALMAP)
	return texture2D(u_NormalMap, texCoord).a;
#else
	return texture2D(u_HeightMap, texCoord).g;
#endif
}

// Offset of texCoord that makes the height map look deep, seen along V.
vec2 ReliefTexOffset(vec2 texCoord, vec3 V, mat3 tangentToWorld) {
	vec3 v = normalize(V * tangentToWorld);
	vec2 displacement = v.xy * -u_ReliefDepthScale / v.z;
	const float stepSize = 1.0 / 16.0;
	float top = 1.0 - u_ReliefOffsetBias;
	float size = stepSize;
	float depth = 0.0;
	float best = 1.0;
	for (int i = 0; i < 15; ++i) {
		depth += size;
		float h = ReliefHeight(texCoord + displacement * depth);
		if (best > 0.996 && depth >= top - h) best = depth;
	}
	depth = best;
	for (int i = 0; i < 6; ++i) {
		size *= 0.5;
		float h = ReliefHeight(texCoord + displacement * depth);
		if (depth >= top - h) {
			best = depth;
			depth -= 2.0 * size;
		}
		depth += size;
	}
	return best * displacement;
}
#endif
