/* motionblur_fp.glsl: the image smeared along the camera's motion,
   nearer pixels more. */

uniform sampler2D u_ColorMap;
uniform sampler2D u_DepthMap;
uniform vec3 u_blurVec;

#if __VERSION__ > 120
out vec4 outputColor;
#else
#define outputColor gl_FragColor
#endif

void main() {
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	float depth = texture2D(u_DepthMap, st).r;
	vec2 step = u_blurVec.xy * (1.0 - depth) / 6.0;
	vec4 sum = vec4(0.0);
	for (int i = 0; i < 6; ++i) sum += texture2D(u_ColorMap, st + step * float(i));
	outputColor = sum / 6.0;
}
