/* blurY_fp.glsl: a seven-tap binomial blur along y. */

uniform sampler2D u_ColorMap;
uniform float u_DeformMagnitude;
uniform vec2 u_TexScale;

DECLARE_OUTPUT(vec4)

void main() {
	// (1, 6, 15, 20, 15, 6, 1) / 64
	float weights[7] = float[7](1.0, 6.0, 15.0, 20.0, 15.0, 6.0, 1.0);
	vec2 st = gl_FragCoord.xy * u_TexScale;
	vec2 step = vec2(0.0, 1.0) * u_TexScale * u_DeformMagnitude;
	vec4 sum = vec4(0.0);
	for (int t = -3; t <= 3; ++t) sum += texture2D(u_ColorMap, st + step * float(t)) * weights[t + 3];
	outputColor = sum / 64.0;
}
