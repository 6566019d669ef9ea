// Which embedded file answers a page request, and with which MIME type.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The MIME type for a file name, from a fixed table of extensions (module
// scripts are rejected unless served as JavaScript, so nothing is sniffed).
// Unknown extensions are "application/octet-stream".
std::string_view mime_type_for(std::string_view path);

// The embedded file that answers a request path ("/", "/app.js", "/about"):
// the path itself, else the path + ".html", else "/index.html". Paths that
// climb out with ".." fall back to "/index.html". `exists` tells whether an
// embedded file of that name exists. nullopt only when even "/index.html" is
// missing.
std::optional<std::string> resolve_asset(std::string_view request_path,
                                         const std::function<bool(const std::string&)>& exists);

}  // namespace kelvo
