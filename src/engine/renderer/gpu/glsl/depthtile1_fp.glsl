/* depthtile1_fp.glsl: the farthest, nearest, average and standard deviation
   of the view depth of each 4 x 4 block of pixels; sky pixels (depth 1) are
   left out of all but the nearest. */

uniform sampler2D u_DepthMap;

IN(flat) vec3 unprojectionParams;

DECLARE_OUTPUT(vec4)

vec4 ViewDepth(vec4 depth) {
	return unprojectionParams.x / (unprojectionParams.y * depth - unprojectionParams.z);
}

void main() {
	vec2 st = 4.0 * gl_FragCoord.xy / r_FBufSize;
	vec2 pixel = 1.0 / r_FBufSize;
	vec4 depth[4];
#if defined(HAVE_ARB_texture_gather)
	depth[0] = textureGather(u_DepthMap, st + vec2(-1.0, -1.0) * pixel);
	depth[1] = textureGather(u_DepthMap, st + vec2(-1.0, 1.0) * pixel);
	depth[2] = textureGather(u_DepthMap, st + vec2(1.0, 1.0) * pixel);
	depth[3] = textureGather(u_DepthMap, st + vec2(1.0, -1.0) * pixel);
#else
	for (int row = 0; row < 4; row++) {
		float y = float(row) - 1.5;
		depth[row] = vec4(texture2D(u_DepthMap, st + vec2(-1.5, y) * pixel).r,
		                  texture2D(u_DepthMap, st + vec2(-0.5, y) * pixel).r,
		                  texture2D(u_DepthMap, st + vec2(0.5, y) * pixel).r,
		                  texture2D(u_DepthMap, st + vec2(1.5, y) * pixel).r);
	}
#endif
	vec4 mask[4];
	float count = 0.0;
	for (int i = 0; i < 4; i++) {
		mask[i] = vec4(notEqual(depth[i], vec4(1.0)));
		count += dot(mask[i], vec4(1.0));
	}
	if (count == 0.0) {
		outputColor = vec4(99999.0, 99999.0, 99999.0, 0.0);
		return;
	}
	float nearest = 99999.0, farthest = 0.0, sum = 0.0;
	for (int i = 0; i < 4; i++) {
		depth[i] = ViewDepth(depth[i]);
		vec4 d = depth[i];
		nearest = min(nearest, min(min(d.x, d.y), min(d.z, d.w)));
		vec4 kept = mix(vec4(0.0), d, mask[i]);
		farthest = max(farthest, max(max(kept.x, kept.y), max(kept.z, kept.w)));
		sum += dot(kept, vec4(1.0));
	}
	float average = sum / count;
	float variance = 0.0;
	for (int i = 0; i < 4; i++) {
		vec4 delta = (depth[i] - average) * mask[i];
		variance += dot(delta, delta);
	}
	outputColor = vec4(farthest, nearest, average, sqrt(variance / count));
}
