// The common part of the dialog windows: owned by a window that stays disabled while they are up,
// the Windows 11 form without a drawn shadow, and deletion after the last message.
#pragma once

#include <windows.h>

#include <memory>

#include "ui/Window.h"

namespace ui {

// Disables a window while any dialog it owns is up; counted per owner, so that a dialog opened from
// another one's action keeps the owner disabled.
class OwnerLock {
public:
    static void acquire(HWND owner);
    static void release(HWND owner);
    static int count(HWND owner);
};

class DialogWindow : public Window {
public:
    // Whether the dialogs take the Windows 11 form; asked of the system once. Tests set 0 or 1, and -1
    // to ask the system again.
    static bool windows11Form();
    static void setWindows11Form(int form);

    HWND owner() const { return m_owner; }

protected:
    // Builds the layout and creates the window owned by owner, in the platform's form; the owner is
    // disabled from here until releaseOwner or the window's end.
    bool createDialog(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle);
    // Enables the owner again (once).
    void releaseOwner();
    // Disables the owner again after releaseOwner (once).
    void lockOwner();
    bool ownerLocked() const { return m_ownerLocked; }
    // Layout units of the whole window (with the drawn shadow); the platform's form is applied and the
    // top-left corner kept.
    void setDialogSize(SIZE layoutUnits);
    // Height in pixels, the top-left corner and the width kept.
    void setWindowHeight(int pixels);
    // Expires when the window object is deleted: a handler that runs outside code checks it before
    // touching the object again.
    std::weak_ptr<void> aliveToken() const { return m_alive; }

    // Releases the owner, runs onClosed and deletes the object.
    void OnFinalMessage(HWND window) override;
    // Runs once, after the window is gone and the owner enabled, before the object is deleted.
    virtual void onClosed() {}

private:
    HWND m_owner = nullptr;
    bool m_ownerLocked = false;
    std::shared_ptr<void> m_alive = std::make_shared<int>(0);
};

}  // namespace ui
