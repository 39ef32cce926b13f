#pragma once
// What every picture shares: the one light that shades them all, the
// palette, and a supersampled per-pixel painter for the parts that are
// easier to describe by their surface (a knob's knurled rim, a key's bevel)
// than by paths.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kestrel_art {

inline constexpr double PI = 3.14159265358979323846;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

constexpr Rgb rgb8(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

inline Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
inline Rgb scaled(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
inline Rgb added(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

inline void set_source(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// The palette. The accent is the pointers' orange; everything else stays
// near-neutral so that the orange and the lit lamps are what the eye finds.
inline constexpr Rgb ACCENT = rgb8(255, 154, 46);
inline constexpr Rgb LAMP = rgb8(255, 206, 92);
inline constexpr Rgb INK = rgb8(214, 214, 208);      // legends
inline constexpr Rgb INK_DIM = rgb8(146, 148, 152);  // scale values, marks

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Vec3 normalized(Vec3 v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n > 0 ? Vec3{v.x / n, v.y / n, v.z / n} : Vec3{0, 0, 1};
}
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The light comes from the upper left, fairly high, for every picture: x to
// the right, y down the screen, z out of it towards the viewer. Shadows fall
// to the lower right.
inline Vec3 light() { return normalized({-0.55, -0.70, 1.05}); }
// The direction a shadow is cast in, per unit of height above the panel.
inline constexpr double SHADOW_DX = 0.55 / 1.05;
inline constexpr double SHADOW_DY = 0.70 / 1.05;

inline double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
inline double smoothstep(double e0, double e1, double x) {
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// Lambert plus a Blinn highlight under the common light, for a surface of
// colour `base` with normal `n`; `ambient` is the share lit regardless.
inline Rgb lit(Rgb base, Vec3 n, double ambient, double diffuse, double specular, double shininess) {
    const Vec3 l = light();
    const Vec3 h = normalized({l.x, l.y, l.z + 1.0});
    const double d = std::max(0.0, dot(n, l));
    const double s = std::pow(std::max(0.0, dot(n, h)), shininess) * specular;
    const double k = ambient + diffuse * d;
    return {base.r * k + s, base.g * k + s, base.b * k + s};
}

// A small deterministic generator: every run draws the same grain.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::uint64_t s_;
};

// A lamp's domed glass lens of radius `lens`, seen from above at (x, y)
// (rho from its centre, below `lens`): dark amber when off, glowing warm
// yellow when lit, with the glass's own highlight towards the light. The
// keys' lamps and the KEY light share it, so a lit light reads as a lit key.
inline Rgb lamp_lens(double x, double y, double rho, double lens, bool lamp_on) {
    const double k = rho / lens;
    const double ux = rho > 1e-9 ? x / rho : 0, uy = rho > 1e-9 ? y / rho : 0;
    Rgb c;
    if (lamp_on) {
        c = mix(rgb8(255, 246, 214), LAMP, smoothstep(0.0, 0.75, k));
        c = mix(c, rgb8(236, 152, 40), smoothstep(0.65, 1.0, k));
    } else {
        c = lit(rgb8(66, 50, 30), normalized({0.9 * k * ux, 0.9 * k * uy, 1}), 0.35, 0.55, 0.0, 1);
        c = scaled(c, 1 - 0.35 * k * k);
    }
    const double hx = x / lens + 0.38, hy = y / lens + 0.42;
    return added(c, scaled(rgb8(255, 255, 255),
                           (lamp_on ? 0.25 : 0.35) * (1 - smoothstep(0.0, 0.32, std::hypot(hx, hy)))));
}

// Premultiplied colour with coverage, as the painter below collects it.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};

// Straight colour `c` at opacity `a` laid over `under`.
inline Rgba over(Rgba under, Rgb c, double a) {
    return {c.r * a + under.r * (1 - a), c.g * a + under.g * (1 - a), c.b * a + under.b * (1 - a),
            a + under.a * (1 - a)};
}

// Fills an ARGB32 surface pixel by pixel: `f(x, y)` gives the premultiplied
// colour at a point in pixel coordinates, averaged over n × n points per
// pixel so that every edge is antialiased the same way at every size.
template <class F>
void paint_pixels(cairo_surface_t* surface, int n, F f) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const double inv = 1.0 / (n * n);
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(clamp01(v) * 255.0)); };
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            Rgba sum;
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    const Rgba c = f(x + (i + 0.5) / n, y + (j + 0.5) / n);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                    sum.a += c.a;
                }
            }
            const double a = clamp01(sum.a * inv);
            // Premultiplied channels never exceed the coverage.
            const double r = std::min(sum.r * inv, a), g = std::min(sum.g * inv, a), b = std::min(sum.b * inv, a);
            row[x] = (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
        }
    }
    cairo_surface_mark_dirty(surface);
}

}  // namespace kestrel_art
