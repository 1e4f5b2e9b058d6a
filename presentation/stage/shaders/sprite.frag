#version 440

// A texture times the coverage of two shapes in the sprite's own coordinates: its rectangle
// (so that a turned sprite has smooth edges) and a rounded mask. Coverage comes from the signed
// distance, measured in screen pixels through the derivatives, so it stays one pixel wide at
// any scale and rotation.

layout(location = 0) in vec2 texCoord;
layout(location = 1) in vec2 localPos;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float maskRadius;
    vec4 edge; // x0, y0, x1, y1
    vec4 mask; // x0, y0, x1, y1
};

layout(binding = 1) uniform sampler2D source;

float roundRectDistance(vec2 p, vec4 r, float radius)
{
    vec2 centre = (r.xy + r.zw) * 0.5;
    vec2 half_ = (r.zw - r.xy) * 0.5;
    vec2 q = abs(p - centre) - half_ + radius;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
}

float coverage(float d)
{
    float w = length(vec2(dFdx(d), dFdy(d)));
    return clamp(0.5 - d / max(w, 1e-6), 0.0, 1.0);
}

void main()
{
    float c = coverage(roundRectDistance(localPos, edge, 0.0))
            * coverage(roundRectDistance(localPos, mask, maskRadius));
    fragColor = texture(source, texCoord) * (qt_Opacity * c);
}
