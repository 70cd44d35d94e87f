#pragma once
// The fuzzing build uses clang 14, whose concepts support is too old for libstdc++'s
// std::expected (the header then declares nothing). This is the small part of std::expected that
// the ZIP reader and the platform file layer use, force-included in that build only.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#if !defined(__cpp_lib_expected)
namespace std {

template <class E>
class unexpected {
public:
    constexpr explicit unexpected(E error) : error_(std::move(error)) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T>
struct is_unexpected_shim : false_type {};
template <class E>
struct is_unexpected_shim<unexpected<E>> : true_type {};

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    expected() : v_(in_place_index<0>) {}
    template <class U = T,
              class = enable_if_t<!is_same_v<remove_cvref_t<U>, expected> &&
                                  !is_unexpected_shim<remove_cvref_t<U>>::value && is_constructible_v<T, U&&>>>
    expected(U&& value) : v_(in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
    template <class G>
    expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    template <class U>
    T value_or(U&& other) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(other));
    }
    template <class U>
    T value_or(U&& other) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(other));
    }

private:
    variant<T, E> v_;
};

template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    expected() = default;
    template <class G>
    expected(const unexpected<G>& u) : e_(u.error()) {}
    template <class G>
    expected(unexpected<G>&& u) : e_(std::move(u).error()) {}

    bool has_value() const noexcept { return !e_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void operator*() const noexcept {}
    E& error() & { return *e_; }
    const E& error() const& { return *e_; }

private:
    optional<E> e_;
};

}  // namespace std
#endif
