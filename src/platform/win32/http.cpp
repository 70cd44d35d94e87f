#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>

#include "platform/http.hpp"
#include "platform/win32/wide.hpp"

namespace quovina::platform {
namespace {

using win32::narrow;
using win32::wide;
using Clock = std::chrono::steady_clock;

// One WinHTTP handle (session, connection or request), closed with the scope.
class InternetHandle {
public:
    explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
    ~InternetHandle() {
        if (h_) WinHttpCloseHandle(h_);
    }
    InternetHandle(InternetHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    InternetHandle& operator=(InternetHandle&& other) noexcept {
        if (this != &other) {
            if (h_) WinHttpCloseHandle(h_);
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

// WinHTTP's own error texts live in winhttp.dll, not in the system's message table.
std::string winhttpMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length && buffer) message = narrow(std::wstring_view(buffer, length));
    if (buffer) LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty()) message = "erreur WinHTTP";
    return message + " (" + std::to_string(code) + ")";
}

}  // namespace

struct HttpResponse::Impl {
    std::string url;
    InternetHandle session;
    InternetHandle connection;
    InternetHandle request;
    Clock::time_point deadline;
    int status = 0;
    int64_t length = -1;
    uint64_t delivered = 0;
    bool ended = false;

    Error error(std::string_view what) const { return Error("GET " + url + " : " + std::string(what)); }
    Error lastError() const { return error(winhttpMessage(GetLastError())); }

    // WinHTTP has only per-operation time-outs: each blocking call gets what is left of the whole
    // request's limit, so that together they never exceed it.
    bool armTimeouts() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
        WinHttpSetTimeouts(request.get(), ms, ms, ms, ms);
        return true;
    }
};

HttpResponse::HttpResponse() = default;
HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

int HttpResponse::status() const noexcept { return impl_ ? impl_->status : 0; }
int64_t HttpResponse::contentLength() const noexcept { return impl_ ? impl_->length : -1; }

Result<size_t> HttpResponse::read(std::span<char> buffer) {
    Impl& impl = *impl_;
    if (buffer.empty() || impl.ended) return 0;
    if (!impl.armTimeouts()) return std::unexpected(impl.error("délai de la requête dépassé"));
    // Waits for some data (the receive time-out bounds the wait), then takes what is there: a
    // read never waits for a whole buffer, so a slow body is still read chunk by chunk and the
    // caller's cancellation test and the whole-request limit keep their rhythm.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(impl.request.get(), &available)) return std::unexpected(impl.lastError());
    DWORD n = 0;
    if (available > 0) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>({buffer.size(), available, size_t{1} << 30}));
        if (!WinHttpReadData(impl.request.get(), buffer.data(), want, &n)) return std::unexpected(impl.lastError());
    }
    if (n > 0) {
        impl.delivered += n;
        return static_cast<size_t>(n);
    }
    // Never an end before the declared length, whatever the connection did.
    if (impl.length >= 0 && impl.delivered < static_cast<uint64_t>(impl.length))
        return std::unexpected(impl.error("fin inattendue des données"));
    impl.ended = true;
    return 0;
}

Result<HttpResponse> httpGet(const HttpRequest& request) {
    auto impl = std::make_unique<HttpResponse::Impl>();
    impl->url = request.url;
    impl->deadline = Clock::now() + request.totalLimit;

    std::wstring url = wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return std::unexpected(impl->lastError());
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return std::unexpected(impl->error("URL invalide"));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    // The system's proxy settings (Windows 8.1 and later), else WinHTTP's own configuration.
    const std::wstring agent = wide(request.userAgent);
    impl->session = InternetHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!impl->session)
        impl->session = InternetHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!impl->session) return std::unexpected(impl->lastError());
    impl->connection = InternetHandle(WinHttpConnect(impl->session.get(), host.c_str(), parts.nPort, 0));
    if (!impl->connection) return std::unexpected(impl->lastError());
    // Certificate checks and redirects stay at WinHTTP's defaults: both on.
    impl->request = InternetHandle(WinHttpOpenRequest(
        impl->connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!impl->request) return std::unexpected(impl->lastError());

    if (!impl->armTimeouts()) return std::unexpected(impl->error("délai de la requête dépassé"));
    if (!WinHttpSendRequest(impl->request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return std::unexpected(impl->lastError());
    if (!impl->armTimeouts()) return std::unexpected(impl->error("délai de la requête dépassé"));
    if (!WinHttpReceiveResponse(impl->request.get(), nullptr)) return std::unexpected(impl->lastError());

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(impl->request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return std::unexpected(impl->lastError());
    impl->status = static_cast<int>(status);

    wchar_t lengthText[32] = {};
    size = sizeof lengthText;
    if (WinHttpQueryHeaders(impl->request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, lengthText,
                            &size, WINHTTP_NO_HEADER_INDEX)) {
        wchar_t* end = nullptr;
        const long long value = wcstoll(lengthText, &end, 10);
        if (end != lengthText && *end == L'\0' && value >= 0) impl->length = value;
    }
    return HttpResponse(std::move(impl));
}

}  // namespace quovina::platform
