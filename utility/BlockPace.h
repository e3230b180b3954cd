// Long passes over a file (the join of the parts, the installer's hash) count their blocks here, so that
// tests can give them the pace of a slow disk, and a log upload passes here before it reports, so that
// tests can end it late; nothing happens unless a test sets a pace.
#pragma once

namespace utility {

// Called after each block of the pass with its name ("join", "sha256", "log upload"). Returns the previous one;
// null takes the pace away.
using BlockPace = void (*)(const char* pass);
BlockPace setBlockPace(BlockPace pace);
void paceBlock(const char* pass);

}  // namespace utility
