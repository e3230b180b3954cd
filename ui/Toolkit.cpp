// Process-wide settings of the window toolkit: module, skin, resource folder, scale, control factory,
// image cache and the message filter of the message loop.
#include "ui/Toolkit.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>

#include "ui/Canvas.h"
#include "ui/LanguageTable.h"
#include "ui/SkinArchive.h"
#include "ui/Window.h"
#include "utility/AsyncJobs.h"
#include "utility/FileHandle.h"
#include "utility/handle.h"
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

// Never destroyed, like the prefetch below: a picture decode still under way as the process ends reads from
// them, and may outlive the static objects of this file.
Settings& settings() {
    static Settings& s = *new Settings;
    return s;
}

// Pictures decoded on another thread for a window about to draw them, by cache key, until image() takes them.
struct Prefetch {
    struct Slot {
        std::wstring key;
        bool done = false;  // decoded (or found missing); until then image() waits for it
        std::shared_ptr<Image> image;
    };
    std::mutex lock;
    std::condition_variable done;
    std::list<Slot> slots;  // a window's first frame's few pictures

    std::list<Slot>::iterator find(const std::wstring& key) {
        return std::find_if(slots.begin(), slots.end(), [&key](const Slot& slot) { return slot.key == key; });
    }
};

Prefetch& prefetch() {
    static Prefetch& p = *new Prefetch;
    return p;
}

struct PrefetchItem {
    std::wstring key;
    std::wstring path;
    bool large;
};

bool isAbsolute(const std::wstring& path) {
    return (path.size() > 1 && path[1] == L':') || (path.size() > 1 && path[0] == L'\\' && path[1] == L'\\');
}

bool readDiskFile(const std::wstring& path, std::string& bytes) {
    utility::FileHandle file;
    if (!file.openRead(path)) return false;
    bytes.resize(file.size());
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

// Reads and decodes a picture; any thread may (the archive takes turns).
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

// A picture decoded ahead for this key, waiting for it while it is under way; false when none was asked for.
bool takePrefetched(const std::wstring& key, std::shared_ptr<Image>& image) {
    Prefetch& p = prefetch();
    std::unique_lock<std::mutex> guard(p.lock);
    auto slot = p.find(key);
    if (slot == p.slots.end()) return false;
    p.done.wait(guard, [&] { return slot->done; });
    image = std::move(slot->image);
    p.slots.erase(slot);
    return true;
}

// What is decoded already goes; what is under way stays until it is done.
void dropPrefetched() {
    std::lock_guard<std::mutex> guard(prefetch().lock);
    prefetch().slots.remove_if([](const Prefetch::Slot& slot) { return slot.done; });
}

}  // namespace

std::shared_ptr<Image> Toolkit::image(const std::wstring& path) {
    if (path.empty()) return nullptr;
    const bool large = scaling() && !isAbsolute(path);
    std::wstring key = imageKey(path, large);
    Settings::Cached& cached = settings().images[key];
    if (cached.missing) return nullptr;
    if (std::shared_ptr<Image> held = cached.image.lock()) return held;
    std::shared_ptr<Image> image;
    if (!takePrefetched(key, image)) image = loadImage(path, large);
    if (!image) {
        writeLog("Toolkit::image", __LINE__, L"image %s not found", path.c_str());
        cached.missing = true;
        return nullptr;
    }
    cached.image = image;
    return image;
}

void Toolkit::clearImages() {
    settings().images.clear();
    dropPrefetched();
}

void Toolkit::endFrame() {
    settings().archive.releaseBlocks();
    dropPrefetched();
}

void Toolkit::prefetchImages(const std::vector<std::wstring>& paths) {
    Prefetch& p = prefetch();
    std::vector<PrefetchItem> items;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        for (const std::wstring& path : paths) {
            if (path.empty()) continue;
            const bool large = scaling() && !isAbsolute(path);
            std::wstring key = imageKey(path, large);
            auto cached = settings().images.find(key);
            if (cached != settings().images.end() && (cached->second.missing || !cached->second.image.expired())) {
                continue;
            }
            if (p.find(key) != p.slots.end()) continue;  // asked for already
            p.slots.push_back({key, false, nullptr});
            items.push_back({std::move(key), path, large});
        }
    }
    if (items.empty()) return;
    auto decode = [items] {
        utility::ComApartment com;
        Prefetch& p = prefetch();
        for (const PrefetchItem& item : items) {
            std::shared_ptr<Image> image = loadImage(item.path, item.large);
            {
                std::lock_guard<std::mutex> guard(p.lock);
                auto slot = p.find(item.key);
                if (slot != p.slots.end()) {
                    slot->done = true;
                    slot->image = std::move(image);
                }
            }
            p.done.notify_all();
        }
    };
    try {
        startDetachedJob(JobKind::PictureDecode, decode);
    } catch (const std::exception&) {
        // No thread for it: nothing waits for these, the window decodes them itself.
        std::lock_guard<std::mutex> guard(p.lock);
        for (const PrefetchItem& item : items) {
            auto slot = p.find(item.key);
            if (slot != p.slots.end() && !slot->done) p.slots.erase(slot);
        }
    }
}

void Toolkit::setScale(float scale, int fontOffset) {
    settings().scale = scale > 1.0f ? scale : 1.0f;
    settings().fontOffset = scale > 1.0f ? fontOffset : 0;
    clearImages();
}
bool Toolkit::scaling() { return settings().scale > 1.0f; }
float Toolkit::scale() { return settings().scale; }
int Toolkit::fontOffset() { return settings().fontOffset; }

int Toolkit::scaled(int units) {
    return scaling() ? static_cast<int>(std::lround(units * settings().scale)) : units;
}

RECT Toolkit::scaled(const RECT& units) {
    return {scaled(units.left), scaled(units.top), scaled(units.right), scaled(units.bottom)};
}

void Toolkit::setControlFactory(ControlFactory factory) { settings().factory = std::move(factory); }

Control* Toolkit::createCustomControl(const std::wstring& className) {
    return settings().factory ? settings().factory(className) : nullptr;
}

bool Toolkit::translateMessage(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) return false;
    Window* window = Window::fromHandle(::GetAncestor(message->hwnd, GA_ROOT));
    return window != nullptr && window->MessageFilter(*message);
}

}  // namespace ui
