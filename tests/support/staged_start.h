// What the stand-in installer's journal says about where it was started from.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qxtest {

// The installer's command line as the stand-in saw it (UTF-8): its copy in a run folder of the staging
// folder, quoted, then exactly arguments (from the space after the closing quote on).
::testing::AssertionResult startedFromStagingWith(const std::string& cmdline, const std::wstring& arguments);

}  // namespace qxtest
