#pragma once
// The one owner of an operating-system resource: a value closed exactly once, by whoever holds it
// last. Traits name the value's type, its "nothing held" value(s) and how it is closed; moving
// hands the value over, so a class whose members are owners has its moves defaulted.
//
// Traits: `using type`; `static type none() noexcept` (what a moved-from owner holds);
// `static bool valid(const type&) noexcept`; `static void close(const type&) noexcept`.
// The Windows traits (HANDLE, HINTERNET, HKEY, find and hash handles) and the COM owners are in
// win32/handles.hpp; a folder removed unless kept (RemovedFolder) is in fs.hpp.

#include <cstdint>
#include <utility>

namespace quovina::platform {

template <class Traits>
class UniqueHandle {
public:
    using type = typename Traits::type;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(type value) noexcept : value_(value) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    bool valid() const noexcept { return Traits::valid(value_); }
    explicit operator bool() const noexcept { return valid(); }
    const type& get() const noexcept { return value_; }
    // For the functions that hand a new value back through a pointer; what was held is closed.
    type* out() noexcept {
        reset();
        return &value_;
    }
    [[nodiscard]] type release() noexcept { return std::exchange(value_, Traits::none()); }
    void reset(type value = Traits::none()) noexcept {
        const type old = std::exchange(value_, std::move(value));
        if (Traits::valid(old)) Traits::close(old);
    }

private:
    type value_ = Traits::none();
};

// A HANDLE (Windows) or a file descriptor (POSIX) kept as an integer, so that the portable headers
// (File, Child) need no system header. -1 holds nothing; close() is each system's own.
struct SystemHandleTraits {
    using type = intptr_t;
    static type none() noexcept { return -1; }
    static bool valid(type value) noexcept { return value != -1; }
    static void close(type value) noexcept;  // CloseHandle / close
};
using SystemHandle = UniqueHandle<SystemHandleTraits>;

// A started program: its process HANDLE (Windows, closed) or its process id (POSIX, nothing to
// close: the id is given back by waiting for it).
struct ProcessHandleTraits {
    using type = intptr_t;
    static type none() noexcept { return -1; }
    static bool valid(type value) noexcept { return value != -1; }
    static void close(type value) noexcept;
};
using ProcessHandle = UniqueHandle<ProcessHandleTraits>;

}  // namespace quovina::platform
