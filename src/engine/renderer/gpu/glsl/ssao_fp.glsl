/* ssao_fp.glsl: ambient occlusion from the depth buffer: pairs of opposite
   neighbours that both rise above a pixel hide it from the sky. */

uniform sampler2D u_DepthMap;
uniform vec3 u_zFar;

IN(flat) vec3 unprojectionParams;

DECLARE_OUTPUT(vec4)

const float haloCutoff = 15.0;

float ViewDepth(float d) { return unprojectionParams.x / (unprojectionParams.y * d - unprojectionParams.z); }

vec4 ViewDepth4(vec4 d) { return unprojectionParams.x / (unprojectionParams.y * d - unprojectionParams.z); }

void main() {
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	float center = texture2D(u_DepthMap, st).r;
	if (center >= 1.0) discard;
	float z0 = ViewDepth(center);
	float spread = max(1.0, 100.0 / z0);

	vec4 pairs[6];
	pairs[0] = vec4(0.5, 1.5, 1.5, -0.5);
	pairs[1] = vec4(0.5, 4.5, 3.5, 2.5);
	pairs[2] = vec4(4.5, -0.5, 2.5, -3.5);
	pairs[3] = vec4(0.5, 7.5, 3.5, 5.5);
	pairs[4] = vec4(6.5, 2.5, 7.5, -0.5);
	pairs[5] = vec4(5.5, -3.5, 2.5, -6.5);
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	bool odd = ((pixel.x - pixel.y) & 1) != 0;

	vec4 occlusion = vec4(0.0), total = vec4(0.0);
	for (int i = 0; i < 6; ++i) {
		vec2 q = spread * (odd ? pairs[i].xy : pairs[i].zw);
		vec4 first = ViewDepth4(textureGather(u_DepthMap, st + q / r_FBufSize));
		vec4 second = ViewDepth4(textureGather(u_DepthMap, st - q / r_FBufSize).zwxy);
		vec4 d1 = z0 - first;
		vec4 d2 = z0 - second;
		vec4 x = vec4(-0.5, 0.5, 0.5, -0.5) + q.x;
		vec4 y = vec4(0.5, 0.5, -0.5, -0.5) + q.y;
		vec4 weights = 1.0 / sqrt(x * x + y * y);
		vec4 mask = step(0.0, d1 + d2) * step(d1, vec4(haloCutoff)) * step(d2, vec4(haloCutoff));
		vec4 ex = z0 * x * u_zFar.x, ey = z0 * y * u_zFar.y;
		vec4 e = ex * ex + ey * ey;
		vec4 cosine = (d1 * d2 - e) / (sqrt(d1 * d1 + e) * sqrt(d2 * d2 + e));
		occlusion += weights * mask * (0.5 * cosine + 0.5);
		total += weights;
	}
	float sumTotal = dot(total, vec4(1.0));
	float result = sumTotal > 0.0 ? 1.0 - dot(occlusion, vec4(1.0)) / sumTotal : 1.0;
	outputColor = vec4(clamp(result, 0.0, 1.0));
}
