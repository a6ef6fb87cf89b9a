/* computeLight_fp.glsl: the light inputs shared by the lit programs and a
   plain diffuse and specular light model; the tiled dynamic lights and the
   physical model come with the lighting renderer. */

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
#else
uniform sampler2D u_Lights;
#endif

uniform int u_numLights;
uniform vec2 u_SpecularExponent;
#if defined(TEXTURE_INTEGER)
uniform usampler3D u_LightTiles;
#else
uniform sampler3D u_LightTiles;
#endif

// Light of colour lightColor from direction L on a surface of normal N seen
// from V, added to color.
void computeLight(in vec3 L, in vec3 N, in vec3 V, in vec3 lightColor, in vec4 diffuse, in vec4 material,
                  inout vec4 color) {
	vec3 H = normalize(L + V);
	float NdotL = clamp(dot(N, L), 0.0, 1.0);
	color.rgb += diffuse.rgb * lightColor * NdotL;
	float exponent = u_SpecularExponent.x * material.a + u_SpecularExponent.y;
	color.rgb += material.rgb * lightColor * pow(clamp(dot(N, H), 0.0, 1.0), max(exponent, 1.0)) * r_SpecularScale;
}

// A light-grid texel: ambient share in alpha.
void lightGridColors(in vec4 texel, out vec3 ambient, out vec3 directed) {
	ambient = 2.0 * texel.a * texel.rgb;
	directed = (2.0 - 2.0 * texel.a) * texel.rgb;
}
