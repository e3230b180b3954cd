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
