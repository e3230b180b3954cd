// The common part of the dialog windows: owned by a window that stays disabled while they are up,
// the Windows 11 form without a drawn shadow, and deletion after the last message.
#include "ui/DialogWindow.h"

#include <map>

#include "model/MachineProbes.h"
#include "ui/Control.h"
#include "ui/DialogRules.h"
#include "ui/Toolkit.h"

namespace ui {

namespace {

// Keeps a dialog's owner disabled while the dialog is up and ties the object's life to its window.
// The locks are counted per owner in one map shared by all dialogs, while m_ownerLocked makes sure
// that a dialog holds at most one of them. createDialog takes the lock, and releaseOwner or
// OnFinalMessage gives it back. Sizes pass through the Windows 11 form before they are scaled to
// pixels.
std::map<HWND, int>& ownerCounts() {
    static std::map<HWND, int> counts;
    return counts;
}

// -1 means not asked yet; 0 and 1 are the remembered answer.
int g_windows11Form = -1;

}  // namespace

void OwnerLock::acquire(HWND owner) {
    if (owner == nullptr) return;
    // A new entry starts at 0, so the first lock disables the owner and later ones just count.
    if (ownerCounts()[owner]++ == 0) ::EnableWindow(owner, FALSE);
}

void OwnerLock::release(HWND owner) {
    auto it = ownerCounts().find(owner);
    if (owner == nullptr || it == ownerCounts().end()) return;
    // With two dialogs on one owner, the first release leaves 1 and the owner stays disabled; the
    // second enables it. Erasing the entry keeps a reused handle from inheriting a count.
    if (--it->second <= 0) {
        ownerCounts().erase(it);
        if (::IsWindow(owner)) ::EnableWindow(owner, TRUE);
    }
}

int OwnerLock::count(HWND owner) {
    auto it = ownerCounts().find(owner);
    return it != ownerCounts().end() ? it->second : 0;
}

bool DialogWindow::windows11Form() {
    if (g_windows11Form < 0) g_windows11Form = isWin11() ? 1 : 0;
    return g_windows11Form == 1;
}

void DialogWindow::setWindows11Form(int form) { g_windows11Form = form < 0 ? -1 : (form != 0 ? 1 : 0); }

bool DialogWindow::createDialog(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle) {
    if (!create(owner, title, style, exStyle)) return false;
    m_owner = owner;
    if (windows11Form() && root() != nullptr) {
        // Windows 11 draws its own frame: the window is the content panel alone.
        root()->setAttribute(L"inset", L"0,0,0,0");
        root()->setBkImage(L"");
    }
    // Needs the window handle, so it comes after create.
    setDialogSize(layoutSize());
    lockOwner();
    return true;
}

void DialogWindow::lockOwner() {
    if (m_ownerLocked || m_owner == nullptr) return;
    OwnerLock::acquire(m_owner);
    m_ownerLocked = true;
}

void DialogWindow::releaseOwner() {
    if (!m_ownerLocked) return;
    // Cleared first, so that a repeated call cannot take away another dialog's count.
    m_ownerLocked = false;
    OwnerLock::release(m_owner);
}

void DialogWindow::setDialogSize(SIZE layoutUnits) {
    if (hwnd() == nullptr) return;
    SIZE size = dialogWindowSize(layoutUnits, windows11Form());
    ::SetWindowPos(hwnd(), nullptr, 0, 0, Toolkit::scaled(size.cx), Toolkit::scaled(size.cy),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DialogWindow::setWindowHeight(int pixels) {
    if (hwnd() == nullptr) return;
    RECT placed = {};
    ::GetWindowRect(hwnd(), &placed);
    ::SetWindowPos(hwnd(), nullptr, 0, 0, placed.right - placed.left, pixels,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DialogWindow::OnFinalMessage(HWND) {
    // A no-op if the dialog has already released its owner. The object must come from new, and
    // nothing may use it after the delete.
    releaseOwner();
    onClosed();
    delete this;
}

}  // namespace ui
