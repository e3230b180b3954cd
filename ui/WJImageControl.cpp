// The image control that layouts name "WJImageControl": the toolkit's background image, or a picture
// it decodes itself, cropped to its aspect ratio; raises "click" on a press or a double click.
#include "ui/WJImageControl.h"

#include <algorithm>

#include "ui/Toolkit.h"
#include "utility/log.h"

namespace ui {

RECT cropForControl(int pictureWidth, int pictureHeight, int controlWidth, int controlHeight) {
    if (controlWidth <= 0 || controlHeight <= 0) return {0, 0, pictureWidth, pictureHeight};
    int height = static_cast<int>(std::min<long long>(
        pictureHeight, static_cast<long long>(controlHeight) * pictureWidth / controlWidth));
    int top = (pictureHeight - height) / 2;
    return {0, top, pictureWidth, top + height};
}

void WJImageControl::setImage(const std::wstring& path) {
    m_picture.reset();
    if (!m_decode) {
        setBkImage(path);
        return;
    }
    std::string bytes;
    if (Toolkit::readFile(path, bytes)) m_picture = decodeImage(bytes);
    if (!m_picture) {
        writeLog("WJImageControl::setImage", __LINE__, L"Ximage load png error!  %s", path.c_str());
        m_decode = false;
    }
    invalidate();
}

void WJImageControl::onMouse(MouseEvent event, bool) {
    if ((event == MouseEvent::Down || event == MouseEvent::DoubleClick) && m_enabled) notify(L"click");
}

void WJImageControl::paint(Canvas& canvas) {
    if (!m_decode || !m_picture) {
        Control::paint(canvas);
        return;
    }
    canvas.setClip(m_rect);
    RECT crop = cropForControl(m_picture->width, m_picture->height, m_rect.right - m_rect.left,
                               m_rect.bottom - m_rect.top);
    canvas.drawImagePart(*m_picture, crop, m_rect);
}

}  // namespace ui
