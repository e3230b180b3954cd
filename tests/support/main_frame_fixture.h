// The main window on the test's own thread, against the stand-in service and stand-in programs: opened
// through the orchestrator or alone, its boxes found, and its controls and boxes clicked by X input.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app/WJDownloaderImpl.h"
#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "support/maker_service.h"
#include "support/product_flow.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "utility/ustring.h"

class WJDownloaderMainFrame;

namespace ui {
class Control;
class Window;
}  // namespace ui

namespace qxtest {

class MainFrameTest : public ServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    static WJDownloaderModel& model() { return WJDownloaderModel::instance(); }

    // Starts the orchestrator and waits for the first page with its install button.
    void openWindow();
    // The main window without the orchestrator: the test hands it the virtualisation answer itself.
    WJDownloaderMainFrame* openWindowAlone();
    bool boxShown(const wchar_t* className) const;
    ui::Window* mainWindow() const;
    ui::Control* mainControl(const wchar_t* name) const;
    // The visible box of that class, once there is one.
    ui::Window* waitForBox(const wchar_t* className, DWORD timeoutMs);
    // Clicks by real input the box's control of that name or, for the message boxes' unnamed buttons,
    // of that text.
    bool clickInBox(const wchar_t* className, const wchar_t* control, DWORD timeoutMs);
    bool clickMain(const wchar_t* name);
    bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

    TempDir dir;
    ServedInstaller m_served{service()};
    StandIns m_standIns{dir, L"4000"};
    SavedVariantKey m_key{L"Software\\tolmira\\QXPlayer9"};
    ScopedEnvironment m_base{kServiceOverrideVariable, utility::fromUtf8(service().httpUrl("")).c_str()};
    std::string m_openId;
    std::unique_ptr<WJDownloaderImpl> m_orchestrator;
    HWND m_alone = nullptr;
};

// Every control's text of a box, joined by "|".
std::wstring boxTexts(ui::Window& box);

}  // namespace qxtest
