// How much of each soak a run does, its generator and its table lines.
#include "support/soak_plan.h"

#include <cstdio>
#include <cstdlib>

namespace qxtest {

const SoakPlan& soakPlan() {
    static const SoakPlan plan = [] {
        SoakPlan p;
        if (const char* seed = std::getenv("QX_SOAK_SEED")) p.seed = static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
        if (const char* full = std::getenv("QX_SOAK_FULL")) p.full = std::string(full) == "1";
        return p;
    }();
    return plan;
}

uint32_t SeededRandom::next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
}

void soakLine(const std::string& table, const std::string& cells) {
    std::printf("SOAK|%s|%s\n", table.c_str(), cells.c_str());
    std::fflush(stdout);
}

}  // namespace qxtest
