/* contrast_fp.glsl: the bright part of the image, for the bloom. */

uniform sampler2D u_ColorMap;

#if __VERSION__ > 120
out vec4 outputColor;
#else
#define outputColor gl_FragColor
#endif

void main() {
	vec4 color = texture2D(u_ColorMap, gl_FragCoord.xy / r_FBufSize);
	float luma = dot(color.rgb, vec3(0.2125, 0.7154, 0.0721));
	outputColor = color * clamp(luma - 0.25, 0.0, 1.0);
}
