/* fxaa_fp.glsl: anti-aliasing of the finished image. */

uniform sampler2D u_ColorMap;

#if __VERSION__ > 120
out vec4 outputColor;
#else
#define outputColor gl_FragColor
#endif

void main() { outputColor = FxaaPixelShader(gl_FragCoord.xy / r_FBufSize, u_ColorMap, 1.0 / r_FBufSize); }
