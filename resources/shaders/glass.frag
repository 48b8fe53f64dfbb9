#version 450
#extension GL_EXT_scalar_block_layout : require
#extension GL_GOOGLE_include_directive : require
// A glass pane: a rounded, anti-aliased box with a milky tint, a touch of
// grain and a thin border. res, gloss and the backdrop are part of the
// interface the dialogs fill and bind, but do not enter the result.
layout(set = 0, binding = 0, scalar) uniform Uniforms {
    vec4 rect;     // x, y, w, h in window pixels
    vec2 res;      // window size, pixels
    vec4 border;   // border colour and strength
    float radius;  // corner radius, pixels
    float scale;   // UI scale
    float milk;
    float gloss;
};
layout(set = 1, binding = 0) uniform sampler2D backdrop;
layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;
layout(location = 0) out vec4 finalColor;

#include "noise.glsl"

float sd_box(vec2 p, vec2 b, float r) {
    vec2 q = abs(p) - b + r;
    return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - r;
}

void main() {
    vec2 fc = gl_FragCoord.xy;
    vec2 hs = rect.zw * 0.5;
    vec2 c = rect.xy + hs;
    float d = sd_box(fc - c, hs, radius);
    float cover = clamp(0.5 - d, 0.0, 1.0);
    if (cover <= 0.0) discard;
    vec2 q = fc / (150.0 * scale);
    float n = vnoise(q) * 0.6 + vnoise(q * 2.3 + vec2(5.2, 1.3)) * 0.4;
    vec3 col = mix(vec3(0.855, 0.918, 0.992), vec3(1.0), clamp(milk, 0.0, 1.0) * 0.8);
    col += (n - 0.5) * 0.03;
    float bw = 1.0 - smoothstep(0.0, 1.0, -d - 0.5);
    vec3 outc = mix(col, border.rgb, bw * border.a);
    finalColor = vec4(outc, cover);
}
