// Palette files as text: GIMP .gpl, one-colour-per-line .hex, JASC .pal and
// Paint.NET .txt read; .gpl and .hex written. These files come from anywhere,
// so the text's size and the colour count are bounded and every refusal names
// the line at fault.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "palette/palette.h"

namespace kelvo {

namespace {

// Turns palette text into a list of colours and such a list back into text. parse_palette_text
// checks the text as a whole, has split_lines cut it up and passes the lines to the parser for the
// format, which reads colours through decimal_rgb or hex_rgb. Failures travel back as error values
// built by bad. The lines are views into the caller's text, so that text must stay alive during
// the parse, while the returned colours are copies. No state is kept between calls.
KelvoError bad(const std::string& message) { return KelvoError::invalid_parameter(message); }

// The casts matter: std::isspace is undefined for negative values, which bytes from 0x80 up become
// where char is signed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Lines split at \n, \r\n or \r, a leading byte-order mark dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Left in place, the mark would stick to the first line and break the exact header comparisons.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A final newline adds no empty line, and empty text gives no lines at all, so parsers must test
  // for that before they read lines[0].
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string quoted(std::string_view line) {
  constexpr size_t kShown = 40;
  std::string s(line.substr(0, kShown));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  return "\"" + s + (line.size() > kShown ? "...\"" : "\"");
}

std::string at_line(size_t index) { return "line " + std::to_string(index + 1) + ": "; }

// Needs at least two characters in s, since it reads that many without checking; the callers test
// the length first. Parsing stops at the first non-hex character, so "1g" ends early and is
// refused by the end check.
std::optional<uint8_t> hex_pair(std::string_view s) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + 2, value, 16);
  if (ec != std::errc() || end != s.data() + 2) return std::nullopt;
  return static_cast<uint8_t>(value);
}

// "rrggbb" (digits only, 6 of them).
std::optional<Rgb> hex_rgb(std::string_view s) {
  if (s.size() != 6) return std::nullopt;
  Rgb c{};
  for (size_t i = 0; i < 3; ++i) {
    auto v = hex_pair(s.substr(2 * i, 2));
    if (!v) return std::nullopt;
    c[i] = *v;
  }
  return c;
}

// Whitespace-separated decimal numbers 0-255 at the start of a line: the
// first `count` are the colour; the rest of the line (a name) is ignored.
std::optional<Rgb> decimal_rgb(std::string_view line, bool allow_more_numbers) {
  Rgb c{};
  for (size_t i = 0; i < 3; ++i) {
    line = trim(line);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    // Too many digits for unsigned set ec, while 256 parses and is caught by the range test. A
    // minus sign or an empty rest also fails in from_chars.
    if (ec != std::errc() || value > 255) return std::nullopt;
    c[i] = static_cast<uint8_t>(value);
    line.remove_prefix(static_cast<size_t>(end - line.data()));
    // A number must end at whitespace or the end of the line, so "12,34,56" is refused at the
    // first comma instead of being half read.
    if (!line.empty() && !std::isspace(static_cast<unsigned char>(line.front()))) return std::nullopt;
  }
  // With the flag false, "255 0 0 128" passes and its alpha is checked but dropped, while "255 0 0
  // red" is refused.
  if (!allow_more_numbers && !trim(line).empty()) {
    // JASC lines may carry a fourth (alpha) number, nothing else.
    unsigned alpha = 0;
    const std::string_view rest = trim(line);
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), alpha);
    if (ec != std::errc() || end != rest.data() + rest.size() || alpha > 255) return std::nullopt;
  }
  return c;
}

Status check_count(size_t count) {
  if (count == 0) return bad("the palette holds no colours");
  if (count > kMaxPaletteColors)
    return bad("the palette holds more than " + std::to_string(kMaxPaletteColors) + " colours");
  return ok_status();
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

Result<std::vector<Rgb>> parse_gpl(const std::vector<std::string_view>& lines) {
  if (lines.empty() || trim(lines[0]) != "GIMP Palette")
    return bad("not a GIMP palette: the first line must be \"GIMP Palette\"");
  std::vector<Rgb> out;
  // i counts skipped lines too, so at_line reports the position in the file.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = trim(lines[i]);
    if (line.empty() || line.front() == '#') continue;
    if (starts_with_nocase(line, "Name:") || starts_with_nocase(line, "Columns:")) continue;
    auto c = decimal_rgb(line, true);
    if (!c) return bad(at_line(i) + quoted(line) + " is not a colour (three numbers 0-255, then a name)");
    // Asking check_count about one colour more reuses its message. The test comes before the push,
    // so 256 colours pass and the 257th stops the parse.
    if (out.size() == kMaxPaletteColors) return check_count(out.size() + 1).error();
    out.push_back(*c);
  }
  if (auto counted = check_count(out.size()); !counted.ok()) return counted.error();
  return out;
}

Result<std::vector<Rgb>> parse_hex(const std::vector<std::string_view>& lines) {
  std::vector<Rgb> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (line.empty() || line.front() == ';') continue;
    // One leading '#' is optional here and does not start a comment as it does in a .gpl file.
    if (line.front() == '#') line.remove_prefix(1);
    auto c = hex_rgb(line);
    if (!c) return bad(at_line(i) + quoted(trim(lines[i])) + " is not a colour like ff0044");
    if (out.size() == kMaxPaletteColors) return check_count(out.size() + 1).error();
    out.push_back(*c);
  }
  if (auto counted = check_count(out.size()); !counted.ok()) return counted.error();
  return out;
}

Result<std::vector<Rgb>> parse_jasc(const std::vector<std::string_view>& lines) {
  if (!lines.empty() && lines[0].substr(0, 4) == "RIFF")
    return bad("a binary RIFF palette, not a JASC-PAL text palette");
  if (lines.empty() || trim(lines[0]) != "JASC-PAL")
    return bad("not a JASC palette: the first line must be \"JASC-PAL\"");
  if (lines.size() < 2 || trim(lines[1]) != "0100")
    return bad("line 2: the JASC palette version must be 0100");
  if (lines.size() < 3) return bad("line 3: the colour count is missing");
  const std::string_view count_text = trim(lines[2]);
  size_t declared = 0;
  auto [end, ec] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), declared);
  if (ec != std::errc() || end != count_text.data() + count_text.size())
    return bad("line 3: " + quoted(count_text) + " is not a colour count");
  // The declared count is checked before any colour is read, which also bounds how far out can
  // grow.
  if (auto counted = check_count(declared); !counted.ok()) return counted.error();
  std::vector<Rgb> out;
  for (size_t i = 3; i < lines.size(); ++i) {
    const std::string_view line = trim(lines[i]);
    if (line.empty()) continue;
    auto c = decimal_rgb(line, false);
    if (!c) return bad(at_line(i) + quoted(line) + " is not a colour (three numbers 0-255)");
    // A surplus colour is caught on its own line; too few can only be known after the loop.
    if (out.size() == declared)
      return bad(at_line(i) + "more colours than the " + std::to_string(declared) + " the palette declares");
    out.push_back(*c);
  }
  if (out.size() != declared)
    return bad("the palette declares " + std::to_string(declared) + " colours but holds " +
               std::to_string(out.size()));
  return out;
}

// Paint.NET: ';' comments, then one AARRGGBB (or RRGGBB) per line; the alpha is dropped.
Result<std::vector<Rgb>> parse_paint_net(const std::vector<std::string_view>& lines) {
  std::vector<Rgb> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trim(lines[i]);
    if (line.empty() || line.front() == ';') continue;
    std::optional<Rgb> c;
    // The first pair must be valid hex although its value is dropped: "80FF0044" gives FF, 00, 44.
    // Any length other than 6 or 8 leaves c empty and is refused below.
    if (line.size() == 8 && hex_pair(line.substr(0, 2))) c = hex_rgb(line.substr(2));
    if (line.size() == 6) c = hex_rgb(line);
    if (!c) return bad(at_line(i) + quoted(line) + " is not a colour like FFFF0044 (AARRGGBB)");
    if (out.size() == kMaxPaletteColors) return check_count(out.size() + 1).error();
    out.push_back(*c);
  }
  if (auto counted = check_count(out.size()); !counted.ok()) return counted.error();
  return out;
}

}  // namespace

std::optional<PaletteFormat> palette_format_for_name(std::string_view name) {
  // Only the part after the last dot counts, so "a.b.GPL" is Gpl.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "gpl") return PaletteFormat::Gpl;
  if (ext == "hex") return PaletteFormat::Hex;
  if (ext == "pal") return PaletteFormat::JascPal;
  if (ext == "txt") return PaletteFormat::PaintNet;
  return std::nullopt;
}

Result<std::vector<Rgb>> parse_palette_text(std::string_view text, PaletteFormat format) {
  if (text.size() > kMaxPaletteTextBytes)
    return bad("the palette file is larger than " + std::to_string(kMaxPaletteTextBytes >> 10) + " KiB");
  // NUL bytes are let through for JascPal so that parse_jasc can recognise a binary RIFF palette
  // and give its more exact message.
  if (text.find('\0') != std::string_view::npos && format != PaletteFormat::JascPal)
    return bad("the palette file is not text");
  const std::vector<std::string_view> lines = split_lines(text);
  switch (format) {
    case PaletteFormat::Gpl: return parse_gpl(lines);
    case PaletteFormat::Hex: return parse_hex(lines);
    case PaletteFormat::JascPal: return parse_jasc(lines);
    case PaletteFormat::PaintNet: return parse_paint_net(lines);
  }
  return bad("unknown palette format");
}

std::string hex_color(Rgb c) {
  // Exactly enough: '#', six digits and the terminating NUL.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
  return text;
}

std::string write_gpl(const std::vector<Rgb>& palette, std::string_view name) {
  std::string clean;
  // A line break in the name would push its remainder onto a line of its own, which parse_gpl
  // would try to read as a colour.
  for (char ch : name) clean += (ch == '\n' || ch == '\r') ? ' ' : ch;
  std::string out = "GIMP Palette\nName: " + clean + "\nColumns: 8\n#\n";
  for (const Rgb& c : palette) {
    char line[40];
    // The + 1 skips the '#', so 255, 0, 68 is named ff0044. decimal_rgb trims the padding and
    // ignores that name when the file is read back.
    std::snprintf(line, sizeof line, "%3u %3u %3u\t%s\n", c[0], c[1], c[2], hex_color(c).c_str() + 1);
    out += line;
  }
  return out;
}

std::string write_hex(const std::vector<Rgb>& palette) {
  std::string out;
  // An empty palette gives empty text, which parse_hex refuses.
  for (const Rgb& c : palette) out += hex_color(c).substr(1) + "\n";
  return out;
}

}  // namespace kelvo
