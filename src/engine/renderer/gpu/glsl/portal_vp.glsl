/* portal_vp.glsl: portal surfaces with their eye-space position. */

IN vec3 attr_Position;
IN vec4 attr_Color;

uniform mat4 u_ModelViewMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec4 var_Color;

void main() {
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	var_Position = (u_ModelViewMatrix * vec4(attr_Position, 1.0)).xyz;
	var_Color = attr_Color;
}
