// How much of each soak a run does: the ordinary test run takes a seeded few cases, ./qx soak every
// case and more rounds (QX_SOAK_FULL=1), both from the seed in QX_SOAK_SEED; and the soak's table lines.
#pragma once

#include <cstdint>
#include <string>

namespace qxtest {

struct SoakPlan {
    uint32_t seed = 20261214;
    bool full = false;
    // Cases of a kind to run: all of them in the soak, else the given few.
    size_t count(size_t all, size_t few) const { return full ? all : (few < all ? few : all); }
};
const SoakPlan& soakPlan();

// A small deterministic generator (xorshift32): the same seed gives the same cases on every machine.
class SeededRandom {
public:
    explicit SeededRandom(uint32_t seed) : m_state(seed == 0 ? 0x9E3779B9u : seed) {}
    uint32_t next();
    // 0 .. n-1 (0 when n is 0).
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

private:
    uint32_t m_state;
};

// A line of the soak's table on the test's output: "SOAK|<table>|<cells...>", which ./qx soak collects.
void soakLine(const std::string& table, const std::string& cells);

}  // namespace qxtest
