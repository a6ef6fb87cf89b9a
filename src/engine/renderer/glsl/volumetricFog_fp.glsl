/* volumetricFog_fp.glsl: volumetric fog, drawn by no program yet. */

uniform sampler2D u_ColorMap;

#if __VERSION__ > 120
out vec4 outputColor;
#else
#define outputColor gl_FragColor
#endif

void main() { outputColor = texture2D(u_ColorMap, gl_FragCoord.xy / r_FBufSize); }
