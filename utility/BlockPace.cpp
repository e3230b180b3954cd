// Long passes over a file count their blocks here, so that tests can give them the pace of a slow disk.
#include "utility/BlockPace.h"

#include <atomic>

namespace utility {

namespace {

std::atomic<BlockPace> g_pace{nullptr};

}  // namespace

BlockPace setBlockPace(BlockPace pace) { return g_pace.exchange(pace); }

void paceBlock(const char* pass) {
    if (BlockPace pace = g_pace.load()) pace(pass);
}

}  // namespace utility
