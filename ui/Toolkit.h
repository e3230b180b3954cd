// Process-wide settings of the window toolkit: module, skin, resource folder, scale, control factory,
// image cache and the message filter of the message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class Control;
class SkinArchive;
struct Image;

// Makes a control for a layout's class name, or returns null to leave the name to the toolkit.
using ControlFactory = std::function<Control*(const std::wstring& className)>;

class Toolkit {
public:
    static void setInstance(HINSTANCE instance);
    static HINSTANCE instance();

    // Kept only when the folder exists; empty otherwise. Relative files missing from the archive
    // are looked up there.
    static void setResourceFolder(const std::wstring& folder);
    static const std::wstring& resourceFolder();

    // Opens the skin archive from the module's resources and loads the language table from it
    // (a table file in the executable's folder takes precedence). False when the archive is missing.
    static bool openSkin(HMODULE module, UINT resourceId, const std::wstring& languageTable);
    static SkinArchive& archive();

    // A skin file by relative path (archive, then resource folder) or absolute path (disk).
    static bool readFile(const std::wstring& path, std::string& bytes);
    // A decoded image, the same one as long as anyone holds it. While the interface is scaled,
    // "enlarge200\" + path is taken first.
    static std::shared_ptr<Image> image(const std::wstring& path);
    static void clearImages();
    // After a frame is drawn: the archive's decoded blocks are given back (the controls hold the pictures
    // they draw).
    static void endFrame();

    // Scale 1.0 switches scaling off; sizes are multiplied by the scale, font indexes moved by the offset.
    static void setScale(float scale, int fontOffset);
    static bool scaling();
    static float scale();
    static int fontOffset();
    static int scaled(int units);
    static RECT scaled(const RECT& units);

    static void setControlFactory(ControlFactory factory);
    // The factory's control, or null.
    static Control* createCustomControl(const std::wstring& className);

    // Offers a message of the loop to the toolkit window it is for; true when it was consumed and
    // must not be translated and dispatched.
    static bool translateMessage(const MSG* message);
};

}  // namespace ui
