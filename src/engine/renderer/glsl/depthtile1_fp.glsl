/* depthtile1_fp.glsl: the nearest and farthest depth of each 4 x 4 block. */

uniform sampler2D u_DepthMap;
uniform vec3 u_zFar;

DECLARE_OUTPUT(vec4)

void main() {
	vec2 st = (floor(gl_FragCoord.xy) * 4.0 + 0.5) / r_FBufSize;
	float nearest = 1.0, farthest = 0.0;
	for (int x = 0; x < 4; ++x)
		for (int y = 0; y < 4; ++y) {
			float depth = texture2D(u_DepthMap, st + vec2(x, y) / r_FBufSize).r;
			nearest = min(nearest, depth);
			farthest = max(farthest, depth);
		}
	outputColor = vec4(nearest, farthest, u_zFar.x, 1.0);
}
