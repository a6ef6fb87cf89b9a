/* lighttile_fp.glsl: the lights that touch one screen tile. */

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

IN(smooth) vec2 var_TexCoords;

DECLARE_OUTPUT(vec4)

void main() {
	vec2 range = texture2D(u_DepthMap, var_TexCoords).xy;
	float count = 0.0;
	for (int i = u_lightLayer; i < u_numLights && i < MAX_REF_LIGHTS; i += 4) {
		vec4 center = u_ModelMatrix * vec4(LightCenterRadius(i).xyz, 1.0);
		if (-center.z < u_zFar.x && range.y >= range.x) count += 1.0;
	}
	outputColor = vec4(min(count, 3.0) / 255.0);
}
