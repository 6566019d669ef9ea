// The updater's GET: libsoup on a main context of the calling thread's own,
// redirects followed by hand so that every hop passes the https check, and a
// watch that ends the transfer when it runs past its deadline or stalls.
#include "shell/update_http.h"

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvo::updater {

namespace {

constexpr int kMaxRedirects = 5;
constexpr size_t kReadChunk = size_t{1} << 16;

using Clock = std::chrono::steady_clock;

KelvoError update_error(std::string message) { return KelvoError::processing(std::move(message)); }

bool is_loopback_host(const char* host) {
  if (g_ascii_strcasecmp(host, "localhost") == 0) return true;
  // Only literal addresses: "127.0.0.1.example.org" is somebody else's host.
  g_autoptr(GInetAddress) address = g_inet_address_new_from_string(host);
  return address && g_inet_address_get_is_loopback(address);
}

std::string describe(std::chrono::milliseconds span) {
  auto count = span.count();
  auto plural = [](long long n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (count % 60000 == 0) return plural(count / 60000, "minute");
  if (count % 1000 == 0) return plural(count / 1000, "second");
  return plural(count, "millisecond");
}

// Cancels a transfer from a thread of its own: a blocking read cannot look at
// the clock itself, and libsoup's timeout restarts with every byte, so a
// server sending one byte a minute would never be stopped by it.
class TransferWatch {
 public:
  explicit TransferWatch(const TransferLimits& limits)
      : cancellable_(g_cancellable_new()),
        deadline_(limits.deadline),
        stall_(limits.stall),
        deadline_at_(Clock::now() + limits.deadline),
        last_progress_(Clock::now()) {
    thread_ = std::thread([this] { watch(); });
  }
  ~TransferWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  void progressed() {
    std::lock_guard lock(mutex_);
    last_progress_ = Clock::now();
  }

  // Why the watch ended the transfer; empty when it did not.
  std::string reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      auto now = Clock::now();
      if (now >= deadline_at_) {
        reason_ = "The download took longer than " + describe(deadline_) + " and was stopped";
        break;
      }
      if (now >= last_progress_ + stall_) {
        reason_ = "The update server sent nothing for " + describe(stall_) + " and the download was stopped";
        break;
      }
      wake_.wait_until(lock, std::min(deadline_at_, last_progress_ + stall_));
    }
    if (reason_.empty()) return;
    lock.unlock();
    g_cancellable_cancel(cancellable_);
  }

  GCancellable* cancellable_;
  const std::chrono::milliseconds deadline_;
  const std::chrono::milliseconds stall_;
  const Clock::time_point deadline_at_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Clock::time_point last_progress_;
  bool done_ = false;
  std::string reason_;
  std::thread thread_;
};

// A failed call's reason: the watch's when it ended the transfer.
KelvoError transfer_error(const TransferWatch& watch, const std::string& what, const GError* error) {
  std::string reason = watch.reason();
  if (!reason.empty()) return update_error(reason);
  return update_error(what + ": " + (error ? error->message : "unknown error"));
}

// The body's announced length, when the server gave one.
std::optional<goffset> announced_length(SoupMessage* message) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
  return soup_message_headers_get_content_length(headers);
}

}  // namespace

Status check_url(std::string_view url, bool allow_loopback_http) {
  g_autoptr(GUri) uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return update_error("Not a valid update address: " + std::string(url));
  std::string scheme = g_uri_get_scheme(uri);
  if (scheme == "https") return ok_status();
  if (scheme == "http" && allow_loopback_http && is_loopback_host(g_uri_get_host(uri))) return ok_status();
  return update_error("Updates are only fetched over https: " + std::string(url));
}

Result<std::vector<uint8_t>> http_get(const std::string& url, bool allow_loopback_http,
                                      const TransferLimits& limits) {
  KELVO_CHECK(check_url(url, allow_loopback_http));
  // The session belongs to this thread's own context, so the blocking calls
  // never touch the GTK main loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct PopContext {
    GMainContext* c;
    ~PopContext() {
      g_main_context_pop_thread_default(c);
      g_main_context_unref(c);
    }
  } pop{context};

  // The watch keeps time; libsoup's own timeouts stay off so that one clock
  // decides and its reason is the one reported.
  g_autoptr(SoupSession) session = soup_session_new_with_options("user-agent", "Kelvo-updater", "timeout", 0u,
                                                                 "idle-timeout", 0u, nullptr);
  TransferWatch watch(limits);
  // Redirects are followed here, not by libsoup, so that no request ever
  // goes to an address check_url refuses.
  std::string current = url;
  g_autoptr(SoupMessage) message = nullptr;
  g_autoptr(GInputStream) stream = nullptr;
  for (int hop = 0;; ++hop) {
    g_clear_object(&message);
    message = soup_message_new("GET", current.c_str());
    if (!message) return update_error("Not a valid update address: " + current);
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    g_autoptr(GError) error = nullptr;
    stream = soup_session_send(session, message, watch.cancellable(), &error);
    if (!stream) return transfer_error(watch, "Could not reach the update server", error);
    watch.progressed();
    guint status = soup_message_get_status(message);
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
      const char* location =
          soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
      if (!location || hop >= kMaxRedirects) return update_error("Too many or broken redirects from " + url);
      g_autoptr(GUri) next =
          g_uri_parse_relative(soup_message_get_uri(message), location, G_URI_FLAGS_NONE, nullptr);
      if (!next) return update_error("Broken redirect from " + current);
      g_autofree char* next_text = g_uri_to_string(next);
      current = next_text;
      KELVO_CHECK(check_url(current, allow_loopback_http));
      g_input_stream_close(stream, nullptr, nullptr);
      g_clear_object(&stream);
      continue;
    }
    if (status < 200 || status > 299) {
      const char* reason = soup_message_get_reason_phrase(message);
      return update_error("The update server answered " + std::to_string(status) + " " +
                          (reason ? reason : "") + " for " + current);
    }
    break;
  }

  const auto announced = announced_length(message);
  const std::string too_large =
      "The update server sent more than " + std::to_string(limits.max_bytes) + " bytes for " + url;
  if (announced && static_cast<uint64_t>(*announced) > limits.max_bytes) return update_error(too_large);
  std::vector<uint8_t> body;
  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    g_autoptr(GError) error = nullptr;
    gssize n = g_input_stream_read(stream, chunk.data(), chunk.size(), watch.cancellable(), &error);
    if (n < 0) return transfer_error(watch, "The download was interrupted", error);
    if (n == 0) break;
    watch.progressed();
    if (body.size() + static_cast<size_t>(n) > limits.max_bytes) return update_error(too_large);
    body.insert(body.end(), chunk.begin(), chunk.begin() + n);
  }
  // libsoup ends the body quietly when the connection closes early.
  if (announced && body.size() < static_cast<uint64_t>(*announced)) {
    return update_error("The download was interrupted: " + std::to_string(body.size()) + " of " +
                        std::to_string(*announced) + " bytes arrived");
  }
  return body;
}

}  // namespace kelvo::updater
