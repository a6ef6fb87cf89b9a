/* liquid_fp.glsl: refraction and reflection mixed by a Fresnel term, with
   the liquid's own fog. */

uniform sampler2D u_CurrentMap;
uniform sampler2D u_PortalMap;
uniform sampler2D u_DepthMap;
uniform sampler3D u_LightGrid1;
uniform sampler3D u_LightGrid2;
uniform vec3 u_ViewOrigin;
uniform float u_RefractionIndex;
uniform mat4 u_UnprojectMatrix;
uniform float u_FresnelPower;
uniform float u_FresnelScale;
uniform float u_FresnelBias;
uniform float u_FogDensity;
uniform vec3 u_FogColor;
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
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, V, tangentToWorld);
#endif
	vec3 N = NormalInWorldSpace(texCoords, tangentToWorld);
	float fresnel = clamp(u_FresnelBias + pow(1.0 - dot(V, N), u_FresnelPower) * u_FresnelScale, 0.0, 1.0);
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	vec2 bent = clamp(st + N.xy * u_RefractionIndex * 0.05, 0.0, 1.0);
	vec3 refraction = texture2D(u_CurrentMap, bent).rgb;
	vec3 reflection = texture2D(u_PortalMap, bent).rgb;
	vec4 color = vec4(mix(refraction, reflection, fresnel), 1.0);

	float depth = texture2D(u_DepthMap, st).r;
	vec4 P = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
	float fogFactor = 1.0 - exp(-u_FogDensity * distance(P.xyz / P.w, var_Position));
	color.rgb = mix(color.rgb, u_FogColor, clamp(fogFactor, 0.0, 1.0));

	vec3 gridPosition = (var_Position - u_LightGridOrigin) * u_LightGridScale;
	vec3 ambient, directed;
	lightGridColors(texture3D(u_LightGrid1, gridPosition), ambient, directed);
	vec3 L = normalize(texture3D(u_LightGrid2, gridPosition).xyz - 128.0 / 255.0);
	computeLight(L, N, V, directed, vec4(0.0), vec4(1.0), color);
	outputColor = color;
}
