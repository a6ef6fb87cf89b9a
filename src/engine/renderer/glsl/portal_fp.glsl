/* portal_fp.glsl: the view through a portal, fading out with distance. */

uniform sampler2D u_CurrentMap;
uniform float u_PortalRange;

IN(smooth) vec3 var_Position;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture2D(u_CurrentMap, gl_FragCoord.xy / r_FBufSize);
	color.a = clamp(length(var_Position) / max(u_PortalRange, 1.0), 0.0, 1.0);
	outputColor = color;
}
