/* computeLight_fp.glsl: the light model of the lit programs, the light-grid
   texel and the dynamic lights sorted into screen tiles. */

#if defined(USE_REFLECTIVE_SPECULAR)
uniform samplerCube u_EnvironmentMap0;
uniform samplerCube u_EnvironmentMap1;
uniform float u_EnvironmentInterpolation;
#endif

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
vec4 LightColorType(int index) { return lights[index].color_type; }
vec4 LightDirectionAngle(int index) { return lights[index].direction_angle; }
#else
uniform sampler2D u_Lights;
// vec4 number j of the light records: column j mod 64, row j / 64.
vec4 LightRecord(int j) {
	return texture2D(u_Lights, vec2((float(j - (j / 64) * 64) + 0.5) / 64.0, (float(j / 64) + 0.5) / 48.0));
}
vec4 LightCenterRadius(int index) { return LightRecord(3 * index); }
vec4 LightColorType(int index) { return LightRecord(3 * index + 1); }
vec4 LightDirectionAngle(int index) { return LightRecord(3 * index + 2); }
#endif

uniform int u_numLights;
uniform vec2 u_SpecularExponent;
#if defined(TEXTURE_INTEGER)
uniform usampler3D u_LightTiles;
const int lightsPerLayer = 16;
#define idxs_t uvec4
#else
uniform sampler3D u_LightTiles;
const int lightsPerLayer = 4;
#define idxs_t vec4
#endif

// Light of colour lightColor from direction L on a surface of normal N seen
// from V, with diffuse colour diffuse and material material, added to color.
void computeLight(in vec3 L, in vec3 N, in vec3 V, in vec3 lightColor, in vec4 diffuse, in vec4 material,
                  inout vec4 color) {
	vec3 H = normalize(L + V);
#if defined(USE_PHYSICAL_MAPPING)
	float NdotH = clamp(dot(N, H), 0.0, 1.0);
	float NdotV = clamp(dot(N, V), 0.0, 1.0);
	float NdotL = clamp(dot(N, L), 0.0, 1.0);
	float roughness = material.g;
	float metalness = material.b;
	float alpha = roughness * roughness;
	float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
	float D = alpha / (NdotH * NdotH * (alpha * alpha - 1.0) + 1.0);
	D *= D;
	vec3 F0 = mix(vec3(0.04), diffuse.rgb, metalness);
	vec3 F = F0 + (vec3(1.0) - F0) * pow(1.0 - NdotH, 5.0);
	float G = NdotL / (NdotL * (1.0 - k) + k) * NdotV / (NdotV * (1.0 - k) + k);
	color.rgb += lightColor * (1.0 - metalness) * NdotL * diffuse.rgb;
	color.rgb += lightColor * D * F * G / max(4.0 * NdotV, 1e-6);
	color.a = mix(diffuse.a, 1.0, pow(1.0 - NdotV, 5.0));
#else
	float NdotL = dot(N, L);
#if defined(r_halfLambertLighting)
	float factor = (NdotL * 0.5 + 0.5) * (NdotL * 0.5 + 0.5);
#elif defined(r_wrapAroundLighting)
	float factor = clamp(NdotL + r_wrapAroundLighting, 0.0, 1.0) / clamp(1.0 + r_wrapAroundLighting, 0.0, 1.0);
#else
	float factor = clamp(NdotL, 0.0, 1.0);
#endif
#if defined(USE_REFLECTIVE_SPECULAR)
	vec3 R = reflect(-V, N);
	material.rgb *= mix(textureCube(u_EnvironmentMap0, R), textureCube(u_EnvironmentMap1, R),
	                    u_EnvironmentInterpolation).rgb;
#endif
	color.rgb += diffuse.rgb * lightColor * factor;
#if defined(r_specularMapping)
	float exponent = u_SpecularExponent.x * material.a + u_SpecularExponent.y;
	color.rgb += material.rgb * lightColor * pow(clamp(dot(N, H), 0.0, 1.0), max(exponent, 1e-4)) * r_SpecularScale;
#endif
#endif
}

// A light-grid texel: ambient share in alpha.
void lightGridColors(in vec4 texel, out vec3 ambient, out vec3 directed) {
	ambient = 2.0 * texel.a * texel.rgb;
	directed = (2.0 - 2.0 * texel.a) * texel.rgb;
}

#if defined(r_dynamicLight)
// Dynamic light number index at world point P.
void computeDynamicLight(in int index, in vec3 P, in vec3 N, in vec3 V, in vec4 diffuse, in vec4 material,
                         inout vec4 color) {
	vec4 centerRadius = LightCenterRadius(index);
	vec4 colorType = LightColorType(index);
	vec3 L;
	float attenuation = 1.0;
	if (colorType.w == 2.0) {
		L = LightDirectionAngle(index).xyz;
	} else {
		L = centerRadius.xyz - P;
		attenuation = 1.0 / (1.0 + 8.0 * length(L) / centerRadius.w);
		L = normalize(L);
		if (colorType.w == 1.0) {
			vec4 directionAngle = LightDirectionAngle(index);
			if (dot(L, directionAngle.xyz) <= directionAngle.w) attenuation = 0.0;
		}
	}
	computeLight(L, N, V, attenuation * attenuation * colorType.xyz, diffuse, material, color);
}

// Takes the next light number of a tile texel: the lowest two bits of each
// channel, then every channel shifted right by two bits.
int nextIdx(inout idxs_t idxs) {
#if defined(TEXTURE_INTEGER)
	uvec4 piece = idxs & uvec4(3u);
	idxs = idxs >> 2u;
	return int(piece.x * 64u + piece.y * 16u + piece.z * 4u + piece.w);
#else
	vec4 piece = mod(idxs, 4.0);
	idxs = floor(idxs / 4.0);
	return int(dot(piece, vec4(64.0, 16.0, 4.0, 1.0)));
#endif
}

// Every dynamic light of the fragment's screen tile. The tile grid is the
// window's size in tiles rounded up: through 16 / size, a window that is not
// a whole number of tiles wide would read its neighbour's tile. Light i lives
// in layer i mod 4, so with fewer than four lights the last layers are empty.
void computeDynamicLights(in vec3 P, in vec3 N, in vec3 V, in vec4 diffuse, in vec4 material, inout vec4 color) {
	vec2 tile = (floor(gl_FragCoord.xy * (1.0 / float(TILE_SIZE))) + 0.5) / ceil(r_FBufSize / float(TILE_SIZE));
	int numLights = 0;
	for (int layer = 0; layer < 4 && layer < u_numLights; layer++) {
		vec3 coord = vec3(tile, (float(layer) + 0.5) * 0.25);
#if defined(TEXTURE_INTEGER)
		idxs_t idxs = texture3D(u_LightTiles, coord);
#else
		idxs_t idxs = floor(texture3D(u_LightTiles, coord) * 255.0 + 0.5);
#endif
		for (int i = 0; i < lightsPerLayer; i++) {
			// The end of one layer's list: the other layers hold lights of
			// their own, so only this layer ends here.
			int index = 4 * nextIdx(idxs) + layer;
			if (index >= u_numLights) break;
			computeDynamicLight(index, P, N, V, diffuse, material, color);
			numLights++;
		}
	}
#if defined(r_showLightTiles)
	if (numLights > 0) {
		float c = float(numLights) / float(lightsPerLayer * 4);
		color = vec4(c, c, c, 1.0);
	}
#endif
}
#endif
