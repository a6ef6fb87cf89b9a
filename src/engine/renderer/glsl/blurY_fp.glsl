/* blurY_fp.glsl: a gaussian blur along y. */

uniform sampler2D u_ColorMap;
uniform float u_DeformMagnitude;
uniform vec2 u_TexScale;

#if __VERSION__ > 120
out vec4 outputColor;
#else
#define outputColor gl_FragColor
#endif

void main() {
	const float weights[5] = float[5](0.2270270, 0.1945946, 0.1216216, 0.0540540, 0.0162162);
	vec2 st = gl_FragCoord.xy * u_TexScale;
	vec2 step = vec2(0.0, 1.0) * u_TexScale;
	vec4 sum = texture2D(u_ColorMap, st) * weights[0];
	for (int i = 1; i < 5; ++i) {
		sum += texture2D(u_ColorMap, st + step * float(i)) * weights[i];
		sum += texture2D(u_ColorMap, st - step * float(i)) * weights[i];
	}
	outputColor = sum * u_DeformMagnitude;
}
