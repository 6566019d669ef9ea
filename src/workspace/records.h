// The records of <folder>/.kelvo/state.json: sources, their versions and the
// workspace's settings, with their JSON form.
//
// Shared rules: records are written with every key in declared order (absent
// optionals as null); readers ignore unknown keys, accept missing optional
// keys and reject missing required ones, duplicate keys and wrong types with
// a JSON error naming the problem.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "json/codec.h"

namespace kelvo {

enum class SourceType { AiUpscaled, NativePixelArt, Unknown };
template <>
struct EnumNames<SourceType> {
  static constexpr std::pair<const char*, SourceType> values[] = {
      {"ai_upscaled", SourceType::AiUpscaled},
      {"native_pixel_art", SourceType::NativePixelArt},
      {"unknown", SourceType::Unknown}};
};

enum class VersionType { Original, Downscaled, PostProcessed };
template <>
struct EnumNames<VersionType> {
  static constexpr std::pair<const char*, VersionType> values[] = {
      {"original", VersionType::Original},
      {"downscaled", VersionType::Downscaled},
      {"post_processed", VersionType::PostProcessed}};
};

struct PostProcessSettings {
  bool alpha_enabled = false;
  std::optional<uint8_t> alpha_low_cutoff;
  std::optional<uint8_t> alpha_high_min;
  bool merge_enabled = false;
  std::optional<float> merge_threshold;
  bool outline_enabled = false;
  std::optional<std::array<uint8_t, 4>> outline_color;
  std::optional<uint32_t> outline_thickness;
};
KELVO_RECORD(PostProcessSettings, field("alpha_enabled", &PostProcessSettings::alpha_enabled),
             field("alpha_low_cutoff", &PostProcessSettings::alpha_low_cutoff),
             field("alpha_high_min", &PostProcessSettings::alpha_high_min),
             field("merge_enabled", &PostProcessSettings::merge_enabled),
             field("merge_threshold", &PostProcessSettings::merge_threshold),
             field("outline_enabled", &PostProcessSettings::outline_enabled),
             field("outline_color", &PostProcessSettings::outline_color),
             field("outline_thickness", &PostProcessSettings::outline_thickness));

struct DownscaleSettings {
  uint32_t detected_scale = 0;
  bool auto_trim = false;
  std::optional<uint32_t> pad_canvas;
};
KELVO_RECORD(DownscaleSettings, field("detected_scale", &DownscaleSettings::detected_scale),
             field("auto_trim", &DownscaleSettings::auto_trim),
             field("pad_canvas", &DownscaleSettings::pad_canvas));

struct ImageVersion {
  std::string id;
  VersionType version_type = VersionType::Original;
  std::optional<std::string> cache_path;
  std::optional<std::string> parent;
  std::optional<PostProcessSettings> post_process_settings;
  std::optional<DownscaleSettings> downscale_settings;
  std::string created;
};
KELVO_RECORD(ImageVersion, field("id", &ImageVersion::id), field("version_type", &ImageVersion::version_type),
             field("cache_path", &ImageVersion::cache_path), field("parent", &ImageVersion::parent),
             field("post_process_settings", &ImageVersion::post_process_settings),
             field("downscale_settings", &ImageVersion::downscale_settings),
             field("created", &ImageVersion::created));

struct SourceState {
  std::string hash;
  SourceType detected_type = SourceType::Unknown;
  std::optional<uint32_t> detected_scale;
  std::vector<ImageVersion> versions;
  std::string current_version;

  // A new entry: the original version "v1", created now.
  static SourceState make(const std::string& hash);
};
KELVO_RECORD(SourceState, field("hash", &SourceState::hash),
             field("detected_type", &SourceState::detected_type),
             field("detected_scale", &SourceState::detected_scale), field("versions", &SourceState::versions),
             field("current_version", &SourceState::current_version));

struct GlobalSettings {
  float merge_threshold = 3.0f;
  std::array<uint8_t, 4> outline_color{17, 6, 2, 255};
  uint32_t outline_thickness = 1;
};
KELVO_RECORD(GlobalSettings, field("merge_threshold", &GlobalSettings::merge_threshold),
             field("outline_color", &GlobalSettings::outline_color),
             field("outline_thickness", &GlobalSettings::outline_thickness));

// "same", or {"suffix": text}.
struct ExportNaming {
  std::optional<std::string> suffix;  // absent: "same"
  bool operator==(const ExportNaming&) const = default;
};
template <>
struct JsonCodec<ExportNaming> {
  static ExportNaming read(const Json& j);
  static Json write(const ExportNaming& n);
};

struct ExportSettings {
  std::optional<std::string> destination;
  ExportNaming naming;
};
template <>
struct JsonCodec<ExportSettings> {
  static ExportSettings read(const Json& j);
  static Json write(const ExportSettings& s);
};

struct WorkspaceState {
  uint32_t version = 1;
  std::string workspace;
  std::map<std::string, SourceState> sources;  // written in sorted key order
  GlobalSettings globalSettings;
  ExportSettings exportSettings;
};
KELVO_RECORD(WorkspaceState, field("version", &WorkspaceState::version),
             field("workspace", &WorkspaceState::workspace), field("sources", &WorkspaceState::sources),
             field("globalSettings", &WorkspaceState::globalSettings),
             field("exportSettings", &WorkspaceState::exportSettings));

// Reads the text of a state file (valid UTF-8, else an Io error; then a
// WorkspaceState, else a Json error).
Result<WorkspaceState> parse_workspace_state(std::string_view text);

// The state of a workspace that has none on disk yet.
WorkspaceState default_workspace_state(const std::string& path);

}  // namespace kelvo
