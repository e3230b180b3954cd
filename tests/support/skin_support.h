// Helpers of the toolkit and skin tests: the product's embedded skin, the interface scale, the pump.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace qxtest {

// The product executable loaded as data, so that its resources (the skin) can be read.
HMODULE productResources();
// Opens the product's skin in the toolkit (once) and loads its language table for "zh_CN".
bool openProductSkin();

// Sets the toolkit's interface scale for the scope (offset 3 below 2.0, 6 from 2.0) and puts 1.0 back.
class ScopedScale {
public:
    explicit ScopedScale(float scale);
    ~ScopedScale();
    ScopedScale(const ScopedScale&) = delete;
    ScopedScale& operator=(const ScopedScale&) = delete;
};

// Runs this thread's messages through the toolkit's message filter, as the product's loop does,
// until done() or the time is up; returns done().
bool pumpWithFilter(const std::function<bool()>& done, DWORD timeoutMs = 5000);

}  // namespace qxtest
