/* depthtile2_fp.glsl: the depth range of each 16 x 16-pixel light tile from
   the sixteen 4 x 4 blocks of the first reduction; blocks of sky are left
   out. */

uniform sampler2D u_DepthMap;

DECLARE_OUTPUT(vec4)

void main() {
	vec2 st = gl_FragCoord.xy * r_tileStep;
	float farthest = 0.0, nearest = 99999.0, count = 0.0;
	vec2 sums = vec2(0.0);
	for (int x = 0; x < 4; x++) {
		for (int y = 0; y < 4; y++) {
			vec2 offset = vec2(float(x) * 0.25 - 0.375, float(y) * 0.25 - 0.375);
			vec4 block = texture2D(u_DepthMap, st + offset * r_tileStep);
			if (block.y >= 99999.0) continue;
			farthest = max(farthest, block.x);
			nearest = min(nearest, block.y);
			sums += block.zw;
			count += 1.0;
		}
	}
	if (count == 0.0)
		outputColor = vec4(0.0, 99999.0, 0.0, 0.0);
	else
		outputColor = vec4(farthest, nearest, sums / count);
}
