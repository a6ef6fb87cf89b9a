/* portal_fp.glsl: the view through a portal, darkening to black at its
   range (a range of 0 shows black, not a division by zero). */

uniform sampler2D u_CurrentMap;
uniform float u_PortalRange;

IN(smooth) vec3 var_Position;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture2D(u_CurrentMap, gl_FragCoord.xy / r_FBufSize) * var_Color;
	color.rgb *= 1.0 - clamp(length(var_Position) / max(u_PortalRange, 0.001), 0.0, 1.0);
	outputColor = color;
}
