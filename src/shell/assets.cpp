/*
 * Chooses an embedded file for a request path and a MIME type for a file name, both from text
 * alone. Existence is asked only through the caller's `exists`, and no state is kept between
 * calls. A request path must pass the ".." check before it is looked up under its own name; a
 * request without a match ends at "/index.html".
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kelvo {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kMimeTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain; charset=utf-8"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  // `tolower` is undefined for negative values, which bytes above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Compares whole segments: "/a/../b" counts as climbing out although it stays below the root,
// "/a..b" does not.
bool climbs_out(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext = lower(path.substr(dot));
  for (const auto& [known, mime] : kMimeTypes) {
    if (ext == known) return mime;
  }
  return "application/octet-stream";
}

std::optional<std::string> resolve_asset(std::string_view request_path,
                                         const std::function<bool(const std::string&)>& exists) {
  std::string path(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (!climbs_out(path) && path != "/") {
    if (path.back() != '/' && exists(path)) return path;
    // "/about" and "/about/" both try "/about.html"; a path ending in a slash is not looked up as
    // it stands.
    std::string html = (path.back() == '/' ? path.substr(0, path.size() - 1) : path) + ".html";
    if (exists(html)) return html;
  }
  if (exists("/index.html")) return std::string("/index.html");
  return std::nullopt;
}

}  // namespace kelvo
