/*
 * seeded scrambles the seed once into a nonzero starting state; each next call shifts that state
 * three times, stores it, and returns it times an odd constant.
 */
#include "lithograph/presets/random.h"

namespace lithograph {

Rng Rng::seeded(std::uint64_t seed) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return Rng(z == 0 ? 1 : z);
}

std::uint64_t Rng::next() {
    std::uint64_t x = state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    state_ = x;
    return x * 0x2545F4914F6CDD1Dull;
}

}  // namespace lithograph
