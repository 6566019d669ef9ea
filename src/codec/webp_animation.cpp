// Animated WebP through libwebp's demux (reading: its decoder composes each
// frame onto the canvas with blending and disposal) and mux (writing: a
// lossless encoder that keeps every pixel's colour exactly, transparent ones
// included, so frames come back byte for byte).
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>

#include "codec/animation.h"
#include "codec/decoders.h"

namespace kelvo {

namespace {

// Lets a unique_ptr own the decoder, so every early return after its creation still frees it.
struct DecoderCloser {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct EncoderCloser {
  void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

}  // namespace

// A still image becomes a one-frame animation through decode_webp_bytes. An animated one is read
// frame by frame, and each frame's end time is turned into a duration.
Result<Animation> decode_webp_animation(const uint8_t* data, size_t size) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return KelvoError::image("invalid WebP data");
  if (!features.has_animation) {
    KELVO_TRY(RgbaImage still, decode_webp_bytes(data, size));
    Animation animation;
    animation.width = still.width;
    animation.height = still.height;
    // A still plays once. The value needs setting because a WebP loop count of 0 means looping
    // forever.
    animation.loop_count = 1;
    // The width and height are read above because this line moves the image away.
    animation.frames.push_back(AnimationFrame{std::move(still), 0});
    return animation;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return KelvoError::image("WebP decoder setup failed");
  // Four bytes per pixel in R, G, B, A order, the layout that the memcpy below relies on.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // WebPData only borrows the pointer, so the caller's buffer must stay valid while the decoder
  // reads frames from it.
  const WebPData bytes{data, size};
  std::unique_ptr<WebPAnimDecoder, DecoderCloser> decoder(WebPAnimDecoderNew(&bytes, &options));
  if (!decoder) return KelvoError::image("invalid WebP data");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return KelvoError::image("invalid WebP data");
  if (info.canvas_width == 0 || info.canvas_height == 0) return KelvoError::image("The image has no pixels");
  // Widened before multiplying: a canvas of 40000 × 40000 needs 6,400,000,000 bytes, which would
  // wrap in 32 bits.
  const uint64_t canvas_bytes = uint64_t{info.canvas_width} * info.canvas_height * 4;
  // The decoder keeps two canvases of its own beside the frames we keep.
  if (auto limit = check_decode_budget(info.canvas_width, info.canvas_height,
                                       (uint64_t{info.frame_count} + 2) * canvas_bytes + size))
    return KelvoError::image(*limit);

  Animation animation;
  animation.width = info.canvas_width;
  animation.height = info.canvas_height;
  animation.loop_count = info.loop_count;
  // libwebp reports when each frame ends, not how long it lasts. End times of 100, 250 and 250
  // give durations of 100, 150 and 0.
  int previous_timestamp = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp))
      return KelvoError::image("invalid WebP data: a frame could not be decoded");
    // The decoder owns the pixels it returns and reuses that memory for the next frame, so each
    // frame needs a copy of its own.
    RgbaImage frame = RgbaImage::uninitialized(info.canvas_width, info.canvas_height);
    std::memcpy(frame.data(), pixels, frame.byte_size());
    // Clamped before the unsigned cast below, where a step of -1 would turn into 4294967295.
    const int duration = std::max(timestamp - previous_timestamp, 0);
    previous_timestamp = timestamp;
    animation.frames.push_back(AnimationFrame{std::move(frame), static_cast<uint32_t>(duration)});
  }
  if (animation.frames.empty()) return KelvoError::image("The WebP file holds no frame");
  return animation;
}

Result<std::vector<uint8_t>> encode_webp_animation(const Animation& animation) {
  if (animation.frames.empty()) return KelvoError::image("an animation needs at least one frame");
  if (animation.width == 0 || animation.height == 0 || animation.width > WEBP_MAX_DIMENSION ||
      animation.height > WEBP_MAX_DIMENSION)
    return KelvoError::image("image is too large for WebP");
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return KelvoError::image("WebP encoder setup failed");
  // The file stores the loop count in 16 bits, so 70000 becomes 65535. Zero passes through and
  // still means endless looping.
  options.anim_params.loop_count = static_cast<int>(std::min<uint32_t>(animation.loop_count, 65535));
  // Keeps the encoder from trying lossy compression for some frames, which would break the exact
  // round trip.
  options.allow_mixed = 0;
  options.minimize_size = 0;
  std::unique_ptr<WebPAnimEncoder, EncoderCloser> encoder(
      WebPAnimEncoderNew(static_cast<int>(animation.width), static_cast<int>(animation.height), &options));
  if (!encoder) return KelvoError::image("WebP encoder setup failed");
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1))
    return KelvoError::image("WebP encoder setup failed");
  config.exact = 1;

  // The encoder takes start times, so durations are summed: frames of 100 and 50 ms start at 0 and
  // 100, and the closing call passes 150.
  int timestamp = 0;
  for (const AnimationFrame& f : animation.frames) {
    if (f.image.width != animation.width || f.image.height != animation.height)
      return KelvoError::image("every frame of an animation must have the canvas size");
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return KelvoError::image("WebP encoder setup failed");
    // Must be set before the import, which otherwise converts the pixels to YUV and loses colour
    // precision.
    picture.use_argb = 1;
    picture.width = static_cast<int>(f.image.width);
    picture.height = static_cast<int>(f.image.height);
    if (!WebPPictureImportRGBA(&picture, f.image.data(), static_cast<int>(f.image.width) * 4)) {
      WebPPictureFree(&picture);
      return KelvoError::image("out of memory");
    }
    const bool added = WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config) != 0;
    // The picture is freed before the result is looked at, so both outcomes release it. The error
    // text comes from the encoder, which is still alive.
    WebPPictureFree(&picture);
    if (!added)
      return KelvoError::image(std::string("WebP encoding failed: ") +
                               WebPAnimEncoderGetError(encoder.get()));
    timestamp += static_cast<int>(std::min<uint32_t>(f.duration_ms, 1u << 24));
  }
  // A null picture marks the end of the input. Its timestamp gives the last frame its duration,
  // and it must come before assembling.
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr))
    return KelvoError::image(std::string("WebP encoding failed: ") + WebPAnimEncoderGetError(encoder.get()));
  WebPData assembled;
  WebPDataInit(&assembled);
  if (!WebPAnimEncoderAssemble(encoder.get(), &assembled))
    return KelvoError::image(std::string("WebP encoding failed: ") + WebPAnimEncoderGetError(encoder.get()));
  // The assembled bytes are libwebp's allocation, so they are copied into the vector before
  // WebPDataClear releases them.
  std::vector<uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

}  // namespace kelvo
