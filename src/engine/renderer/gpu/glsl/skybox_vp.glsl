/* skybox_vp.glsl: the sky box around the viewer. */

IN vec3 attr_Position;

uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_Bones[2 * MAX_GLSL_BONES];
uniform float u_VertexInterpolation;
uniform float u_Time;

OUT(smooth) vec3 var_Position;

void main() {
	vec4 position = vec4(attr_Position, 1.0);
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_Position = (u_ModelMatrix * position).xyz;
}
