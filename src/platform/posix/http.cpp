#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/http.hpp"

namespace quovina::platform {
namespace {

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// One transfer driven through the multi interface, so that the body is pulled chunk by chunk by
// read() instead of pushed by libcurl: the caller keeps its cancellation test between chunks.
struct HttpResponse::Impl {
    std::string url;
    std::function<bool()> abandon;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    int status = 0;
    int64_t length = -1;
    bool headersDone = false;
    bool done = false;
    bool paused = false;
    CURLcode result = CURLE_OK;
    uint64_t delivered = 0;
    // Bytes libcurl handed over beyond what the current read() asked for.
    std::string pending;
    size_t pendingAt = 0;
    std::span<char> target;
    size_t targetFilled = 0;

    ~Impl() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }

    // Copies into the caller's buffer. When the buffer cannot take the whole piece, the transfer
    // is paused and libcurl keeps the piece until the next read: nothing piles up here, however
    // fast the network and however slow the disk.
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        const size_t length = size * count;
        impl.headersDone = true;
        const size_t room = impl.target.size() - impl.targetFilled;
        if (length <= room) {
            if (length > 0) std::memcpy(impl.target.data() + impl.targetFilled, data, length);
            impl.targetFilled += length;
            return length;
        }
        if (impl.targetFilled > 0 || impl.target.empty()) {
            impl.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // A piece larger than the whole buffer (a caller's small buffer): the rest waits here.
        std::memcpy(impl.target.data(), data, room);
        impl.targetFilled = room;
        impl.pending.append(data + room, length - room);
        return length;
    }

    // The end of a header block: the final response's headers are in unless this one is an
    // interim (1xx) or a redirect that libcurl is about to follow.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        const size_t length = size * count;
        if ((length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n')) {
            long code = 0;
            curl_easy_getinfo(impl.easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200 && (code < 300 || code >= 400)) impl.headersDone = true;
        }
        return length;
    }

    Error error(std::string_view what) const {
        std::string text = "GET " + url + " : ";
        text += errorText[0] ? std::string(errorText) : std::string(what);
        return Error(std::move(text));
    }

    // Drives the transfer until `ready` holds or the transfer has ended.
    template <class Ready>
    Result<void> pumpUntil(Ready ready) {
        while (!done && !ready()) {
            int running = 0;
            const CURLMcode code = curl_multi_perform(multi, &running);
            if (code != CURLM_OK) return std::unexpected(error(curl_multi_strerror(code)));
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    done = true;
                    result = message->data.result;
                }
            }
            if (done || ready()) break;
            // Wakes up at any activity of the transfer, and at least every 200 ms for the abandon
            // test, so that a stalled server does not hold up the caller.
            curl_multi_poll(multi, nullptr, 0, 200, nullptr);
            if (abandon && abandon()) return std::unexpected(Error("GET " + url + " : requête abandonnée"));
        }
        return {};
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
    if (buffer.empty()) return 0;
    if (impl.pendingAt < impl.pending.size()) {
        const size_t n = std::min(buffer.size(), impl.pending.size() - impl.pendingAt);
        std::memcpy(buffer.data(), impl.pending.data() + impl.pendingAt, n);
        impl.pendingAt += n;
        if (impl.pendingAt == impl.pending.size()) impl.pending.clear(), impl.pendingAt = 0;
        impl.delivered += n;
        return n;
    }
    impl.target = buffer;
    impl.targetFilled = 0;
    if (impl.paused) {
        // Unpausing hands over the kept piece at once, into the buffer just set.
        impl.paused = false;
        if (const CURLcode code = curl_easy_pause(impl.easy, CURLPAUSE_CONT); code != CURLE_OK) {
            impl.target = {};
            return std::unexpected(impl.error(curl_easy_strerror(code)));
        }
    }
    auto pumped = impl.pumpUntil([&] { return impl.targetFilled > 0; });
    const size_t n = impl.targetFilled;
    impl.target = {};
    impl.targetFilled = 0;
    if (!pumped) return std::unexpected(pumped.error());
    if (n > 0) {
        impl.delivered += n;
        return n;
    }
    if (impl.result != CURLE_OK) return std::unexpected(impl.error(curl_easy_strerror(impl.result)));
    // Never an end before the declared length, whatever the transport said.
    if (impl.length >= 0 && impl.delivered < static_cast<uint64_t>(impl.length))
        return std::unexpected(impl.error("fin inattendue des données"));
    return 0;
}

Result<HttpResponse> httpGet(const HttpRequest& request) {
    initialiseCurl();
    auto impl = std::make_unique<HttpResponse::Impl>();
    impl->url = request.url;
    impl->abandon = request.abandon;

    // A URL that cannot be parsed is refused before anything is sent.
    CURLU* parsed = curl_url();
    const CURLUcode parseCode = curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0);
    curl_url_cleanup(parsed);
    if (parseCode != CURLUE_OK)
        return fail("GET " + request.url + " : URL invalide (" + curl_url_strerror(parseCode) + ")");

    impl->multi = curl_multi_init();
    impl->easy = curl_easy_init();
    if (!impl->multi || !impl->easy) return fail("GET " + request.url + " : initialisation de libcurl impossible");
    CURL* easy = impl->easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // The one limit covers everything: connection, redirects, headers and the whole body.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalLimit.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl->errorText);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl.get());
    // Tests trust their local certificate authority through this; the Windows build trusts the
    // system store only.
    if (const char* ca = std::getenv("QUOVINA_TEST_CA_FILE"); ca && *ca) curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    curl_multi_add_handle(impl->multi, easy);

    if (auto pumped = impl->pumpUntil([&] { return impl->headersDone; }); !pumped)
        return std::unexpected(pumped.error());
    if (impl->done && impl->result != CURLE_OK && !impl->headersDone)
        return std::unexpected(impl->error(curl_easy_strerror(impl->result)));
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    impl->status = static_cast<int>(code);
    impl->length = length;
    return HttpResponse(std::move(impl));
}

}  // namespace quovina::platform
