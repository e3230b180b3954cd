// The image control that layouts name "WJImageControl": the toolkit's background image, or a picture
// it decodes itself, cropped to its aspect ratio, resampled to its size and optionally masked;
// raises "click" on a press or a double click.
#include "ui/WJImageControl.h"

#include <algorithm>

#include "ui/PictureOps.h"
#include "ui/Toolkit.h"
#include "utility/log.h"

namespace ui {

namespace {

std::shared_ptr<Image> decodeFile(const std::wstring& path) {
    std::string bytes;
    return Toolkit::readFile(path, bytes) ? decodeImage(bytes) : nullptr;
}

}  // namespace

RECT cropForControl(int pictureWidth, int pictureHeight, int controlWidth, int controlHeight) {
    if (controlWidth <= 0 || controlHeight <= 0) return {0, 0, pictureWidth, pictureHeight};
    int height = static_cast<int>(std::min<long long>(
        pictureHeight, static_cast<long long>(controlHeight) * pictureWidth / controlWidth));
    int top = (pictureHeight - height) / 2;
    return {0, top, pictureWidth, top + height};
}

void WJImageControl::setImage(const std::wstring& path) {
    m_picture.reset();
    m_shown.reset();
    if (!m_decode) {
        setBkImage(path);
        return;
    }
    m_picture = decodeFile(path);
    if (!m_picture) {
        writeLog("WJImageControl::setImage", __LINE__, L"Ximage load png error!  %s", path.c_str());
        m_decode = false;
    }
    invalidate();
}

void WJImageControl::setMask(const std::wstring& path) {
    m_mask = path.empty() ? nullptr : decodeFile(path);
    if (!path.empty() && !m_mask) writeLog("WJImageControl::setMask", __LINE__, L"mask load error!  %s", path.c_str());
    m_shown.reset();
    invalidate();
}

void WJImageControl::onMouse(MouseEvent event, bool) {
    if ((event == MouseEvent::Down || event == MouseEvent::DoubleClick) && m_enabled) notify(L"click");
}

std::shared_ptr<Image> WJImageControl::buildShown(int width, int height) const {
    RECT crop = cropForControl(m_picture->width, m_picture->height, width, height);
    std::shared_ptr<Image> shown = resamplePicture(*m_picture, crop, width, height);
    if (shown && m_mask) {
        std::shared_ptr<Image> mask = resamplePicture(*m_mask, {0, 0, m_mask->width, m_mask->height}, width, height);
        if (mask) applyMask(*shown, *mask);
    }
    return shown;
}

void WJImageControl::paint(Canvas& canvas) {
    if (!m_decode || !m_picture) {
        Control::paint(canvas);
        return;
    }
    canvas.setClip(m_rect);
    canvas.fill(m_rect, m_bkColor);
    const int width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
    if (width <= 0 || height <= 0) return;
    if (width == m_picture->width && height == m_picture->height && !m_mask) {
        canvas.drawImagePart(*m_picture, {0, 0, width, height}, m_rect);
        return;
    }
    // Built once for the control's size; a new size (another interface scale) builds it again.
    if (!m_shown || m_shown->width != width || m_shown->height != height) m_shown = buildShown(width, height);
    if (m_shown) canvas.drawImagePart(*m_shown, {0, 0, width, height}, m_rect);
}

}  // namespace ui
