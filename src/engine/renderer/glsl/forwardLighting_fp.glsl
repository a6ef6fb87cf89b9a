/* forwardLighting_fp.glsl: one dynamic light on a surface, attenuated by
   its XY and Z maps; shadow maps come with the lighting renderer. */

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

void main() {
	vec3 V = normalize(u_ViewOrigin - var_Position);
	mat3 tangentToWorld = mat3(var_Tangent, var_Binormal, var_Normal);
	vec2 texCoords = var_TexCoords.st;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, V, tangentToWorld);
#endif
	vec4 diffuse = texture2D(u_DiffuseMap, texCoords) * var_Color;
	if (abs(diffuse.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}
#if defined(LIGHT_DIRECTIONAL)
	vec3 L = u_LightDir;
	vec3 attenuation = vec3(1.0);
#else
	vec3 L = normalize(u_LightOrigin - var_Position);
	vec3 attenuationXY = texture2DProj(u_AttenuationMapXY, var_TexAttenuation.xyw).rgb;
	vec3 attenuationZ = texture2D(u_AttenuationMapZ, vec2(var_TexAttenuation.z + 0.5, 0.0)).rgb;
	vec3 attenuation = attenuationXY * attenuationZ;
#endif
	vec3 N = NormalInWorldSpace(texCoords, tangentToWorld);
	vec4 color = vec4(0.0, 0.0, 0.0, diffuse.a);
	computeLight(L, N, V, u_LightColor * u_LightScale * attenuation, diffuse, texture2D(u_MaterialMap, texCoords),
	             color);
	outputColor = color;
}
