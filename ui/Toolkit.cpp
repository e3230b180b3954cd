// Process-wide settings of the window toolkit: module, skin, resource folder, scale, control factory,
// image cache and the message filter of the message loop.
#include "ui/Toolkit.h"

#include <cmath>
#include <map>

#include "ui/Canvas.h"
#include "ui/LanguageTable.h"
#include "ui/SkinArchive.h"
#include "ui/Window.h"
#include "utility/FileHandle.h"
#include "utility/log.h"
#include "utility/ufile.h"

namespace ui {

namespace {

struct Settings {
    HINSTANCE instance = nullptr;
    std::wstring resourceFolder;
    SkinArchive archive;
    float scale = 1.0f;
    int fontOffset = 0;
    ControlFactory factory;
    // By normalised path and scale kind. The controls that draw a picture hold it; this finds it for the
    // others, so that a picture is decoded once however many draw it, and goes when none does. One looked
    // for and not found is not looked for again.
    struct Cached {
        std::weak_ptr<Image> image;
        bool missing = false;
    };
    std::map<std::wstring, Cached> images;
};

Settings& settings() {
    // Built on the first call, so it is ready whichever caller comes first.
    static Settings s;
    return s;
}

bool isAbsolute(const std::wstring& path) {
    // Drive paths and "\\server" paths count as absolute; a single leading backslash is still
    // relative.
    return (path.size() > 1 && path[1] == L':') || (path.size() > 1 && path[0] == L'\\' && path[1] == L'\\');
}

bool readDiskFile(const std::wstring& path, std::string& bytes) {
    utility::FileHandle file;
    if (!file.openRead(path)) return false;
    bytes.resize(file.size());
    // An empty file succeeds without a read; a read shorter than the file's size is a failure.
    return file.size() == 0 || file.read(&bytes[0], file.size()) == file.size();
}

}  // namespace

void Toolkit::setInstance(HINSTANCE instance) { settings().instance = instance; }
HINSTANCE Toolkit::instance() {
    return settings().instance != nullptr ? settings().instance : ::GetModuleHandleW(nullptr);
}

void Toolkit::setResourceFolder(const std::wstring& folder) {
    settings().resourceFolder = utility::ufile::isExist(folder) ? folder : std::wstring();
}
const std::wstring& Toolkit::resourceFolder() { return settings().resourceFolder; }

bool Toolkit::openSkin(HMODULE module, UINT resourceId, const std::wstring& languageTable) {
    bool opened = settings().archive.openResource(module, L"ZIPRES", resourceId);
    // Runs even if the archive did not open, and then gets null in its place.
    TextMap::instance().load(utility::ufile::getModuleFolder(), opened ? &settings().archive : nullptr,
                             languageTable);
    clearImages();
    return opened;
}

SkinArchive& Toolkit::archive() { return settings().archive; }

bool Toolkit::readFile(const std::wstring& path, std::string& bytes) {
    if (path.empty()) return false;
    if (isAbsolute(path)) return readDiskFile(path, bytes);
    if (settings().archive.read(path, bytes)) return true;
    const std::wstring& folder = settings().resourceFolder;
    return !folder.empty() && readDiskFile(folder + L"\\" + path, bytes);
}

namespace {

std::wstring imageKey(const std::wstring& path, bool large) {
    return (large ? L"2|" : L"1|") + SkinArchive::normalise(path);
}

// Reads and decodes a picture: the double-size one first when it is large.
std::shared_ptr<Image> loadImage(const std::wstring& path, bool large) {
    std::string bytes;
    std::shared_ptr<Image> image;
    if (large && settings().archive.read(L"enlarge200\\" + path, bytes)) {
        image = decodeImage(bytes);
        if (image) image->large = true;
    }
    if (!image && Toolkit::readFile(path, bytes)) image = decodeImage(bytes);
    return image;
}

}  // namespace

std::shared_ptr<Image> Toolkit::image(const std::wstring& path) {
    if (path.empty()) return nullptr;
    const bool large = scaling() && !isAbsolute(path);
    std::wstring key = imageKey(path, large);
    Settings::Cached& cached = settings().images[key];
    if (cached.missing) return nullptr;
    if (std::shared_ptr<Image> held = cached.image.lock()) return held;
    std::shared_ptr<Image> image = loadImage(path, large);
    if (!image) {
        writeLog("Toolkit::image", __LINE__, L"image %s not found", path.c_str());
        cached.missing = true;
        return nullptr;
    }
    cached.image = image;
    return image;
}

void Toolkit::clearImages() { settings().images.clear(); }

void Toolkit::endFrame() { settings().archive.releaseBlocks(); }

void Toolkit::setScale(float scale, int fontOffset) {
    // The interface only grows: 0.75 is stored as 1.0, with font offset 0.
    settings().scale = scale > 1.0f ? scale : 1.0f;
    settings().fontOffset = scale > 1.0f ? fontOffset : 0;
    clearImages();
}
bool Toolkit::scaling() { return settings().scale > 1.0f; }
float Toolkit::scale() { return settings().scale; }
int Toolkit::fontOffset() { return settings().fontOffset; }

int Toolkit::scaled(int units) {
    // Halves round away from zero: at 1.5, 33 units are 49.5 and become 50.
    return scaling() ? static_cast<int>(std::lround(units * settings().scale)) : units;
}

RECT Toolkit::scaled(const RECT& units) {
    // Each edge is rounded by itself, so a width may differ from its own scaled value: at 1.5,
    // edges 1 and 2 become 2 and 3, one pixel apart, though scaled(1) is 2.
    return {scaled(units.left), scaled(units.top), scaled(units.right), scaled(units.bottom)};
}

void Toolkit::setControlFactory(ControlFactory factory) { settings().factory = std::move(factory); }

Control* Toolkit::createCustomControl(const std::wstring& className) {
    return settings().factory ? settings().factory(className) : nullptr;
}

bool Toolkit::translateMessage(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) return false;
    // The message may be for a child window, while the filter belongs to the top-level one.
    Window* window = Window::fromHandle(::GetAncestor(message->hwnd, GA_ROOT));
    return window != nullptr && window->MessageFilter(*message);
}

}  // namespace ui
