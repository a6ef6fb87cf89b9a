/* ssao_vp.glsl: a full-screen quad given in clip space, with the terms that
   turn depth-buffer values into view depths. */

IN vec3 attr_Position;

uniform vec3 u_zFar;

OUT(flat) vec3 unprojectionParams;

void main() {
	gl_Position = vec4(attr_Position, 1.0);
	float n = r_zNear;
	float f = u_zFar.z;
	unprojectionParams = vec3(-n * f, 2.0 * (f - n), 2.0 * f - n);
}
