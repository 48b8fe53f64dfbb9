#version 450
#extension GL_EXT_scalar_block_layout : require
// One direction of a 9-tap Gaussian, folded into 5 linear-filtered fetches.
layout(set = 0, binding = 0, scalar) uniform Uniforms {
    vec2 step_uv;  // one texel along the blur direction, times the radius
};
layout(set = 1, binding = 0) uniform sampler2D texture0;
layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;
layout(location = 0) out vec4 finalColor;
void main() {
    vec2 t = fragTexCoord;
    vec2 s = step_uv;
    finalColor = 0.2270270 * texture(texture0, t)
               + 0.3162162 * (texture(texture0, t + 1.3846154 * s) + texture(texture0, t - 1.3846154 * s))
               + 0.0702703 * (texture(texture0, t + 3.2307692 * s) + texture(texture0, t - 3.2307692 * s));
}
