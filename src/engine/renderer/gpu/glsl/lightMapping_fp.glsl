/* lightMapping_fp.glsl: the diffuse map lit by the light map (with its
   deluxe map's direction), or by the light grid's ambient and directed
   light, then by the tiled dynamic lights; rim and glow light and the
   debug views of the maps. */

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
	vec4 lightMapTexel = texture2D(u_LightMap, var_TexLight);
#endif
#if defined(USE_DELUXE_MAPPING)
	vec4 deluxeTexel = texture2D(u_DeluxeMap, var_TexLight);
#endif
#if !defined(USE_LIGHT_MAPPING) || !defined(USE_DELUXE_MAPPING)
	vec3 gridPosition = (var_Position - u_LightGridOrigin) * u_LightGridScale;
#endif
	vec3 ambient = vec3(0.0);
#if defined(USE_BSP_SURFACE) && defined(USE_LIGHT_MAPPING) && !defined(USE_DELUXE_MAPPING)
	// Light maps without a direction: the light as it was baked.
	color.rgb = lightMapTexel.rgb * diffuse.rgb;
#else
#if defined(USE_DELUXE_MAPPING)
	vec3 L = normalize(2.0 * deluxeTexel.xyz - 1.0);
#else
	vec3 L = normalize(texture3D(u_DeluxeMap, gridPosition).xyz - 128.0 / 255.0);
#endif
#if defined(USE_LIGHT_MAPPING)
	// The baked light already holds the facing term; grazing texels are
	// taken back by at most 1 / 0.3.
	vec3 lightColor = lightMapTexel.rgb / clamp(dot(normalize(var_Normal), L), 0.3, 1.0);
#else
	vec3 lightColor;
	lightGridColors(texture3D(u_LightMap, gridPosition), ambient, lightColor);
	color.rgb = ambient * r_AmbientScale * diffuse.rgb;
#endif
	computeLight(L, N, V, lightColor, diffuse, material, color);
#endif
#if defined(r_dynamicLight)
	computeDynamicLights(var_Position, N, V, diffuse, material, color);
#endif
#if defined(r_rimLighting) && !defined(USE_BSP_SURFACE) && !defined(USE_LIGHT_MAPPING)
	float rim = pow(1.0 - clamp(dot(N, V), 0.0, 1.0), r_RimExponent);
	color.rgb += 0.7 * ambient * rim * rim * 0.2;
#endif
#if defined(r_glowMapping)
	color.rgb += texture2D(u_GlowMap, texCoords).rgb;
#endif
#if defined(r_showLightMaps) && defined(USE_LIGHT_MAPPING)
	color = lightMapTexel;
#elif defined(r_showDeluxeMaps) && defined(USE_DELUXE_MAPPING)
	color = deluxeTexel;
#elif defined(r_showNormalMaps)
	color = vec4(N * 0.5 + 0.5, 1.0);
#elif defined(r_showMaterialMaps)
	color = material;
#endif
	outputColor = color;
}
