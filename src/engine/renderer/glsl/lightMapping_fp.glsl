/* lightMapping_fp.glsl: the diffuse map lit by the light map, or by the
   light grid's ambient share; the full light model comes with the
   lighting renderer. */

uniform sampler2D u_DiffuseMap;
uniform sampler2D u_MaterialMap;
uniform sampler2D u_GlowMap;
uniform float u_AlphaThreshold;
uniform vec3 u_ViewOrigin;
#if defined(USE_LIGHT_MAPPING)
uniform sampler2D u_LightMap;
#else
uniform sampler3D u_LightMap;
#endif
#if defined(USE_DELUXE_MAPPING)
uniform sampler2D u_DeluxeMap;
#else
uniform sampler3D u_DeluxeMap;
#endif
uniform float u_LightWrapAround;
uniform vec3 u_LightGridOrigin;
uniform vec3 u_LightGridScale;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec2 var_TexLight;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 V = normalize(u_ViewOrigin - var_Position);
	mat3 tangentToWorld = mat3(var_Tangent, var_Binormal, var_Normal);
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, V, tangentToWorld);
#endif
	vec4 diffuse = texture2D(u_DiffuseMap, texCoords) * var_Color;
	if (abs(diffuse.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}
	vec3 N = NormalInWorldSpace(texCoords, tangentToWorld);
	vec4 material = texture2D(u_MaterialMap, texCoords);
	vec4 color = vec4(0.0, 0.0, 0.0, diffuse.a);
#if defined(USE_LIGHT_MAPPING)
	color.rgb = texture2D(u_LightMap, var_TexLight).rgb * diffuse.rgb;
#if defined(USE_DELUXE_MAPPING)
	vec3 L = normalize(2.0 * texture2D(u_DeluxeMap, var_TexLight).xyz - 1.0);
	computeLight(L, N, V, vec3(0.0), diffuse, material, color);
#endif
#else
	vec3 gridPosition = (var_Position - u_LightGridOrigin) * u_LightGridScale;
	vec3 ambient, directed;
	lightGridColors(texture3D(u_LightMap, gridPosition), ambient, directed);
#if defined(USE_DELUXE_MAPPING)
	vec3 L = normalize(2.0 * texture2D(u_DeluxeMap, var_TexLight).xyz - 1.0);
#else
	vec3 L = normalize(texture3D(u_DeluxeMap, gridPosition).xyz - 128.0 / 255.0);
#endif
	color.rgb = ambient * r_AmbientScale * diffuse.rgb;
	computeLight(L, N, V, directed, diffuse, material, color);
#endif
#if defined(r_glowMapping)
	color.rgb += texture2D(u_GlowMap, texCoords).rgb;
#endif
	outputColor = color;
}
