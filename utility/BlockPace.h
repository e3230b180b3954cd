// Long passes over a file (the join of the parts, the installer's hash) count their blocks here, so that
// tests can give them the pace of a slow disk; nothing happens unless a test sets a pace.
#pragma once

namespace utility {

// Called after each block of the pass with its name ("join", "sha256"). Returns the previous one;
// null takes the pace away.
using BlockPace = void (*)(const char* pass);
BlockPace setBlockPace(BlockPace pace);
void paceBlock(const char* pass);

}  // namespace utility
