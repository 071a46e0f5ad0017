#pragma once
// Ownership of GObjects, and signal connections that end with their owner.
// A GTK object is held and released on the GTK thread only; an object a
// worker makes for itself (a network session) stays on that worker.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace webshell {

// One strong reference, released when the holder goes.
template <typename T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns (a _new() result).
    static GRef adopt(T* object) { return GRef(object); }
    // Takes a GTK 3 widget's floating reference, or adds one.
    static GRef sink(T* object) { return GRef(static_cast<T*>(g_object_ref_sink(object))); }
    // Adds a reference to a borrowed object.
    static GRef ref(T* object) {
        return GRef(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
    }

    GRef(GRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset() {
        if (m_object != nullptr) g_object_unref(std::exchange(m_object, nullptr));
    }

private:
    explicit GRef(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

// A handler that is disconnected when this goes, so it never runs on
// behalf of a freed owner. The instance must outlive it (hold a GRef).
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : m_instance(instance), m_id(id) {}
    SignalConnection(SignalConnection&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr)), m_id(std::exchange(other.m_id, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            m_instance = std::exchange(other.m_instance, nullptr);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (m_id != 0 && m_instance != nullptr && g_signal_handler_is_connected(m_instance, m_id))
            g_signal_handler_disconnect(m_instance, m_id);
        m_instance = nullptr;
        m_id = 0;
    }

private:
    gpointer m_instance = nullptr;
    gulong m_id = 0;
};

// Connects a handler whose user data is `owner`.
template <typename Owner>
SignalConnection connect(gpointer instance, const char* signal, GCallback handler, Owner* owner) {
    return SignalConnection(instance, g_signal_connect(instance, signal, handler, owner));
}

// Connects a handler whose user data is `data`, which the connection owns:
// it is freed once the handler is disconnected (or the instance is gone)
// and no longer running.
template <typename Data>
SignalConnection connect(gpointer instance, const char* signal, GCallback handler,
                         std::unique_ptr<Data> data) {
    const gulong id = g_signal_connect_data(
        instance, signal, handler, data.release(),
        [](gpointer data, GClosure*) { delete static_cast<Data*>(data); }, GConnectFlags{});
    return SignalConnection(instance, id);
}

} // namespace webshell
