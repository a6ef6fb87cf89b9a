/* fxaa3_11_fp.glsl: edge-aware smoothing of one pixel from its luma
   neighbourhood. */

float FxaaLuma(vec3 rgb) { return dot(rgb, vec3(0.299, 0.587, 0.114)); }

vec4 FxaaPixelShader(vec2 pos, sampler2D tex, vec2 rcpFrame) {
	vec3 center = texture2D(tex, pos).rgb;
	vec3 n = texture2D(tex, pos + vec2(0.0, -rcpFrame.y)).rgb;
	vec3 s = texture2D(tex, pos + vec2(0.0, rcpFrame.y)).rgb;
	vec3 w = texture2D(tex, pos + vec2(-rcpFrame.x, 0.0)).rgb;
	vec3 e = texture2D(tex, pos + vec2(rcpFrame.x, 0.0)).rgb;
	float lumaC = FxaaLuma(center);
	float lumaMin = min(lumaC, min(min(FxaaLuma(n), FxaaLuma(s)), min(FxaaLuma(w), FxaaLuma(e))));
	float lumaMax = max(lumaC, max(max(FxaaLuma(n), FxaaLuma(s)), max(FxaaLuma(w), FxaaLuma(e))));
	if (lumaMax - lumaMin < max(0.0312, lumaMax * 0.125)) return vec4(center, 1.0);
	return vec4((center * 4.0 + n + s + w + e) / 8.0, 1.0);
}
