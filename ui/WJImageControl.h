// The image control that layouts name "WJImageControl": the toolkit's background image, or a picture
// it decodes itself, cropped to its aspect ratio; raises "click" on a press or a double click.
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

    // With decode mode on, the file is decoded here (from disk or the skin); otherwise it becomes
    // the background image.
    void setDecodeMode(bool on) { m_decode = on; }
    bool decodeMode() const { return m_decode; }
    void setImage(const std::wstring& path);
    bool hasPicture() const { return m_picture != nullptr; }

    bool acceptsMouse() const override { return m_enabled; }
    void onMouse(MouseEvent event, bool inside) override;
    void paint(Canvas& canvas) override;

private:
    bool m_decode = false;
    std::shared_ptr<Image> m_picture;
};

}  // namespace ui
