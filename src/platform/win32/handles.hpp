#pragma once
// The owners of Windows resources, one per kind of handle, all the one UniqueHandle (handle.hpp):
// kernel objects, WinHTTP handles, registry keys, directory searches, hash objects; and the COM owners, an
// interface pointer and the library's initialisation for a thread.

#include <windows.h>
// After windows.h.
#include <bcrypt.h>
#include <objbase.h>
#include <winhttp.h>

#include <utility>

#include "platform/handle.hpp"

namespace quovina::platform::win32 {

// A kernel object (file, pipe, process, thread, job). Its functions answer a failure with either
// of two values, nullptr (CreateJobObject, DuplicateHandle) or INVALID_HANDLE_VALUE (CreateFile):
// neither is held.
struct KernelTraits {
    using type = HANDLE;
    static type none() noexcept { return nullptr; }
    static bool valid(type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { CloseHandle(h); }
};
using Handle = UniqueHandle<KernelTraits>;

// A WinHTTP session, connection or request.
struct InternetTraits {
    using type = HINTERNET;
    static type none() noexcept { return nullptr; }
    static bool valid(type h) noexcept { return h != nullptr; }
    static void close(type h) noexcept { WinHttpCloseHandle(h); }
};
using InternetHandle = UniqueHandle<InternetTraits>;

// An open registry key.
struct KeyTraits {
    using type = HKEY;
    static type none() noexcept { return nullptr; }
    static bool valid(type h) noexcept { return h != nullptr; }
    static void close(type h) noexcept { RegCloseKey(h); }
};
using KeyHandle = UniqueHandle<KeyTraits>;

// A directory search (FindFirstFile), closed with FindClose, not CloseHandle.
struct FindTraits {
    using type = HANDLE;
    static type none() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { FindClose(h); }
};
using FindHandle = UniqueHandle<FindTraits>;

// A BCrypt hash object.
struct HashTraits {
    using type = BCRYPT_HASH_HANDLE;
    static type none() noexcept { return nullptr; }
    static bool valid(type h) noexcept { return h != nullptr; }
    static void close(type h) noexcept { BCryptDestroyHash(h); }
};
using HashHandle = UniqueHandle<HashTraits>;

// A kernel HANDLE handed to a portable owner (File, Child), which keeps it as an integer.
inline SystemHandle toSystem(Handle h) noexcept {
    return h ? SystemHandle(reinterpret_cast<intptr_t>(h.release())) : SystemHandle();
}
inline HANDLE asHandle(intptr_t h) noexcept { return reinterpret_cast<HANDLE>(h); }

// One COM interface pointer, released when dropped.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            if (p_) p_->Release();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For the functions that hand an interface back through a void**; what was held is released.
    void** out() {
        *this = ComPtr();
        return reinterpret_cast<void**>(&p_);
    }
    T** put() {
        *this = ComPtr();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// The COM library for the current thread while the object lives. A success, S_FALSE (already
// initialised here) included, is undone when dropped; RPC_E_CHANGED_MODE (the thread is already
// in another apartment, which serves as well) leaves nothing to undo but is usable.
class ComScope {
public:
    using Uninitialize = void(WINAPI*)();

    // A single-threaded apartment: the shell's objects and dialogs want one.
    ComScope()
        : ComScope(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), &CoUninitialize) {}
    // An initialisation already made (by a program that loads ole32.dll at run time) with its undo;
    // a null `uninitialize` undoes nothing.
    ComScope(HRESULT result, Uninitialize uninitialize) : result_(result), uninitialize_(uninitialize) {}
    ~ComScope() {
        if (SUCCEEDED(result_) && uninitialize_) uninitialize_();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
    Uninitialize uninitialize_;
};

}  // namespace quovina::platform::win32
