/* dispersion_C_fp.glsl: dispersion through a cube map, drawn by no program yet. */

uniform sampler2D u_ColorMap;

DECLARE_OUTPUT(vec4)

void main() { outputColor = texture2D(u_ColorMap, gl_FragCoord.xy / r_FBufSize); }
