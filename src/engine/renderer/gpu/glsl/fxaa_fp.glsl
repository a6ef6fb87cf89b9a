/* fxaa_fp.glsl: anti-aliasing of the finished view. */

uniform sampler2D u_ColorMap;

DECLARE_OUTPUT(vec4)

void main() {
	// Sub-pixel quality 0.75, edge threshold 0.166, minimum 0.0625.
	outputColor = FxaaPixelShader(gl_FragCoord.xy / r_FBufSize, u_ColorMap, 1.0 / r_FBufSize, 0.75, 0.166, 0.0625);
}
