#pragma once
// Fetching a playlist over HTTP(S) with libcurl, and the whole load: fetch, decode, parse.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/channel_list.h"
#include "core/channel.h"

namespace kestro {

struct DownloadOptions {
  // Applies to establishing the connection and to every single wait for data; the whole download
  // has no limit, so a server that keeps trickling keeps the load alive.
  long idle_timeout_ms = 20000;
  // A body larger than this after decompression is a failure, so a broken or hostile server
  // cannot exhaust memory.
  std::size_t max_body = 256u << 20;
  // The same for the header lines of all hops and the trailers after a chunked body (each line
  // counted with 64 bytes of bookkeeping), which libcurl keeps until the transfer ends.
  std::size_t max_header_bytes = 1u << 20;
  // The decoded text may be larger than the body (an invalid byte becomes a 3-byte U+FFFD); past
  // this the load fails rather than holding several times the body in memory.
  std::size_t max_text = 512u << 20;
  std::string ca_file;  // extra CA bundle (tests); empty = the system store
  // Asked while the transfer runs (at least once a second) and before decoding: true ends the
  // load as a failure, so that a load nobody waits for any more frees its memory at once.
  std::function<bool()> cancelled;
};

struct DownloadResult {
  bool ok = false;
  std::string body;
  std::string content_type;  // raw Content-Type of the final response, empty when it had none
  long status = 0;           // HTTP status of the final response (for tools; never looked at)
  std::string error;         // why it failed, for tools; the player shows nothing
};

// GET with redirects (http and https only), verified certificates, no headers of our own and
// compressed bodies undone. The status is not looked at: an error page is a body like any other.
// Safe to call from several threads at once. Never throws.
DownloadResult http_get(const std::string& url, const DownloadOptions& options = {});

// The player's reading of a finished download: its body decoded to text in place (UTF-8 is never
// copied), the text at most options.max_text bytes. False, with the reason in `download->error`
// and the body gone, when the text would be longer (an invalid byte becomes a 3-byte U+FFFD) or
// memory runs out. Never throws.
bool decode_download(DownloadResult* download, const DownloadOptions& options = {});

// The player's load: http_get + decode_download + parse_channel_list + lower_names +
// measure_names, with the body's buffer kept as the list's text. An empty list on any failure.
// Never throws.
ChannelList load_channel_list(const std::string& url, const DownloadOptions& options = {});

}  // namespace kestro
