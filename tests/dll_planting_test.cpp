// The product started from a folder that holds DLLs named like the ones it uses: none of them loads.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/product_run.h"
#include "support/test_support.h"
#include "utility/ustring.h"

namespace {

// The executable runs elevated from the folder the browser saved it in (usually Downloads), where
// anyone may have left a DLL. Windows loads a DLL found next to the program before the system's
// own, unless it is one of the system's known DLLs. Wine prefers its built-in DLLs even then; its
// per-program overrides make it take a file found next to these two programs, as Windows does.
const wchar_t* const kPrograms[] = {L"QXDownloader.exe", L"probe.exe"};

std::wstring overridesKey(const wchar_t* program) {
    return std::wstring(L"Software\\Wine\\AppDefaults\\") + program + L"\\DllOverrides";
}

class ProductDllPlanting : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::wstring& name : utility::split(utility::fromUtf8(QX_PLANTED_NAMES), L",")) {
            m_names.push_back(name);
            const std::wstring file = name + L".dll";
            ASSERT_TRUE(::CopyFileW((qxtest::hostPath(QX_PLANTED_DIR) + L"\\" + file).c_str(),
                                    m_dir.file(file).c_str(), FALSE))
                << utility::toUtf8(file);
        }
        ASSERT_TRUE(::CopyFileW((qxtest::hostPath(QX_PLANTED_DIR) + L"\\qx_plant_probe.exe").c_str(),
                                m_dir.file(L"probe.exe").c_str(), FALSE));
        const wchar_t order[] = L"native,builtin";
        for (const wchar_t* program : kPrograms) {
            for (const std::wstring& name : m_names) {
                ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, overridesKey(program).c_str(), name.c_str(), REG_SZ,
                                            order, sizeof(order)),
                          ERROR_SUCCESS);
            }
        }
    }
    void TearDown() override {
        for (const wchar_t* program : kPrograms) {
            ::RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Wine\\AppDefaults\\") + program).c_str());
        }
    }
    std::vector<std::wstring> loadedPlanted() const {
        std::vector<std::wstring> loaded;
        for (const std::wstring& name : m_names) {
            if (qxtest::fileExists(m_dir.file(name + L".dll.loaded"))) loaded.push_back(name);
        }
        return loaded;
    }

    qxtest::TempDir m_dir;
    std::vector<std::wstring> m_names;
};

TEST_F(ProductDllPlanting, NoDllNextToTheExecutableIsLoaded) {
    // The control: a program that imports IP Helper the ordinary way takes the planted one.
    EXPECT_EQ(qxtest::runProcess(L"\"" + m_dir.file(L"probe.exe") + L"\""), 0);
    ASSERT_EQ(loadedPlanted(), std::vector<std::wstring>{L"iphlpapi"}) << "the setting must show a planted DLL";
    ASSERT_TRUE(::DeleteFileW(m_dir.file(L"iphlpapi.dll.loaded").c_str()));

    qxtest::ProductRun run(m_dir.path(), L"QXDownloader.exe");
    ASSERT_TRUE(run.started());
    // The window needs GDI+ and Common Controls, the machine identifier IP Helper: the system's own.
    EXPECT_TRUE(run.waitForLog("player, create main window...")) << run.log();
    EXPECT_TRUE(run.quit());
    EXPECT_EQ(run.waitExit(), 0);
    std::wstring loaded;
    for (const std::wstring& name : loadedPlanted()) loaded += name + L" ";
    EXPECT_EQ(loaded, L"") << "planted DLLs that were loaded";
}

}  // namespace
