// What the stand-in installer's journal says about where it was started from.
#include "support/staged_start.h"

#include "model/InstallerStaging.h"
#include "utility/ustring.h"

namespace qxtest {

::testing::AssertionResult startedFromStagingWith(const std::string& cmdline, const std::wstring& arguments) {
    const std::string runFolder = utility::toUtf8(L"\"" + stagingFolderPath() + L"\\run_");
    const std::string tail = "\" " + utility::toUtf8(arguments);
    if (cmdline.rfind(runFolder, 0) != 0) {
        return ::testing::AssertionFailure() << "not started from a run folder of the staging folder: " << cmdline;
    }
    if (cmdline.size() < runFolder.size() + tail.size() || cmdline.compare(cmdline.size() - tail.size(), tail.size(), tail) != 0) {
        return ::testing::AssertionFailure() << "not the arguments [" << tail.substr(2) << "]: " << cmdline;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qxtest
