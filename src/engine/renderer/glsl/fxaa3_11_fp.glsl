/* fxaa3_11_fp.glsl: FXAA 3.11 in its PC quality form (preset 12, luma from
   green): an edge is found from the luma of the pixel's neighbours, followed
   along both ways to its ends, and the pixel is sampled off its centre by
   how far it lies from the nearer end, plus a sub-pixel blend. */

#define FXAA_QUALITY_PS 5

float FxaaLuma(vec4 rgba) { return rgba.g; }

float FxaaLumaAt(sampler2D tex, vec2 pos) { return texture2D(tex, pos).g; }

vec4 FxaaPixelShader(vec2 pos, sampler2D tex, vec2 rcpFrame, float subpix, float edgeThreshold,
                     float edgeThresholdMin) {
	float steps[FXAA_QUALITY_PS];
	steps[0] = 1.0;
	steps[1] = 1.5;
	steps[2] = 2.0;
	steps[3] = 4.0;
	steps[4] = 12.0;

	vec4 rgbyM = texture2D(tex, pos);
	float lumaM = FxaaLuma(rgbyM);
	float lumaS = FxaaLumaAt(tex, pos + vec2(0.0, 1.0) * rcpFrame);
	float lumaE = FxaaLumaAt(tex, pos + vec2(1.0, 0.0) * rcpFrame);
	float lumaN = FxaaLumaAt(tex, pos + vec2(0.0, -1.0) * rcpFrame);
	float lumaW = FxaaLumaAt(tex, pos + vec2(-1.0, 0.0) * rcpFrame);

	float rangeMax = max(max(lumaN, lumaW), max(lumaE, max(lumaS, lumaM)));
	float rangeMin = min(min(lumaN, lumaW), min(lumaE, min(lumaS, lumaM)));
	float range = rangeMax - rangeMin;
	// Low contrast: no edge here.
	if (range < max(edgeThresholdMin, rangeMax * edgeThreshold)) return rgbyM;

	float lumaNW = FxaaLumaAt(tex, pos + vec2(-1.0, -1.0) * rcpFrame);
	float lumaSE = FxaaLumaAt(tex, pos + vec2(1.0, 1.0) * rcpFrame);
	float lumaNE = FxaaLumaAt(tex, pos + vec2(1.0, -1.0) * rcpFrame);
	float lumaSW = FxaaLumaAt(tex, pos + vec2(-1.0, 1.0) * rcpFrame);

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
	return vec4(texture2D(tex, pos).rgb, lumaM);
}
