#version 450
#extension GL_EXT_scalar_block_layout : require
#extension GL_GOOGLE_include_directive : require
// The window's soft blue cloud background: domain-warped noise with two
// diagonal light bands, rendered at half the window's size.
layout(set = 0, binding = 0, scalar) uniform Uniforms {
    vec2 res;     // target size, pixels
    float scale;  // UI scale x 0.5
};
layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;
layout(location = 0) out vec4 finalColor;

#include "noise.glsl"

void main() {
    vec2 fc = gl_FragCoord.xy;
    vec2 uv = fc / res;
    vec2 q = fc / (320.0 * max(scale, 0.25));
    vec2 w = vec2(fbm(q + vec2(1.7, 9.2)), fbm(q + vec2(8.3, 2.8)));
    float f = fbm(q + 1.4 * w);
    vec3 col = mix(vec3(0.44, 0.65, 0.91), vec3(0.56, 0.745, 0.945), smoothstep(0.2, 0.5, f));
    col = mix(col, vec3(0.76, 0.865, 0.985), smoothstep(0.5, 0.85, f) * 0.85);
    col += (fbm(4.0 * q + 2.0 * w) - 0.5) * 0.035;
    col = mix(col, vec3(1.0), (1.0 - smoothstep(0.0, 0.45, uv.y)) * 0.16);
    float diag = uv.x * (res.x / res.y) * 0.55 + uv.y;
    float b1 = (diag - 0.55) / 0.1;
    col = mix(col, vec3(1.0), exp(-(b1 * b1)) * 0.1);
    float b2 = (diag - 0.8) / 0.05;
    col = mix(col, vec3(1.0), exp(-(b2 * b2)) * 0.07);
    col += (hash21(fc) - 0.5) / 255.0;
    finalColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
