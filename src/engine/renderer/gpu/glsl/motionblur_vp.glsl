/* motionblur_vp.glsl: a full-screen quad for the motion blur. */

IN vec3 attr_Position;

void main() {
	// The quad is given in clip space.
	gl_Position = vec4(attr_Position, 1.0);
}
