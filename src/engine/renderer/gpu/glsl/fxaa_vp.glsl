/* fxaa_vp.glsl: a full-screen quad, given in clip space. */

IN vec3 attr_Position;

void main() {
	gl_Position = vec4(attr_Position, 1.0);
}
