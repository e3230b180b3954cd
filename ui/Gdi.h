// Owning wrappers of GDI handles, so that every drawing path gives back what it took.
#pragma once

#include <windows.h>

namespace ui {

// Owns a GDI object (font, bitmap, brush, region) and deletes it.
template <typename T>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(T handle) : m_handle(handle) {}
    ~GdiObject() { reset(); }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiObject(GdiObject&& other) noexcept : m_handle(other.release()) {}
    GdiObject& operator=(GdiObject&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    T release() {
        T handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void reset(T handle = nullptr) {
        if (m_handle != nullptr) ::DeleteObject(m_handle);
        m_handle = handle;
    }

private:
    T m_handle = nullptr;
};

// A memory device context compatible with the screen.
class MemoryDC {
public:
    MemoryDC() : m_dc(::CreateCompatibleDC(nullptr)) {}
    ~MemoryDC() {
        if (m_dc != nullptr) ::DeleteDC(m_dc);
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    HDC get() const { return m_dc; }

private:
    HDC m_dc;
};

// A window's (or, with null, the screen's) device context, released at the end of the scope.
class WindowDC {
public:
    explicit WindowDC(HWND window) : m_window(window), m_dc(::GetDC(window)) {}
    ~WindowDC() {
        if (m_dc != nullptr) ::ReleaseDC(m_window, m_dc);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    HDC get() const { return m_dc; }

private:
    HWND m_window;
    HDC m_dc;
};

// Selects an object into a DC for the scope and puts the previous one back.
class SelectScope {
public:
    SelectScope(HDC dc, HGDIOBJ object) : m_dc(dc), m_old(::SelectObject(dc, object)) {}
    ~SelectScope() { ::SelectObject(m_dc, m_old); }
    SelectScope(const SelectScope&) = delete;
    SelectScope& operator=(const SelectScope&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

// A top-down 32-bit DIB section and its pixels.
struct Dib {
    GdiObject<HBITMAP> bitmap;
    DWORD* bits = nullptr;
    int width = 0;
    int height = 0;

    bool create(int w, int h) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* pixels = nullptr;
        bitmap.reset(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
        bits = static_cast<DWORD*>(pixels);
        width = bitmap ? w : 0;
        height = bitmap ? h : 0;
        return bitmap.get() != nullptr;
    }
};

}  // namespace ui
