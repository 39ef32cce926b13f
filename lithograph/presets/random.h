#pragma once
// The preset session's small random generator: xorshift64* with its state
// seeded through the SplitMix64 finaliser, so that nearby seeds (0, 1, 2…)
// still start far apart. Deterministic on every machine, which is what lets
// a random preset be made again from the seed in its comment.
#include <cstdint>

namespace lithograph {

class Rng {
public:
    // A generator seeded from `seed` (never the all-zero state, on which
    // xorshift would stay stuck).
    static Rng seeded(std::uint64_t seed);

    // The next output.
    std::uint64_t next();

    std::uint64_t state() const { return state_; }

private:
    explicit Rng(std::uint64_t state) : state_(state) {}
    std::uint64_t state_;
};

}  // namespace lithograph
