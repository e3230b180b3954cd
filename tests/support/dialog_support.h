// Helpers of the dialog windows' screen tests: an owner window with a button of its own, the dialogs
// open on this thread, a pump that notices the end of the message loop, and a recorder of the
// addresses the dialogs' links open.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/Window.h"

namespace ui {
class Control;
}

namespace qxtest {

// A plain window that stands for the main window: green-grey, with the button "ownerbtn" at the top left.
class OwnerWindow : public ui::Window {
public:
    std::wstring GetWindowClassName() const override { return L"QXDialogTestOwner"; }
    void Notify(ui::NotifyEvent& event) override;
    // Creates it over the whole screen and shows it.
    bool open();
    int clicks = 0;
};

// Top-level windows of this thread with that class name.
std::vector<HWND> threadWindows(const wchar_t* className);
// Destroys every dialog window of this thread (the boxes, the 32-bit window, the shadow).
void destroyDialogs();

// Every control of the window, depth first.
std::vector<ui::Control*> allControls(const ui::Window& window);
// Controls of that name, in layout order (a name may be used twice).
std::vector<ui::Control*> controlsNamed(const ui::Window& window, const std::wstring& name);

// Pumps through the toolkit's filter like pumpWithFilter and notes a WM_QUIT (the loop's end).
bool pumpDialogs(const std::function<bool()>& done, DWORD timeoutMs = 5000);
bool quitSeen();
void clearQuit();

// Addresses given to ui::openInBrowser while a recorder is installed.
class AddressRecorder {
public:
    AddressRecorder();
    ~AddressRecorder();
    AddressRecorder(const AddressRecorder&) = delete;
    AddressRecorder& operator=(const AddressRecorder&) = delete;
    const std::vector<std::wstring>& opened() const;
};

// The dialogs' tests: the product's skin, the task dispatcher (timers), the boxes in their Windows 7
// to 10 form, the pointer parked, an owner window over the screen and a configuration with a version.
// Dialogs still open at the end are destroyed.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    HWND owner() const { return m_owner.hwnd(); }

    OwnerWindow m_owner;
};

}  // namespace qxtest
