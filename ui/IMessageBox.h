// The message box as its creators use it, and the description of one of its buttons.
#pragma once

#include <functional>
#include <string>

namespace msg {

struct ButtonInfo {
    std::wstring text;
    std::function<void()> action;  // may be empty
    bool primary = false;          // the highlighted look

    // The default single button: the language table's "confirm" ("确定"), no action, primary.
    static ButtonInfo confirm();
};

class IMessageBox {
public:
    virtual ~IMessageBox() = default;

    // Image of "msgiconimage"; an empty path hides it and gives the message the full width.
    virtual void setIcon(const std::wstring& imagePath) = 0;
    virtual void setTitle(const std::wstring& text) = 0;
    // The message, centred; the box grows with the measured width of the text.
    virtual void setMessage(const std::wstring& text) = 0;
    // The message with the number of lines the box makes room for.
    virtual void setMessage(const std::wstring& text, int lines) = 0;
    // Called when the title bar's close button is clicked.
    virtual void setCloseAction(std::function<void()> action) = 0;
    // Buttons appear in the order added, the row kept centred.
    virtual void addButton(const ButtonInfo& button) = 0;
    virtual void addRemoteButton(const ButtonInfo& button) = 0;
    // Shows the "不再提示" option; the callable gets its state when the box is left by a button or
    // the close button.
    virtual void setNoMorePrompt(std::function<void(bool)> callback) = 0;
    // A clickable area at x, y (layout units of the box's content, below the title row); the box stays open.
    virtual void setLink(int x, int y, int width, int height, std::function<void()> callback) = 0;
};

}  // namespace msg
