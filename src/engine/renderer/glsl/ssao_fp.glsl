/* ssao_fp.glsl: ambient occlusion estimated from the depth buffer. */

uniform sampler2D u_DepthMap;
uniform vec3 u_zFar;

DECLARE_OUTPUT(vec4)

float Depth(vec2 st) { return texture2D(u_DepthMap, st).r; }

void main() {
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	float center = Depth(st);
	float occlusion = 0.0;
	for (int i = 0; i < 4; ++i) {
		vec2 offset = vec2(i == 0 ? 1.0 : i == 1 ? -1.0 : 0.0, i == 2 ? 1.0 : i == 3 ? -1.0 : 0.0) * 4.0 / r_FBufSize;
		occlusion += step(Depth(st + offset), center - 0.0001);
	}
	outputColor = vec4(vec3(1.0 - occlusion / 4.0), 1.0);
}
