/*
 * Turns JSON text into a value tree, and values and byte arrays back into text. The parser drives
 * StrictSax by events: opening a container pushes a frame, and scalars and closed containers go
 * through put into the frame on top, until the outermost close leaves the root in the ParsedJson.
 * Byte arrays bypass the tree and are copied from a table of ready-made number texts.
 */
#include "json/json.h"

#include <sys/mman.h>

#include <array>
#include <charconv>
#include <cstring>
#include <set>

namespace kelvo {

namespace {

// Builds the value tree like nlohmann's DOM parser while recording keys that
// occur twice in one object (the later value wins in the tree).
class StrictSax : public nlohmann::json_sax<Json> {
 public:
  explicit StrictSax(ParsedJson& out) : out_(out) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    // Every repeat is recorded, so a key given three times in one object is reported twice.
    if (!f.keys.insert(k).second) out_.duplicates.push_back({path(), k});
    f.key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json value;
    std::set<std::string> keys;
    std::string key;
  };

  // Leaves out the top frame, which is the object holding the key. An open child is not yet in its
  // parent, so an array's current size is that child's index: in [1,{"a":1,"a":2}] the path of the
  // second "a" is "1".
  std::vector<std::string> path() const {
    std::vector<std::string> p;
    for (size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      p.push_back(f.value.is_object() ? f.key : std::to_string(f.value.size()));
    }
    return p;
  }

  bool put(Json v) {
    if (stack_.empty()) {
      out_.value = std::move(v);
    } else {
      Frame& f = stack_.back();
      if (f.value.is_object()) {
        f.value[f.key] = std::move(v);
      } else {
        f.value.push_back(std::move(v));
      }
    }
    return true;
  }
  bool open(Json v) {
    // Checked before the push, so 128 nested containers pass and the 129th stops the parse;
    // scalars do not count.
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    stack_.push_back(Frame{std::move(v), {}, {}});
    return true;
  }
  // The value is moved out before the pop destroys its frame. After the pop the parent is on top,
  // so put attaches the value there, or stores it as the root when no frame is left.
  bool close() {
    Json v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }

  ParsedJson& out_;
  std::vector<Frame> stack_;
  std::string error_;
};

struct ByteTable {
  std::array<std::array<char, 4>, 256> text;
  std::array<uint8_t, 256> len;
  ByteTable() {
    for (int i = 0; i < 256; ++i) {
      // to_chars writes no terminator, so even "255" leaves the fourth byte for the comma. The
      // length counts that comma: 7 becomes "7," with length 2.
      auto r = std::to_chars(text[i].data(), text[i].data() + 4, i);
      *r.ptr = ',';
      len[i] = static_cast<uint8_t>(r.ptr - text[i].data() + 1);
    }
  }
};

const ByteTable kByteTable;

// First touch of fresh 4 KiB pages is costly on these machines; large
// outputs ask for huge pages before they are written.
void advise_huge_pages(void* start, size_t length) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (length < 2 * kHuge) return;
  // Start is rounded up and end down, so only whole 2 MiB blocks inside the buffer are advised: 6
  // MiB starting at 3 MiB gives the range from 4 to 8 MiB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + length) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

std::optional<ParsedJson> parse_json(std::string_view text, std::string* error) {
  ParsedJson out;
  StrictSax sax(out);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                            /*strict=*/true);
  if (!ok) {
    if (error) *error = sax.error().empty() ? "invalid JSON" : sax.error();
    return std::nullopt;
  }
  return out;
}

// 0.8f prints as "0.8" and is read back as the double 0.8; a plain cast would give
// 0.800000011920929.
Json float_json(float f) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return Json(d);
}

std::string dump_compact(const Json& j) {
  // The replace handler matters because the default one throws on invalid UTF-8.
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string dump_pretty(const Json& j) {
  return j.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void append_byte_array(std::string& out, const uint8_t* bytes, size_t size) {
  // Two brackets plus each number with its comma. The last comma is dropped later, so [1,2] is
  // counted as 6 but ends as 5.
  size_t length = 2;
  for (size_t i = 0; i < size; ++i) length += kByteTable.len[bytes[i]];
  const size_t start = out.size();
  out.reserve(start + length + 3);  // the last number is copied with its 4-byte slot
  // Must stay between reserve and resize: reserve settles the address, and resize writes zeros,
  // which already touches the pages.
  advise_huge_pages(out.data() + start, length);
  out.resize(start + length + 3);
  char* p = out.data() + start;
  *p++ = '[';
  for (size_t i = 0; i < size; ++i) {
    const auto& t = kByteTable.text[bytes[i]];
    // Copies the whole slot but advances only by the text's length, so the next number or the
    // closing bracket overwrites the surplus.
    std::memcpy(p, t.data(), 4);
    p += kByteTable.len[bytes[i]];
  }
  // With no bytes there is no comma, and stepping back would lose the opening bracket.
  if (size > 0) --p;  // drop the last comma
  *p++ = ']';
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string byte_array_json(const std::vector<uint8_t>& bytes) {
  std::string out;
  append_byte_array(out, bytes.data(), bytes.size());
  return out;
}

std::string json_quote(std::string_view text) { return dump_compact(Json(std::string(text))); }

std::string lossy_utf8(std::string_view text) {
  // Round trip through the writer, which replaces invalid sequences.
  std::string quoted = json_quote(text);
  return Json::parse(quoted).get<std::string>();
}

}  // namespace kelvo
