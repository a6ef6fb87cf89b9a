/* forwardLighting_fp.glsl: one light on a surface: its diffuse and specular
   term, its XY and Z attenuation maps and, with USE_SHADOWING, its shadow
   maps (ESM, VSM or EVSM). */

uniform sampler2D u_DiffuseMap;
uniform sampler2D u_MaterialMap;
uniform sampler2D u_AttenuationMapXY;
uniform sampler2D u_AttenuationMapZ;
uniform sampler2D u_RandomMap;
#if defined(LIGHT_DIRECTIONAL)
uniform sampler2D u_ShadowMap0;
uniform sampler2D u_ShadowMap1;
uniform sampler2D u_ShadowMap2;
uniform sampler2D u_ShadowMap3;
uniform sampler2D u_ShadowMap4;
uniform sampler2D u_ShadowClipMap0;
uniform sampler2D u_ShadowClipMap1;
uniform sampler2D u_ShadowClipMap2;
uniform sampler2D u_ShadowClipMap3;
uniform sampler2D u_ShadowClipMap4;
uniform vec3 u_LightDir;
uniform mat4 u_ShadowMatrix[MAX_SHADOWMAPS];
uniform vec4 u_ShadowParallelSplitDistances;
uniform mat4 u_ViewMatrix;
#elif defined(LIGHT_PROJ)
uniform sampler2D u_ShadowMap0;
uniform sampler2D u_ShadowClipMap0;
uniform vec3 u_LightOrigin;
uniform mat4 u_ShadowMatrix[MAX_SHADOWMAPS];
#else
uniform samplerCube u_ShadowMap;
uniform samplerCube u_ShadowClipMap;
uniform vec3 u_LightOrigin;
#endif
uniform float u_AlphaThreshold;
uniform vec3 u_ViewOrigin;
uniform vec3 u_LightColor;
uniform float u_LightRadius;
uniform float u_LightScale;
uniform float u_LightWrapAround;
uniform float u_ShadowTexelSize;
uniform float u_ShadowBlur;

IN(smooth) vec3 var_Position;
IN(smooth) vec4 var_TexCoords;
IN(smooth) vec4 var_TexAttenuation;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

#if defined(USE_SHADOWING)
float Rand(vec2 c) { return fract(sin(dot(c, vec2(12.9898, 78.233))) * 43758.5453); }

vec3 RandomVec3(vec2 c) {
	float r = Rand(c);
	float angle = 2.0 * M_PI * r;
	return normalize(vec3(cos(angle), sin(angle), r));
}

void PerpendicularVectors(vec3 f, out vec3 right, out vec3 up) {
	right = vec3(f.z, -f.x, f.y);
	right = normalize(right - f * dot(right, f));
	up = cross(right, f);
}

float linstep(float lo, float hi, float v) { return clamp((v - lo) / (hi - lo), 0.0, 1.0); }

#if defined(VSM) || defined(EVSM)
float ChebyshevUpperBound(vec2 moments, float d, float minVariance) {
	float variance = max(moments.y - moments.x * moments.x, max(minVariance, VSM_EPSILON));
	float delta = d - moments.x;
	float p = variance / (variance + delta * delta);
#if defined(r_lightBleedReduction)
	p = linstep(r_lightBleedReduction, 1.0, p);
#endif
	return d <= moments.x ? 1.0 : p;
}
#endif

#if defined(EVSM)
vec2 WarpDepth(float d) {
	float x = 2.0 * d - 1.0;
	return vec2(exp(r_EVSMExponents.x * x), -exp(-r_EVSMExponents.y * x));
}
vec4 ShadowDepthToEVSM(float d) {
	vec2 w = WarpDepth(d);
	return vec4(w.x, w.x * w.x, w.y, w.y * w.y);
}
#endif

// A shadow texel as four moments.
vec4 FixShadowMoments(vec4 texel) {
#if defined(TEXTURE_RG)
	vec2 one = texel.rr;
	vec2 two = texel.rg;
#else
	vec2 one = texel.aa;
	vec2 two = texel.ar;
#endif
#if defined(ESM)
	return vec4(one, one);
#elif defined(VSM)
#if defined(VSM_CLAMP)
	two = 2.0 * (two - 0.5);
#endif
	return vec4(two, two);
#elif defined(EVSM)
#if defined(r_EVSMPostProcess)
	return ShadowDepthToEVSM(one.x);
#else
	return texel;
#endif
#else
	return vec4(0.0);
#endif
}

vec4 debugColor = vec4(0.0);

float ShadowTest(vec4 moments, vec4 clipMoments, float d) {
	float factor = 1.0;
#if defined(ESM)
	if (d > 1.0) return 1.0;
	factor = moments.x >= d ? 1.0 : 0.0;
	if (u_LightScale < 0.0) factor = (1.0 - factor) * (clipMoments.x >= d ? 1.0 : 0.0);
#if defined(r_debugShadowMaps) && defined(HAVE_EXT_gpu_shader4)
	debugColor = vec4(0.0, 0.0, 0.0, 1.0);
	if ((r_debugShadowMaps & 1) != 0) debugColor.r = moments.x;
	if ((r_debugShadowMaps & 2) != 0) debugColor.g = -(moments.x - d);
	if ((r_debugShadowMaps & 4) != 0) debugColor.b = factor;
#endif
#elif defined(VSM)
	factor = ChebyshevUpperBound(moments.xy, d, VSM_EPSILON);
	if (u_LightScale < 0.0) factor = (1.0 - factor) * ChebyshevUpperBound(clipMoments.xy, d, VSM_EPSILON);
#elif defined(EVSM)
	vec2 w = WarpDepth(d);
	vec2 minVariance = VSM_EPSILON * r_EVSMExponents * w;
	minVariance *= minVariance;
	float positive = ChebyshevUpperBound(moments.xy, w.x, minVariance.x);
	float negative = ChebyshevUpperBound(moments.zw, w.y, minVariance.y);
	factor = min(positive, negative);
	if (u_LightScale < 0.0) {
		float clip = min(ChebyshevUpperBound(clipMoments.xy, w.x, minVariance.x),
		                 ChebyshevUpperBound(clipMoments.zw, w.y, minVariance.y));
		factor = (1.0 - factor) * (1.0 - clip);
	}
#if defined(r_debugShadowMaps) && defined(HAVE_EXT_gpu_shader4)
	debugColor = vec4(0.0, 0.0, 0.0, 1.0);
	if ((r_debugShadowMaps & 1) != 0) debugColor.r = positive;
	if ((r_debugShadowMaps & 2) != 0) debugColor.g = negative;
	if ((r_debugShadowMaps & 4) != 0) debugColor.b = factor;
#endif
#endif
	return factor;
}

#if defined(LIGHT_DIRECTIONAL)
// Samplers cannot be chosen by an expression: one branch per map.
vec4 SunMoments(int split, vec3 coord) {
	if (split == 0) return texture2DProj(u_ShadowMap0, coord);
	if (split == 1) return texture2DProj(u_ShadowMap1, coord);
	if (split == 2) return texture2DProj(u_ShadowMap2, coord);
	if (split == 3) return texture2DProj(u_ShadowMap3, coord);
	return texture2DProj(u_ShadowMap4, coord);
}
vec4 SunClipMoments(int split, vec3 coord) {
	if (split == 0) return texture2DProj(u_ShadowClipMap0, coord);
	if (split == 1) return texture2DProj(u_ShadowClipMap1, coord);
	if (split == 2) return texture2DProj(u_ShadowClipMap2, coord);
	if (split == 3) return texture2DProj(u_ShadowClipMap3, coord);
	return texture2DProj(u_ShadowClipMap4, coord);
}
#endif
#endif

void main() {
	vec3 P = var_Position;
	float shadow = 1.0;
#if defined(USE_SHADOWING)
	vec4 moments, clipMoments;
	float d;
#if defined(LIGHT_DIRECTIONAL)
	float viewDistance = -(u_ViewMatrix * vec4(P, 1.0)).z;
	int split = 0;
#if defined(r_parallelShadowSplits_1)
	split = viewDistance < u_ShadowParallelSplitDistances.x ? 0 : 1;
#elif defined(r_parallelShadowSplits_2)
	split = viewDistance < u_ShadowParallelSplitDistances.x ? 0 : viewDistance < u_ShadowParallelSplitDistances.y ? 1 : 2;
#elif defined(r_parallelShadowSplits_3)
	split = viewDistance < u_ShadowParallelSplitDistances.x   ? 0
	        : viewDistance < u_ShadowParallelSplitDistances.y ? 1
	        : viewDistance < u_ShadowParallelSplitDistances.z ? 2
	                                                          : 3;
#elif defined(r_parallelShadowSplits_4)
	split = viewDistance < u_ShadowParallelSplitDistances.x   ? 0
	        : viewDistance < u_ShadowParallelSplitDistances.y ? 1
	        : viewDistance < u_ShadowParallelSplitDistances.z ? 2
	        : viewDistance < u_ShadowParallelSplitDistances.w ? 3
	                                                          : 4;
#endif
#if defined(r_showParallelShadowSplits)
	vec3 splitColors[5] = vec3[5](vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.0, 1.0), vec3(1.0, 1.0, 0.0),
	                              vec3(1.0, 0.0, 1.0));
	int shown = split;
#if !defined(r_parallelShadowSplits_1) && !defined(r_parallelShadowSplits_2) && \
    !defined(r_parallelShadowSplits_3) && !defined(r_parallelShadowSplits_4)
	shown = 4;
#else
	// The split past the last distance shows magenta.
#if defined(r_parallelShadowSplits_1)
	if (split == 1) shown = 4;
#elif defined(r_parallelShadowSplits_2)
	if (split == 2) shown = 4;
#elif defined(r_parallelShadowSplits_3)
	if (split == 3) shown = 4;
#endif
#endif
	outputColor = vec4(splitColors[shown], 1.0);
	return;
#endif
	vec4 shadowVert = u_ShadowMatrix[split] * vec4(P, 1.0);
	moments = FixShadowMoments(SunMoments(split, shadowVert.xyw));
	clipMoments = FixShadowMoments(SunClipMoments(split, shadowVert.xyw));
	d = shadowVert.z - 0.010;
#elif defined(LIGHT_PROJ)
	vec4 shadowVert = u_ShadowMatrix[0] * vec4(P, 1.0);
	d = length(P - u_LightOrigin) / u_LightRadius - 0.010;
	if (d >= 1.0) {
		discard;
		return;
	}
#if defined(r_PCFSamples)
	moments = vec4(0.0);
	clipMoments = vec4(0.0);
	float width = u_ShadowTexelSize * u_ShadowBlur;
	for (int i = 0; i < int(r_PCFSamples); i++) {
		for (int j = 0; j < int(r_PCFSamples); j++) {
			vec3 v = RandomVec3(gl_FragCoord.xy / r_FBufSize + vec2(i, j)) * width;
			vec2 coord = shadowVert.xy / shadowVert.w + v.xy;
			moments += FixShadowMoments(texture2D(u_ShadowMap0, coord));
			clipMoments += FixShadowMoments(texture2D(u_ShadowClipMap0, coord));
		}
	}
	moments /= r_PCFSamples * r_PCFSamples;
	clipMoments /= r_PCFSamples * r_PCFSamples;
#else
	moments = FixShadowMoments(texture2D(u_ShadowMap0, shadowVert.xy / shadowVert.w));
	clipMoments = FixShadowMoments(texture2D(u_ShadowClipMap0, shadowVert.xy / shadowVert.w));
#endif
#else
	vec3 ray = P - u_LightOrigin;
	d = length(ray) / u_LightRadius - 0.010;
#if defined(r_PCFSamples)
	moments = vec4(0.0);
	clipMoments = vec4(0.0);
	float width = u_ShadowTexelSize * u_ShadowBlur * length(ray);
	vec3 right, up;
	PerpendicularVectors(normalize(ray), right, up);
	for (int i = 0; i < int(r_PCFSamples); i++) {
		for (int j = 0; j < int(r_PCFSamples); j++) {
			vec3 v = RandomVec3(gl_FragCoord.xy / r_FBufSize + vec2(i, j)) * width;
			vec3 sampleRay = ray + right * v.x + up * v.y;
			moments += FixShadowMoments(textureCube(u_ShadowMap, sampleRay));
			clipMoments += FixShadowMoments(textureCube(u_ShadowClipMap, sampleRay));
		}
	}
	moments /= r_PCFSamples * r_PCFSamples;
	clipMoments /= r_PCFSamples * r_PCFSamples;
#else
	moments = FixShadowMoments(textureCube(u_ShadowMap, ray));
	clipMoments = FixShadowMoments(textureCube(u_ShadowClipMap, ray));
#endif
#endif
	shadow = ShadowTest(moments, clipMoments, d);
#if defined(r_debugShadowMaps)
	outputColor = debugColor;
	return;
#endif
	if (shadow <= 0.0) {
		discard;
		return;
	}
#endif

#if defined(LIGHT_DIRECTIONAL)
	vec3 L = u_LightDir;
#else
	vec3 L = normalize(u_LightOrigin - P);
#endif
	mat3 tangentToWorld = mat3(var_Tangent, var_Binormal, var_Normal);
	vec3 V = normalize(u_ViewOrigin - P);
	vec2 texCoords = var_TexCoords.st;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, V, tangentToWorld);
#endif
	vec3 H = normalize(L + V);
	vec3 N = NormalInWorldSpace(texCoords, tangentToWorld);

#if defined(r_wrapAroundLighting)
	float NL = clamp(dot(N, L) + u_LightWrapAround, 0.0, 1.0) / clamp(1.0 + u_LightWrapAround, 0.0, 1.0);
#else
	float NL = clamp(dot(N, L), 0.0, 1.0);
#endif

	vec4 diffuse = texture2D(u_DiffuseMap, texCoords);
	if (abs(diffuse.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}
	diffuse.rgb *= u_LightColor * NL;

	vec3 specular = vec3(0.0);
#if !defined(USE_PHYSICAL_MAPPING) && defined(r_specularMapping)
	vec4 material = texture2D(u_MaterialMap, texCoords);
	float exponent = u_SpecularExponent.x * material.a + u_SpecularExponent.y;
	specular = material.rgb * u_LightColor * pow(clamp(dot(N, H), 0.0, 1.0), max(exponent, 1e-4)) * r_SpecularScale;
#endif

	vec4 color = vec4(diffuse.rgb + specular, diffuse.a);
#if defined(LIGHT_PROJ)
	vec3 attenuationXY = texture2DProj(u_AttenuationMapXY, var_TexAttenuation.xyw).rgb;
	vec3 attenuationZ = texture2D(u_AttenuationMapZ, vec2(var_TexAttenuation.z + 0.5, 0.0)).rgb;
	color.rgb *= attenuationXY * attenuationZ;
#elif !defined(LIGHT_DIRECTIONAL)
	vec3 attenuationXY = texture2D(u_AttenuationMapXY, var_TexAttenuation.xy).rgb;
	vec3 attenuationZ = texture2D(u_AttenuationMapZ, vec2(var_TexAttenuation.z, 0.0)).rgb;
	color.rgb *= attenuationXY * attenuationZ;
#endif
	color.rgb *= abs(u_LightScale);
	color.rgb *= shadow;
	color.rgb *= var_Color.rgb;
	if (u_LightScale < 0.0) color.rgb = vec3(clamp((color.r + color.g + color.b) * 0.3333, 0.3, 0.7));
	outputColor = color;
}
