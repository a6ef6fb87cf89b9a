/* contrast_fp.glsl: the bright part of the view at a quarter of its size,
   for the bloom. */

uniform sampler2D u_ColorMap;

DECLARE_OUTPUT(vec4)

const float threshold = 0.71;

vec4 BrightPart(vec2 st) {
	vec4 color = texture2D(u_ColorMap, st);
	float luminance = dot(color, vec4(0.2125, 0.7154, 0.0721, 0.0));
	return color * max(luminance - threshold, 0.0) / (1.0 - threshold);
}

void main() {
	vec2 st = 4.0 * gl_FragCoord.xy / r_FBufSize;
	vec2 texel = 1.0 / r_FBufSize;
	vec4 sum = BrightPart(st + vec2(-1.0, -1.0) * texel);
	sum += BrightPart(st + vec2(-1.0, 1.0) * texel);
	sum += BrightPart(st + vec2(1.0, -1.0) * texel);
	sum += BrightPart(st + vec2(1.0, 1.0) * texel);
	outputColor = sum * 0.25;
}
