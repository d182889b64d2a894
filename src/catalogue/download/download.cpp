#include "catalogue/download/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "catalogue/decode.h"
#include "catalogue/m3u/m3u.h"
#include "catalogue/name_width.h"

namespace kestro {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;

struct MultiCleanup {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;

// Keeps the easy handle attached to the multi handle for the scope, and detaches it before either
// is cleaned up.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~Attachment() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  bool attached() const { return attached_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

void init_curl_once() {
  static std::once_flag flag;
  std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
  std::size_t header_bytes = 0;
  std::size_t max_header_bytes = 0;
  bool headers_too_large = false;
  bool reserved = false;
  Clock::time_point last_activity = Clock::now();
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  transfer->last_activity = Clock::now();
  if (n > transfer->max_body - transfer->body.size()) {
    transfer->too_large = true;
    return 0;  // anything but n aborts the transfer
  }
  if (!transfer->reserved) {
    transfer->reserved = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length > 0) {
      transfer->body.reserve(std::min(static_cast<std::size_t>(length), transfer->max_body));
    }
  }
  transfer->body.append(data, n);
  return n;
}

// libcurl keeps every header line of every hop, and the trailers after a chunked body, for as
// long as the transfer lasts: they count against their own cap, each line with its bookkeeping.
constexpr std::size_t HEADER_LINE_OVERHEAD = 64;

std::size_t on_header(char* /*data*/, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  transfer->last_activity = Clock::now();
  transfer->header_bytes += n + HEADER_LINE_OVERHEAD;
  if (transfer->header_bytes > transfer->max_header_bytes) {
    transfer->headers_too_large = true;
    return 0;  // anything but n aborts the transfer
  }
  return n;
}

// Called once a connection is ready, before the request is sent (every hop of a redirect chain):
// the wait for data starts here; the connect time-out covered what came before.
int on_connected(void* user, char* /*conn_primary_ip*/, char* /*conn_local_ip*/,
                 int /*conn_primary_port*/, int /*conn_local_port*/) {
  static_cast<Transfer*>(user)->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

DownloadResult fail(std::string error) {
  DownloadResult result;
  result.error = std::move(error);
  return result;
}

DownloadResult run(const std::string& url, const DownloadOptions& options) {
  init_curl_once();
  EasyPtr easy(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy || !multi) return fail("cannot create an HTTP client");

  const long timeout_ms = std::max(1L, options.idle_timeout_ms);
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.max_body = options.max_body;
  transfer.max_header_bytes = options.max_header_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);

  Attachment attachment(multi.get(), h);
  if (!attachment.attached()) return fail("cannot start the HTTP transfer");

  // Our own loop rather than curl_easy_perform: that one wakes only once a second, so an idle
  // time-out checked from a progress callback would fire up to a second late.
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  bool timed_out = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return fail("HTTP client failure");
    if (running == 0) break;
    if (options.cancelled && options.cancelled()) return fail("cancelled");
    const auto idle = Clock::now() - transfer.last_activity;
    if (idle >= timeout) {
      timed_out = true;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - idle).count();
    // libcurl shortens the wait itself when one of its own timers is due sooner. A socket that
    // became readable received at least a byte: activity, even when that byte is only part of a
    // status line, a header, a chunk's framing or a gzip header, which no callback reports.
    int ready = 0;
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)),
                        &ready) != CURLM_OK) {
      return fail("HTTP client failure");
    }
    if (ready > 0) transfer.last_activity = Clock::now();
  }
  if (timed_out) {
    return fail("no data received for " + std::to_string(timeout_ms) + " ms");
  }

  CURLcode code = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) code = message->data.result;
  }
  if (transfer.too_large) {
    return fail("body larger than " + std::to_string(options.max_body) + " bytes");
  }
  if (transfer.headers_too_large) {
    return fail("headers and trailers larger than " + std::to_string(options.max_header_bytes) +
                " bytes");
  }
  if (code != CURLE_OK) {
    std::string error = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') error += std::string(": ") + error_buffer;
    return fail(std::move(error));
  }

  DownloadResult result;
  result.ok = true;
  char* content_type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    result.content_type = content_type;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  result.body = std::move(transfer.body);
  return result;
}

}  // namespace

DownloadResult http_get(const std::string& url, const DownloadOptions& options) {
  try {
    return run(url, options);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

bool decode_download(DownloadResult* download, const DownloadOptions& options) {
  std::optional<std::string> text =
      decode_owned_body_within(std::move(download->body), download->content_type, options.max_text);
  download->body.clear();
  if (!text) {
    download->error =
        "decoded text larger than " + std::to_string(options.max_text) + " bytes, or out of memory";
    return false;
  }
  download->body = std::move(*text);
  return true;
}

namespace {

// The body of a download decoded to text, or nothing when the download failed. The body becomes
// the text: UTF-8 is never copied.
std::optional<std::string> download_text(const std::string& url, const DownloadOptions& options) {
  DownloadResult download = http_get(url, options);
  if (!download.ok || (options.cancelled && options.cancelled())) return std::nullopt;
  if (!decode_download(&download, options)) return std::nullopt;
  return std::move(download.body);
}

}  // namespace

ChannelList load_channel_list(const std::string& url, const DownloadOptions& options) {
  try {
    std::optional<std::string> text = download_text(url, options);
    if (!text) return {};
    // The text becomes the list's buffer.
    ChannelList list = parse_channel_list(std::move(*text));
    lower_names(list);
    measure_names(list);
    return list;
  } catch (...) {
    return {};
  }
}

}  // namespace kestro
