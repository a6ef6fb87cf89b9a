/* deformVertexes_vp.glsl: a material's vertex deform steps as one function,
   DeformVertex. The steps come in front as DEFORM_STEPS, a list of the step
   macros below working on the vector W (xyz, and the wave value in a). */

#define DEFORM_SPREAD (W.x + W.y + W.z)
#define DEFORM_TWO_PI 6.28318530718

#define DSTEP_LOAD_POS(X, Y, Z) W.xyz = position.xyz * vec3(X, Y, Z);
#define DSTEP_LOAD_NORM(X, Y, Z) W.xyz = normal * vec3(X, Y, Z);
#define DSTEP_LOAD_COLOR(X, Y, Z) W.xyz = color.rgb * vec3(X, Y, Z);
#define DSTEP_LOAD_TC(X, Y, Z) W.xyz = vec3(texCoord, 1.0) * vec3(X, Y, Z);
#define DSTEP_LOAD_VEC(X, Y, Z) W.xyz = vec3(X, Y, Z);
#define DSTEP_MODIFY_POS(X, Y, Z) position.xyz += (X + Y * W.a) * W.xyz;
#define DSTEP_MODIFY_NORM(X, Y, Z) normal = normalize(normal + (X + Y * W.a) * W.xyz);
#define DSTEP_MODIFY_COLOR(X, Y, Z) color.rgb += (X + Y * W.a) * W.xyz;
#define DSTEP_SIN(X, Y, Z) W.a = sin(DEFORM_TWO_PI * (X + Y * DEFORM_SPREAD + Z * time));
#define DSTEP_SQUARE(X, Y, Z) W.a = sign(sin(DEFORM_TWO_PI * (X + Y * DEFORM_SPREAD + Z * time)));
#define DSTEP_TRIANGLE(X, Y, Z) W.a = 1.0 - abs(4.0 * fract(X + Y * DEFORM_SPREAD + Z * time + 0.25) - 2.0);
#define DSTEP_SAWTOOTH(X, Y, Z) W.a = fract(X + Y * DEFORM_SPREAD + Z * time);
#define DSTEP_INV_SAWTOOTH(X, Y, Z) W.a = 1.0 - fract(X + Y * DEFORM_SPREAD + Z * time);
#define DSTEP_NOISE(X, Y, Z) W = DeformNoise(vec4(Y * W.xyz, Z * time));
#define DSTEP_ROTGROW(X, Y, Z) if (W.z > X * time) { W.a = 0.0; } else { W.a = 0.5 * sin(Y * atan(position.y, position.x) + Z * time) + 0.5; }

// Smooth value noise in [-1, 1] per component: enough to ripple normals.
vec4 DeformHash(vec4 p) {
	return fract(sin(vec4(dot(p, vec4(127.1, 311.7, 74.7, 19.3)), dot(p, vec4(269.5, 183.3, 246.1, 91.7)),
	                      dot(p, vec4(113.5, 271.9, 124.6, 57.2)), dot(p, vec4(41.3, 97.1, 213.7, 167.9)))) *
	             43758.5453);
}

// Blends the four corners of a cell in x and y.
vec4 DeformNoiseXY(vec4 cell, vec4 blend) {
	vec4 a = mix(DeformHash(cell), DeformHash(cell + vec4(1.0, 0.0, 0.0, 0.0)), blend.x);
	vec4 b = mix(DeformHash(cell + vec4(0.0, 1.0, 0.0, 0.0)), DeformHash(cell + vec4(1.0, 1.0, 0.0, 0.0)), blend.x);
	return mix(a, b, blend.y);
}

// All four inputs are blended, so the noise never jumps at a cell border
// in position or in time.
vec4 DeformNoise(vec4 p) {
	vec4 cell = floor(p);
	vec4 f = fract(p);
	vec4 blend = f * f * (3.0 - 2.0 * f);
	vec4 near = mix(DeformNoiseXY(cell, blend), DeformNoiseXY(cell + vec4(0.0, 0.0, 1.0, 0.0), blend), blend.z);
	vec4 far = mix(DeformNoiseXY(cell + vec4(0.0, 0.0, 0.0, 1.0), blend),
	               DeformNoiseXY(cell + vec4(0.0, 0.0, 1.0, 1.0), blend), blend.z);
	return 2.0 * mix(near, far, blend.w) - 1.0;
}

void DeformVertex(inout vec4 position, inout vec3 normal, inout vec2 texCoord, inout vec4 color, in float time) {
	vec4 W = vec4(0.0);
	DEFORM_STEPS
}
