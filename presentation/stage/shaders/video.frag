#version 440

// A video frame from its planes: packed RGB (one texture, reordered by the matrix), planar
// YUV (three one-channel textures) or semi-planar YUV (luma and an interleaved chroma
// texture), turned into RGB by the colour matrix, times the coverage of the frame's rectangle
// and of an optional rounded mask (as for sprites).
//
// Built once for each layout (KIND 0, 1, 2): a software rasteriser runs every side of a branch
// with masks, so one shader for all three would sample six texels where three are needed. And
// once more for each as PLAIN: a frame on whole device pixels with no mask has nothing to
// antialias, and is opaque.

layout(location = 0) in vec2 texCoord;
layout(location = 1) in vec2 localPos;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float maskRadius;
    vec4 edge;
    vec4 mask;
    mat4 colorMatrix;
};

layout(binding = 1) uniform sampler2D plane0;
layout(binding = 2) uniform sampler2D plane1;
layout(binding = 3) uniform sampler2D plane2;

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
#if KIND == 0
    vec4 t = texture(plane0, texCoord);
#elif KIND == 1
    vec4 t = vec4(texture(plane0, texCoord).r, texture(plane1, texCoord).r, texture(plane2, texCoord).r, 1.0);
#else
    vec4 t = vec4(texture(plane0, texCoord).r, texture(plane1, texCoord).rg, 1.0);
#endif
    vec3 rgb = clamp((colorMatrix * t).rgb, 0.0, 1.0);
#if PLAIN
    fragColor = vec4(rgb, 1.0) * qt_Opacity;
#else
    float c = coverage(roundRectDistance(localPos, edge, 0.0))
            * coverage(roundRectDistance(localPos, mask, maskRadius));
    fragColor = vec4(rgb, 1.0) * (qt_Opacity * c);
#endif
}
