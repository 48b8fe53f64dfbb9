// Value noise shared by the background and glass shaders.
float hash21(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

float vnoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * f * (f * (6.0 * f - 15.0) + 10.0);
    return mix(mix(hash21(i), hash21(i + vec2(1.0, 0.0)), u.x),
               mix(hash21(i + vec2(0.0, 1.0)), hash21(i + vec2(1.0, 1.0)), u.x), u.y);
}

float fbm(vec2 p) {
    float v = 0.0;
    float a = 0.5;
    mat2 m = mat2(1.6, 1.2, -1.2, 1.6);  // columns (1.6, 1.2) and (-1.2, 1.6)
    for (int i = 0; i < 5; i++) {
        v += a * vnoise(p);
        p = m * p + vec2(3.1, 7.7);
        a *= 0.5;
    }
    return v / 0.97;
}
