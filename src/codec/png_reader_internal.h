// The pieces of the fast PNG reader and what passes between them: the chunk
// walk (png_chunk_walk.cpp) turns the file into a Plan and one joined IDAT
// stream, png_unfilter.cpp undoes the row filters, png_expand.cpp turns
// unfiltered rows into RGBA, and png_fast_reader.cpp lays out the buffer and
// runs them in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/png_fast.h"
#include "codec/png_format_internal.h"

namespace kelvo::png_format {

// Bytes of slack after every buffer the row loops touch: the vector code reads
// and writes whole 4-byte pixels even where a row has 3-byte ones.
inline constexpr size_t kSlack = 16;

struct Palette {
  // RGBA for every possible sample or index. libpng gives indices past the
  // palette opaque black and entries past tRNS alpha 255.
  alignas(16) uint8_t rgba[256][4];
};

// What the chunk walk learnt: how to turn samples into RGBA, and where the
// compressed data lies.
struct Plan {
  PngHeader header;
  Palette lut{};
  bool has_trns = false;
  uint16_t trans_rgb[3] = {0, 0, 0};
  std::vector<Span> idat;
};

// Walks every chunk up to IEND. False for anything the fast path leaves to libpng.
bool plan_decode(const uint8_t* data, size_t size, Plan& plan);

// The IDAT chunks' data joined into one stream in place (libdeflate wants it
// whole), with the 12 bytes between neighbours kept so the file can be put
// back when the fast path declines after all.
class JoinedStream {
 public:
  JoinedStream(uint8_t* data, const std::vector<Span>& pieces);
  void restore();
  const uint8_t* data() const { return data_ + start_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  const std::vector<Span>& pieces_;
  std::vector<uint8_t> gaps_;
  size_t start_ = 0, size_ = 0;
};

// Whether every IDAT chunk's CRC (over its type and data) matches its
// trailer, computed over the joined stream, which holds the chunks' data back
// to back in file order.
bool idat_crcs_match(const JoinedStream& stream, const std::vector<Span>& pieces);

// zlib refuses back-references beyond the window the stream's header
// declares, libdeflate does not look: take only streams where that cannot
// matter.
bool window_covers(const uint8_t* stream, size_t size, uint64_t raw_size);

// Inflates the whole stream into exactly out_size bytes; false on any
// irregularity (a short or long stream, trailing bytes).
bool inflate(const JoinedStream& stream, uint8_t* out, size_t out_size);

// Undoes one row's filter. `in`, `prev` and `cur` may be read and `cur`
// written up to kSlack bytes past n, except for 4-byte pixels. `cur` may lie
// before `in` in the same buffer: every byte is read before anything at or
// after it is written.
void unfilter_row(uint8_t filter, const uint8_t* in, const uint8_t* prev, uint8_t* cur, size_t n, size_t bpp);

// One unfiltered row of any colour type but RGBA to RGBA; reads up to one
// byte of slack past the row.
void expand_row(const Plan& plan, const uint8_t* src, uint8_t* out);

}  // namespace kelvo::png_format
