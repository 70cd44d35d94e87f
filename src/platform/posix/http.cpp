#include "platform/http.hpp"

namespace quovina::platform {

struct HttpResponse::Impl {};

HttpResponse::HttpResponse() = default;
HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
int HttpResponse::status() const noexcept { return 0; }
int64_t HttpResponse::contentLength() const noexcept { return -1; }
Result<size_t> HttpResponse::read(std::span<char>) { return fail("HTTP : pas encore disponible"); }
Result<HttpResponse> httpGet(const HttpRequest&) { return fail("HTTP : pas encore disponible"); }

}  // namespace quovina::platform
