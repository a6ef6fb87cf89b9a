/* debugShadowMap_fp.glsl: the shadow map's depth as grey. */

uniform sampler2D u_CurrentMap;

DECLARE_OUTPUT(vec4)

void main() {
	float depth = texture2D(u_CurrentMap, gl_FragCoord.xy / r_FBufSize).r;
	outputColor = vec4(depth, depth, depth, 1.0);
}
