/* motionblur_fp.glsl: the view smeared along the camera's motion, nearer
   pixels more; the sky keeps its colour. */

uniform sampler2D u_ColorMap;
uniform sampler2D u_DepthMap;
uniform vec3 u_blurVec;

DECLARE_OUTPUT(vec4)

void main() {
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	float depth = texture2D(u_DepthMap, st).r;
	if (depth >= 1.0) {
		outputColor = texture2D(u_ColorMap, st);
		return;
	}
	float d = depth / (1.0 - depth);
	vec3 start = vec3(2.0 * st - 1.0, 1.0) * d;
	vec3 end = start + u_blurVec;
	vec4 sum = vec4(0.0);
	float weight = 1.0, total = 0.0;
	for (int i = 0; i < 6; ++i) {
		vec3 p = mix(start, end, 0.1 * float(i));
		p /= p.z;
		sum += weight * texture2D(u_ColorMap, 0.5 * p.xy + 0.5);
		total += weight;
		weight *= 0.5;
	}
	outputColor = sum / total;
}
