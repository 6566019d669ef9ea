/*
 * Converts the export settings to and from JSON by hand, builds fresh records and parses the text
 * of a state file. The export settings codec passes its naming part to the naming codec, and both
 * report bad input by throwing.
 */
#include "workspace/records.h"

#include "workspace/timestamps.h"

namespace kelvo {

ExportNaming JsonCodec<ExportNaming>::read(const Json& j) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "same") return ExportNaming{};
    throw DecodeError{"unknown variant `" + s + "`, expected `same` or `suffix`"};
  }
  if (j.is_object()) {
    // Checked before begin() is read, so an empty object is refused too. Extra keys are an error
    // here, not ignored, because the single key selects the variant.
    if (j.size() != 1) throw DecodeError{"invalid type: map, expected map with a single key"};
    auto it = j.begin();
    if (it.key() != "suffix")
      throw DecodeError{"unknown variant `" + it.key() + "`, expected `same` or `suffix`"};
    return ExportNaming{read_json<std::string>(it.value())};
  }
  throw_invalid_type(j, "enum ExportNaming");
}

Json JsonCodec<ExportNaming>::write(const ExportNaming& n) {
  // Tests presence, not content: an empty suffix is written as {"suffix": ""} and stays distinct
  // from "same".
  if (!n.suffix) return Json("same");
  Json o = Json::object();
  o["suffix"] = *n.suffix;
  return o;
}

ExportSettings JsonCodec<ExportSettings>::read(const Json& j) {
  if (!j.is_object()) throw_invalid_type(j, "struct ExportSettings");
  // Missing keys keep these defaults, so {} means no destination and the naming "same". A null
  // naming is still refused, being neither a string nor an object.
  ExportSettings s;
  if (auto it = j.find("destination"); it != j.end())
    s.destination = read_json<std::optional<std::string>>(*it);
  if (auto it = j.find("naming"); it != j.end()) s.naming = read_json<ExportNaming>(*it);
  return s;
}

Json JsonCodec<ExportSettings>::write(const ExportSettings& s) {
  Json o = Json::object();
  o["destination"] = write_json(s.destination);
  o["naming"] = write_json(s.naming);
  return o;
}

SourceState SourceState::make(const std::string& hash) {
  SourceState s;
  s.hash = hash;
  s.detected_type = SourceType::Unknown;
  ImageVersion original;
  original.id = "v1";
  original.version_type = VersionType::Original;
  original.created = rfc3339_now();
  s.versions.push_back(std::move(original));
  // Must match the id of a version in the list, here the original pushed above.
  s.current_version = "v1";
  return s;
}

WorkspaceState default_workspace_state(const std::string& path) {
  WorkspaceState s;
  // A path may hold bytes that are not UTF-8, which parse_workspace_state would refuse when the
  // saved state is read back.
  s.workspace = lossy_utf8(path);
  return s;
}

Result<WorkspaceState> parse_workspace_state(std::string_view text) {
  // Text that the lossy conversion leaves unchanged was valid already.
  if (lossy_utf8(text) != text) return KelvoError::io("stream did not contain valid UTF-8");
  std::string error;
  auto state = read_json_text<WorkspaceState>(text, &error);
  if (!state) return KelvoError::json(error);
  return std::move(*state);
}

}  // namespace kelvo
