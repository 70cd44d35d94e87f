#pragma once
// One HTTP(S) GET with its body read in chunks: WinHTTP on Windows, libcurl natively. TLS with
// certificate checks, redirects followed, a User-Agent header and one time limit that covers the
// whole request (connecting, redirects, headers and body).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/error.hpp"

namespace quovina::platform {

struct HttpRequest {
    std::string url;
    std::string userAgent;
    std::chrono::milliseconds totalLimit{std::chrono::minutes(20)};
    // Asked several times a second while a call waits on the network (connecting, waiting for the
    // headers or for more of the body): true gives the request up at once and the waiting call
    // fails, so that a server that stalls never holds up the caller's cancel.
    std::function<bool()> abandon;
};

// A response whose status line and headers have arrived; the body is read with read().
class HttpResponse {
public:
    HttpResponse();
    ~HttpResponse();  // abandons the transfer when the body was not read to the end
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    int status() const noexcept;
    // The declared Content-Length, or -1 when the response has none.
    int64_t contentLength() const noexcept;

    // Up to buffer.size() bytes of the body; 0 once the body has ended. A body that ends before
    // its declared length, a reset connection, the time limit or the request's abandon is an
    // error, never an end.
    Result<size_t> read(std::span<char> buffer);

    struct Impl;

private:
    explicit HttpResponse(std::unique_ptr<Impl> impl);
    friend Result<HttpResponse> httpGet(const HttpRequest& request);
    std::unique_ptr<Impl> impl_;
};

// Sends the request and waits for the final response's headers (after redirects). An
// unparsable URL, a resolution, connection or TLS failure, the time limit or the request's
// abandon is an error.
Result<HttpResponse> httpGet(const HttpRequest& request);

}  // namespace quovina::platform
