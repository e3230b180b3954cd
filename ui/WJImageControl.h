// The image control that layouts name "WJImageControl": the toolkit's background image, or a picture
// it decodes itself, cropped to its aspect ratio, resampled to its size and optionally masked;
// raises "click" on a press or a double click.
#pragma once

#include <memory>
#include <string>

#include "ui/Control.h"

namespace ui {

// The part of a picture shown in a control: full width, centred vertically, the control's aspect
// ratio (crop height = min(picture height, control height x picture width / control width)).
RECT cropForControl(int pictureWidth, int pictureHeight, int controlWidth, int controlHeight);

class WJImageControl : public Control {
public:
    std::wstring className() const override { return L"WJImageControl"; }

    // With decode mode on, the file is decoded here (from disk or the skin; PNG, JPEG, BMP or GIF);
    // otherwise it becomes the background image. A file that cannot be decoded is logged and turns
    // decode mode off, leaving the layout's background image.
    void setDecodeMode(bool on) { m_decode = on; }
    bool decodeMode() const { return m_decode; }
    void setImage(const std::wstring& path);
    bool hasPicture() const { return m_picture != nullptr; }
    // A picture whose alpha is laid over the shown picture (stretched to the control); empty: none.
    void setMask(const std::wstring& path);

    bool acceptsMouse() const override { return m_enabled; }
    void onMouse(MouseEvent event, bool inside) override;
    void paint(Canvas& canvas) override;

private:
    // The picture as shown: cropped, resampled to width x height, masked.
    std::shared_ptr<Image> buildShown(int width, int height) const;

    bool m_decode = false;
    std::shared_ptr<Image> m_picture;
    std::shared_ptr<Image> m_shown;  // cached for the control's size
    std::shared_ptr<Image> m_mask;
};

}  // namespace ui
