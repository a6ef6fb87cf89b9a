/* fxaa3_11_fp.glsl: FXAA 3.11 in its PC quality form (preset 12, luma from
   green): an edge is found from the luma of the pixel's neighbours, followed
   along both ways to its ends, and the pixel is sampled off its centre by
   how far it lies from the nearer end, plus a sub-pixel blend. */

#define FXAA_PC 1
#if __VERSION__ == 120
#define FXAA_GLSL_120 1
#define FXAA_GLSL_130 0
#else
#define FXAA_GLSL_120 0
#define FXAA_GLSL_130 1
#endif
#define FXAA_QUALITY_PRESET 12
#define FXAA_GREEN_AS_LUMA 1

// Constant texel offsets in the read instructions where the context has them.
#if defined(HAVE_EXT_gpu_shader4) || defined(HAVE_NV_gpu_shader5) || defined(HAVE_ARB_gpu_shader5)
#define FXAA_FAST_PIXEL_OFFSET 1
#else
#define FXAA_FAST_PIXEL_OFFSET 0
#endif
// Four neighbours' luma in one gather.
#if defined(HAVE_ARB_gpu_shader5) || defined(GL_NV_gpu_shader5)
#define FXAA_GATHER4_ALPHA 1
#else
#define FXAA_GATHER4_ALPHA 0
#endif

#if FXAA_QUALITY_PRESET == 12
#define FXAA_QUALITY_PS 5
#endif

// Reads at level of detail 0: the frame has no mip levels to choose from.
#if FXAA_GLSL_120 == 1 && defined(HAVE_EXT_gpu_shader4)
#define FxaaTexTop(t, p) texture2DLod(t, p, 0.0)
#if FXAA_FAST_PIXEL_OFFSET == 1
#define FxaaTexOff(t, p, o, r) texture2DLodOffset(t, p, 0.0, o)
#else
#define FxaaTexOff(t, p, o, r) texture2DLod(t, p + (vec2(o) * r), 0.0)
#endif
#elif FXAA_GLSL_120 == 1
#define FxaaTexTop(t, p) texture2D(t, p)
#define FxaaTexOff(t, p, o, r) texture2D(t, p + (vec2(o) * r))
#else
#define FxaaTexTop(t, p) textureLod(t, p, 0.0)
#if FXAA_FAST_PIXEL_OFFSET == 1
#define FxaaTexOff(t, p, o, r) textureLodOffset(t, p, 0.0, o)
#else
#define FxaaTexOff(t, p, o, r) textureLod(t, p + (vec2(o) * r), 0.0)
#endif
#endif

#if FXAA_GATHER4_ALPHA == 1
// The luma channel: green with FXAA_GREEN_AS_LUMA, else alpha.
#if FXAA_GREEN_AS_LUMA == 1
#define FXAA_LUMA_COMPONENT 1
#else
#define FXAA_LUMA_COMPONENT 3
#endif
#define FxaaTexLuma4(t, p) textureGather(t, p, FXAA_LUMA_COMPONENT)
#define FxaaTexOffLuma4(t, p, o) textureGatherOffset(t, p, o, FXAA_LUMA_COMPONENT)
#endif

#if FXAA_GREEN_AS_LUMA == 1
float FxaaLuma(vec4 rgba) { return rgba.g; }
#else
float FxaaLuma(vec4 rgba) { return rgba.a; }
#endif

float FxaaLumaAt(sampler2D tex, vec2 pos) { return FxaaLuma(FxaaTexTop(tex, pos)); }

vec4 FxaaPixelShader(vec2 pos, sampler2D tex, vec2 rcpFrame, float subpix, float edgeThreshold,
                     float edgeThresholdMin) {
	float steps[FXAA_QUALITY_PS];
	steps[0] = 1.0;
	steps[1] = 1.5;
	steps[2] = 2.0;
	steps[3] = 4.0;
	steps[4] = 12.0;

	vec4 rgbyM = FxaaTexTop(tex, pos);
	float lumaM = FxaaLuma(rgbyM);
#if FXAA_GATHER4_ALPHA == 1
	// At the pixel's centre the gather's footprint is the pixel and its
	// neighbours towards +x and +y; one texel back it is the other corner.
	vec4 luma4A = FxaaTexLuma4(tex, pos);
	vec4 luma4B = FxaaTexOffLuma4(tex, pos, ivec2(-1, -1));
	float lumaS = luma4A.x;
	float lumaSE = luma4A.y;
	float lumaE = luma4A.z;
	float lumaNW = luma4B.w;
	float lumaN = luma4B.z;
	float lumaW = luma4B.x;
#else
	float lumaS = FxaaLuma(FxaaTexOff(tex, pos, ivec2(0, 1), rcpFrame));
	float lumaE = FxaaLuma(FxaaTexOff(tex, pos, ivec2(1, 0), rcpFrame));
	float lumaN = FxaaLuma(FxaaTexOff(tex, pos, ivec2(0, -1), rcpFrame));
	float lumaW = FxaaLuma(FxaaTexOff(tex, pos, ivec2(-1, 0), rcpFrame));
#endif

	float rangeMax = max(max(lumaN, lumaW), max(lumaE, max(lumaS, lumaM)));
	float rangeMin = min(min(lumaN, lumaW), min(lumaE, min(lumaS, lumaM)));
	float range = rangeMax - rangeMin;
	// Low contrast: no edge here.
	if (range < max(edgeThresholdMin, rangeMax * edgeThreshold)) return rgbyM;

#if FXAA_GATHER4_ALPHA == 0
	float lumaNW = FxaaLuma(FxaaTexOff(tex, pos, ivec2(-1, -1), rcpFrame));
	float lumaSE = FxaaLuma(FxaaTexOff(tex, pos, ivec2(1, 1), rcpFrame));
#endif
	float lumaNE = FxaaLuma(FxaaTexOff(tex, pos, ivec2(1, -1), rcpFrame));
	float lumaSW = FxaaLuma(FxaaTexOff(tex, pos, ivec2(-1, 1), rcpFrame));

	// Edge orientation from the second differences of rows and columns.
	float lumaNS = lumaN + lumaS;
	float lumaWE = lumaW + lumaE;
	float edgeHorz1 = -2.0 * lumaM + lumaNS;
	float edgeVert1 = -2.0 * lumaM + lumaWE;
	float lumaNESE = lumaNE + lumaSE;
	float lumaNWNE = lumaNW + lumaNE;
	float edgeHorz2 = -2.0 * lumaE + lumaNESE;
	float edgeVert2 = -2.0 * lumaN + lumaNWNE;
	float lumaNWSW = lumaNW + lumaSW;
	float lumaSWSE = lumaSW + lumaSE;
	float edgeHorz3 = -2.0 * lumaW + lumaNWSW;
	float edgeVert3 = -2.0 * lumaS + lumaSWSE;
	float edgeHorz = abs(edgeHorz3) + abs(edgeHorz1) * 2.0 + abs(edgeHorz2);
	float edgeVert = abs(edgeVert3) + abs(edgeVert1) * 2.0 + abs(edgeVert2);
	bool horzSpan = edgeHorz >= edgeVert;

	float subpixA = (lumaNS + lumaWE) * 2.0 + lumaNWSW + lumaNESE;
	float lengthSign = horzSpan ? rcpFrame.y : rcpFrame.x;
	if (!horzSpan) {
		lumaN = lumaW;
		lumaS = lumaE;
	}
	float subpixB = subpixA * (1.0 / 12.0) - lumaM;
	float gradientN = lumaN - lumaM;
	float gradientS = lumaS - lumaM;
	float lumaNN = lumaN + lumaM;
	float lumaSS = lumaS + lumaM;
	bool pairN = abs(gradientN) >= abs(gradientS);
	float gradient = max(abs(gradientN), abs(gradientS));
	if (pairN) lengthSign = -lengthSign;
	float subpixC = clamp(abs(subpixB) / range, 0.0, 1.0);

	// Walk along the edge, half a pixel towards the steeper side, both ways.
	vec2 posB = pos;
	vec2 offNP = horzSpan ? vec2(rcpFrame.x, 0.0) : vec2(0.0, rcpFrame.y);
	if (horzSpan) posB.y += lengthSign * 0.5;
	else posB.x += lengthSign * 0.5;
	if (!pairN) lumaNN = lumaSS;
	float gradientScaled = gradient * 0.25;
	bool lumaMLTZero = lumaM - lumaNN * 0.5 < 0.0;

	vec2 posN = posB - offNP * steps[0];
	vec2 posP = posB + offNP * steps[0];
	float lumaEndN = FxaaLumaAt(tex, posN) - lumaNN * 0.5;
	float lumaEndP = FxaaLumaAt(tex, posP) - lumaNN * 0.5;
	bool doneN = abs(lumaEndN) >= gradientScaled;
	bool doneP = abs(lumaEndP) >= gradientScaled;
	for (int i = 1; i < FXAA_QUALITY_PS && !(doneN && doneP); ++i) {
		if (!doneN) posN -= offNP * steps[i];
		if (!doneP) posP += offNP * steps[i];
		if (!doneN) lumaEndN = FxaaLumaAt(tex, posN) - lumaNN * 0.5;
		if (!doneP) lumaEndP = FxaaLumaAt(tex, posP) - lumaNN * 0.5;
		doneN = doneN || abs(lumaEndN) >= gradientScaled;
		doneP = doneP || abs(lumaEndP) >= gradientScaled;
	}

	float dstN = horzSpan ? pos.x - posN.x : pos.y - posN.y;
	float dstP = horzSpan ? posP.x - pos.x : posP.y - pos.y;
	bool goodSpanN = (lumaEndN < 0.0) != lumaMLTZero;
	bool goodSpanP = (lumaEndP < 0.0) != lumaMLTZero;
	bool directionN = dstN < dstP;
	float dst = min(dstN, dstP);
	bool goodSpan = directionN ? goodSpanN : goodSpanP;
	float pixelOffset = 0.5 - dst / (dstP + dstN);
	float subpixF = (-2.0 * subpixC + 3.0) * subpixC * subpixC;
	float subpixH = subpixF * subpixF * subpix;
	float offset = max(goodSpan ? pixelOffset : 0.0, subpixH);
	if (horzSpan) pos.y += offset * lengthSign;
	else pos.x += offset * lengthSign;
	return vec4(FxaaTexTop(tex, pos).rgb, lumaM);
}
