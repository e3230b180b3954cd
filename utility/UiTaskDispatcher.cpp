// Runs tasks posted from any thread on the user-interface thread, drops those of cancelled
// owners, and drives repeating timers, through one hidden window.
#include "utility/UiTaskDispatcher.h"

#include <atomic>

namespace {

std::atomic<UiTaskDispatcher*> g_dispatcher{nullptr};
// The owner of postGlobal: an address nobody else can hand in, never cancelled.
const char kGlobalOwner = 0;

}  // namespace

UiTaskDispatcher* UiTaskDispatcher::create() {
    if (g_dispatcher.load() == nullptr) g_dispatcher.store(new UiTaskDispatcher());
    return g_dispatcher.load();
}

UiTaskDispatcher* UiTaskDispatcher::instance() { return g_dispatcher.load(); }

UiTaskDispatcher::UiTaskDispatcher() {
    ::InitializeCriticalSection(&m_lock);
    m_window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    if (m_window != nullptr) {
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UiTaskDispatcher::windowProc));
    }
}

UiTaskDispatcher::~UiTaskDispatcher() {
    if (m_window != nullptr) {
        for (auto& timer : m_timers) {
            ::KillTimer(m_window, timer.first);
            timer.second->release();
        }
        // Tasks still queued are released without running, so none leaks.
        MSG msg;
        while (::PeekMessageW(&msg, m_window, kMsgRunTask, kMsgRunTask, PM_REMOVE)) {
            reinterpret_cast<Runable*>(msg.lParam)->release();
        }
        ::DestroyWindow(m_window);
    }
    ::DeleteCriticalSection(&m_lock);
}

bool UiTaskDispatcher::post(const void* owner, Runable* task) {
    if (task == nullptr) return false;
    ::EnterCriticalSection(&m_lock);
    auto it = m_ownerCounts.find(owner);
    if (it == m_ownerCounts.end()) {
        m_ownerCounts[owner] = 1;
    } else {
        ++it->second;
    }
    ::LeaveCriticalSection(&m_lock);
    if (!::PostMessageW(m_window, kMsgRunTask, reinterpret_cast<WPARAM>(owner), reinterpret_cast<LPARAM>(task))) {
        // Not queued: release it here so that a failed post leaks nothing.
        ::EnterCriticalSection(&m_lock);
        auto again = m_ownerCounts.find(owner);
        if (again != m_ownerCounts.end() && again->second > 0) --again->second;
        ::LeaveCriticalSection(&m_lock);
        task->release();
        return false;
    }
    return true;
}

bool UiTaskDispatcher::postGlobal(Runable* task) { return post(&kGlobalOwner, task); }

void UiTaskDispatcher::cancel(const void* owner) {
    ::EnterCriticalSection(&m_lock);
    auto it = m_ownerCounts.find(owner);
    if (it != m_ownerCounts.end()) it->second = -1;
    ::LeaveCriticalSection(&m_lock);
}

UINT_PTR UiTaskDispatcher::setTimer(UINT intervalMs, Runable* task) {
    UINT_PTR id = ++m_lastTimerId;
    if (::SetTimer(m_window, id, intervalMs, nullptr) == 0) return 0;
    m_timers[id] = task;
    return id;
}

bool UiTaskDispatcher::killTimer(UINT_PTR id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    Runable* task = it->second;
    m_timers.erase(it);
    ::KillTimer(m_window, id);
    if (task == m_runningTimerTask) {
        m_releaseRunningTimerTask = true;
    } else {
        task->release();
    }
    return true;
}

void UiTaskDispatcher::runPosted(const void* owner, Runable* task) {
    bool runIt = false;
    ::EnterCriticalSection(&m_lock);
    auto it = m_ownerCounts.find(owner);
    if (it != m_ownerCounts.end() && it->second >= 0) {
        --it->second;
        runIt = true;
    }
    ::LeaveCriticalSection(&m_lock);
    if (runIt) task->run();
    task->release();
}

LRESULT CALLBACK UiTaskDispatcher::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<UiTaskDispatcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        if (message == kMsgRunTask) {
            self->runPosted(reinterpret_cast<const void*>(wParam), reinterpret_cast<Runable*>(lParam));
            return 0;
        }
        if (message == WM_TIMER) {
            auto it = self->m_timers.find(wParam);
            if (it != self->m_timers.end()) {
                Runable* task = it->second;
                self->m_runningTimerTask = task;
                task->run();
                self->m_runningTimerTask = nullptr;
                if (self->m_releaseRunningTimerTask) {
                    self->m_releaseRunningTimerTask = false;
                    task->release();
                }
            }
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool UiTimer::start(UINT intervalMs, Runable* task, UiTaskDispatcher* dispatcher) {
    if (intervalMs == 0 || task == nullptr) return false;
    stop();
    m_dispatcher = dispatcher != nullptr ? dispatcher : UiTaskDispatcher::instance();
    if (m_dispatcher == nullptr) return false;
    m_id = m_dispatcher->setTimer(intervalMs, task);
    return m_id != 0;
}

void UiTimer::stop() {
    if (m_id != 0 && m_dispatcher != nullptr) m_dispatcher->killTimer(m_id);
    m_id = 0;
}
