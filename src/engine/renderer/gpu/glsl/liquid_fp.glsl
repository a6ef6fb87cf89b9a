/* liquid_fp.glsl: refraction and reflection mixed by a Fresnel term, the
   liquid's own fog over what lies below it, and the light grid's specular
   light. */

uniform sampler2D u_CurrentMap;
uniform sampler2D u_PortalMap;
uniform sampler2D u_DepthMap;
uniform sampler3D u_LightGrid1;
uniform sampler3D u_LightGrid2;
uniform vec3 u_ViewOrigin;
uniform float u_FogDensity;
uniform vec3 u_FogColor;
uniform float u_RefractionIndex;
uniform float u_FresnelPower;
uniform float u_FresnelScale;
uniform float u_FresnelBias;
uniform mat4 u_ModelMatrix;
uniform mat4 u_UnprojectMatrix;
uniform vec3 u_LightGridOrigin;
uniform vec3 u_LightGridScale;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 V = normalize(u_ViewOrigin - var_Position);
	mat3 tangentToWorld = mat3(var_Tangent, var_Binormal, var_Normal);
	if (gl_FrontFacing) tangentToWorld = -tangentToWorld;
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	vec2 offset = ReliefTexOffset(texCoords, V, tangentToWorld);
	st += offset;
	texCoords += offset;
#endif
	vec3 N = NormalInWorldSpace(texCoords, tangentToWorld);

	float fresnel = clamp(u_FresnelBias + pow(1.0 - dot(V, N), u_FresnelPower) * u_FresnelScale, 0.0, 1.0);
#if defined(r_liquidMapping)
	vec3 refraction = texture2D(u_CurrentMap, st).rgb;
	vec3 reflection = texture2D(u_PortalMap, st).rgb;
#else
	vec3 refraction = vec3(0.7);
	vec3 reflection = vec3(0.7);
#endif
	vec4 color = vec4(mix(refraction, reflection, fresnel), 1.0);

	if (u_FogDensity > 0.0) {
		float depth = texture2D(u_DepthMap, st).r;
		vec4 P = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
		P.xyz /= P.w;
		float f = exp2(-abs(distance(P.xyz, var_Position) * u_FogDensity));
		color.rgb = mix(u_FogColor, color.rgb, f);
	}

	vec3 gridPosition = (var_Position - u_LightGridOrigin) * u_LightGridScale;
	vec3 ambient, directed;
	lightGridColors(texture3D(u_LightGrid1, gridPosition), ambient, directed);
	vec3 L = normalize(texture3D(u_LightGrid2, gridPosition).xyz - 128.0 / 255.0);
	// No diffuse share: only the specular light of the reflection shows.
	computeLight(L, N, V, directed, vec4(0.0, 0.0, 0.0, 1.0), vec4(reflection, 1.0), color);
#if defined(r_showNormalMaps)
	color = vec4(N * 0.5 + 0.5, 1.0);
#endif
	outputColor = color;
}
