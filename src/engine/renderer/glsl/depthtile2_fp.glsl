/* depthtile2_fp.glsl: the depth range of each light tile from the first
   reduction. */

uniform sampler2D u_DepthMap;

#if __VERSION__ > 120
out vec4 outputColor;
#else
#define outputColor gl_FragColor
#endif

void main() {
	vec2 st = (floor(gl_FragCoord.xy) * 4.0 + 0.5) * 4.0 / r_FBufSize;
	vec2 range = vec2(1.0, 0.0);
	for (int x = 0; x < 4; ++x)
		for (int y = 0; y < 4; ++y) {
			vec2 depths = texture2D(u_DepthMap, st + vec2(x, y) * 4.0 / r_FBufSize).xy;
			range = vec2(min(range.x, depths.x), max(range.y, depths.y));
		}
	outputColor = vec4(range, 0.0, 1.0);
}
