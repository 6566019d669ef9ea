// The two steps the page asks for: whether a newer release is offered, and
// that release downloaded and verified, ready to install.
#include "shell/updater.h"

namespace kelvo::updater {

namespace {

constexpr size_t kMaxDescriptionBytes = 1 << 20;
constexpr size_t kMaxReleaseBytes = size_t{512} << 20;

TransferLimits limits_for(size_t max_bytes, const Timeouts& timeouts) {
  return TransferLimits{max_bytes, timeouts.deadline, timeouts.stall};
}

}  // namespace

Result<std::optional<Release>> check_for_update(const Config& config) {
  KELVO_TRY(auto body, http_get(config.endpoint, config.allow_loopback_http,
                                limits_for(kMaxDescriptionBytes, config.timeouts)));
  KELVO_TRY(Release release,
            parse_release(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
  if (!is_newer(release.version, config.current_version)) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

Result<VerifiedUpdate> download_verified(const Release& release, const Config& config) {
  KELVO_TRY(auto bytes,
            http_get(release.url, config.allow_loopback_http, limits_for(kMaxReleaseBytes, config.timeouts)));
  if (bytes.empty()) return KelvoError::processing("The update server sent an empty release");
  return verify_update(std::move(bytes), release.signature, config.public_key);
}

}  // namespace kelvo::updater
