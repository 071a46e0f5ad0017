#pragma once
// Ownership of GObject references, in one place.

#include <glib-object.h>
#include <utility>

namespace webshell {

template <typename T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns (a new object).
    static Ref adopt(T* object) { return Ref(object); }
    // Sinks a floating reference (GTK 3 widgets) or adds one.
    static Ref sink(T* object) { return Ref(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr); }
    // Adds a reference to a borrowed object.
    static Ref borrow(T* object) { return Ref(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset() {
        if (m_object) g_object_unref(std::exchange(m_object, nullptr));
    }

private:
    explicit Ref(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

} // namespace webshell
