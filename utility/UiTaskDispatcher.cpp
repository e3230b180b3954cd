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
        MSG msg;
        while (::PeekMessageW(&msg, m_window, kMsgRunTask, kMsgRunTask, PM_REMOVE)) {
        }
        // A message that still reaches the window must not find this object.
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        ::DestroyWindow(m_window);
    }
    // Tasks still queued, or lost with a window that went first, are released without running.
    for (auto& posted : m_posted) posted.first->release();
    ::DeleteCriticalSection(&m_lock);
}

bool UiTaskDispatcher::post(const void* owner, Runable* task) {
    // Without a window PostMessage would post to the calling thread instead.
    if (task == nullptr || m_window == nullptr) return false;
    ::EnterCriticalSection(&m_lock);
    // The same task twice in the queue would be released twice.
    bool fresh = m_posted.count(task) == 0;
    if (fresh) {
        Owner& entry = m_owners[owner];
        m_posted.emplace(task, Posted{owner, entry.generation});
        ++entry.queued;
    }
    ::LeaveCriticalSection(&m_lock);
    if (!fresh) return false;
    if (!::PostMessageW(m_window, kMsgRunTask, reinterpret_cast<WPARAM>(owner), reinterpret_cast<LPARAM>(task))) {
        ::EnterCriticalSection(&m_lock);
        forgetPosted(m_posted.find(task));
        ::LeaveCriticalSection(&m_lock);
        return false;
    }
    return true;
}

bool UiTaskDispatcher::postGlobal(Runable* task) { return post(&kGlobalOwner, task); }

bool UiTaskDispatcher::post(const void* owner, TaskPtr task) {
    return handOver(task, [&](Runable* raw) { return post(owner, raw); });
}

bool UiTaskDispatcher::postGlobal(TaskPtr task) { return post(&kGlobalOwner, std::move(task)); }

void UiTaskDispatcher::cancel(const void* owner) {
    ::EnterCriticalSection(&m_lock);
    // An owner with nothing queued has nothing to cancel.
    auto it = m_owners.find(owner);
    if (it != m_owners.end()) ++it->second.generation;
    ::LeaveCriticalSection(&m_lock);
}

bool UiTaskDispatcher::forgetPosted(std::map<Runable*, Posted>::iterator posted) {
    auto owner = m_owners.find(posted->second.owner);
    bool current = owner->second.generation == posted->second.generation;
    if (--owner->second.queued == 0) m_owners.erase(owner);
    m_posted.erase(posted);
    return current;
}

UINT_PTR UiTaskDispatcher::setTimer(UINT intervalMs, Runable* task) {
    // Without a window SetTimer would make a thread timer under an id of its own choosing.
    if (task == nullptr || m_window == nullptr) return 0;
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

void UiTaskDispatcher::runPosted(Runable* task) {
    ::EnterCriticalSection(&m_lock);
    auto posted = m_posted.find(task);
    if (posted == m_posted.end()) {
        // Not posted through us (or already gone): nothing to run or release.
        ::LeaveCriticalSection(&m_lock);
        return;
    }
    bool runIt = forgetPosted(posted);
    ::LeaveCriticalSection(&m_lock);
    if (runIt) task->run();
    task->release();
}

LRESULT CALLBACK UiTaskDispatcher::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<UiTaskDispatcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        if (message == kMsgRunTask) {
            self->runPosted(reinterpret_cast<Runable*>(lParam));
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

bool UiTimer::start(UINT intervalMs, TaskPtr task, UiTaskDispatcher* dispatcher) {
    return handOver(task, [&](Runable* raw) { return start(intervalMs, raw, dispatcher); });
}

void UiTimer::stop() {
    if (m_id != 0 && m_dispatcher != nullptr) m_dispatcher->killTimer(m_id);
    m_id = 0;
}
