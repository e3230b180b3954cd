// A task for a worker thread, the user-interface dispatcher or a timer, and its three forms.
#pragma once

#include <utility>

class Runable {
public:
    // Whoever runs a task releases it; nobody deletes one directly.
    virtual void release() { delete this; }
    virtual ~Runable() = default;
    virtual void run() = 0;
};

template <typename F>
class FunctionRunable : public Runable {
public:
    explicit FunctionRunable(F f) : m_f(std::move(f)) {}
    void run() override { m_f(); }

private:
    F m_f;
};

template <typename T>
class MemberFuncRunable : public Runable {
public:
    MemberFuncRunable(T* object, void (T::*method)()) : m_object(object), m_method(method) {}
    void run() override { (m_object->*m_method)(); }

private:
    T* m_object;
    void (T::*m_method)();
};

template <typename T, typename A>
class MemberFuncRunable1 : public Runable {
public:
    MemberFuncRunable1(T* object, void (T::*method)(A), A argument)
        : m_object(object), m_method(method), m_argument(std::move(argument)) {}
    void run() override { (m_object->*m_method)(m_argument); }

private:
    T* m_object;
    void (T::*m_method)(A);
    A m_argument;
};

template <typename F>
Runable* makeRunable(F f) {
    return new FunctionRunable<F>(std::move(f));
}

// One rule for handing a task over (UiTaskDispatcher::post, postGlobal, setTimer, UiTimer::start,
// WorkerThread::start): a call that succeeds takes the task; a call that fails, for whatever reason,
// leaves it with the caller. TaskPtr is the caller's side of that rule: it releases a task that
// nothing took, so the forms of those calls that take a TaskPtr never leak a refused task.
class TaskPtr {
public:
    TaskPtr() = default;
    explicit TaskPtr(Runable* task) : m_task(task) {}
    ~TaskPtr() { reset(); }
    TaskPtr(const TaskPtr&) = delete;
    TaskPtr& operator=(const TaskPtr&) = delete;
    TaskPtr(TaskPtr&& other) noexcept : m_task(other.take()) {}
    TaskPtr& operator=(TaskPtr&& other) noexcept {
        if (this != &other) reset(other.take());
        return *this;
    }

    Runable* get() const { return m_task; }
    Runable* operator->() const { return m_task; }
    explicit operator bool() const { return m_task != nullptr; }
    // Gives the task up to whoever took it.
    Runable* take() {
        Runable* task = m_task;
        m_task = nullptr;
        return task;
    }
    void reset(Runable* task = nullptr) {
        if (m_task != nullptr) m_task->release();
        m_task = task;
    }

private:
    Runable* m_task = nullptr;
};

template <typename F>
TaskPtr makeTask(F f) {
    return TaskPtr(makeRunable(std::move(f)));
}

// Offers the held task to a hand-over call; the holder keeps it when the call refuses.
template <typename Call>
auto handOver(TaskPtr& task, Call&& call) -> decltype(call(task.get())) {
    auto result = call(task.get());
    if (result) task.take();
    return result;
}
