/*
 * Maps a path's extension to an image format and picks the decoder or encoder by it; the content
 * is not looked at here. Loading goes from format_for_path through decode_image, and load_image
 * puts the path before the cause. Writing encodes the whole image in memory before the file is
 * replaced, so an image that cannot be encoded leaves an existing file as it was. No state is
 * shared between calls.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "codec/image_io.h"
#include "fileio/fileio.h"

namespace kelvo {

namespace {

// Gives the last extension without its dot, in lower case: shots/A.PNG gives png, and a name
// without one gives an empty string that matches no format.
std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

const char* format_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png: return "Png";
    case ImageFormat::Jpeg: return "Jpeg";
    case ImageFormat::Bmp: return "Bmp";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::Gif: return "Gif";
    case ImageFormat::Tga: return "Tga";
    case ImageFormat::Pnm: return "Pnm";
  }
  return "";
}

// Takes the extension afresh instead of through lower_extension, so the message shows its dot and
// case as the path has them.
std::string unknown_extension_message(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (ext.empty()) return "The image format could not be determined";
  return "The file extension " + ext + " was not recognized as an image format";
}

Result<std::vector<uint8_t>> encode_for_format(const RgbaImage& image, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: {
      // A failed PNG encode is wrapped again as an image error with the same text.
      auto png = encode_png(image);
      if (!png.ok()) return KelvoError::image(png.error().message());
      return png;
    }
    case ImageFormat::Bmp: return encode_bmp(image);
    case ImageFormat::WebP: return encode_webp_lossless(image);
    case ImageFormat::Jpeg:
      // Kelvo's images carry alpha and exact pixels, which JPEG can hold neither of.
      return KelvoError::image("cannot write an image with transparency as JPEG; save it as PNG");
    // Gif, Tga and Pnm end here: they can be loaded but not written as a still image.
    default:
      return KelvoError::image(std::string("The encoder for ") + format_name(format) + " is not supported");
  }
}

}  // namespace

std::optional<ImageFormat> format_for_path(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext == "png") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
  if (ext == "bmp") return ImageFormat::Bmp;
  if (ext == "webp") return ImageFormat::WebP;
  if (ext == "gif") return ImageFormat::Gif;
  if (ext == "tga") return ImageFormat::Tga;
  if (ext == "pnm" || ext == "pbm" || ext == "pgm" || ext == "ppm") return ImageFormat::Pnm;
  return std::nullopt;
}

Result<RgbaImage> decode_image(ImageFormat format, const std::string& path) {
  switch (format) {
    case ImageFormat::Png: return decode_png_file(path);
    case ImageFormat::Jpeg: return decode_jpeg_file(path);
    case ImageFormat::WebP: return decode_webp_file(path);
    case ImageFormat::Bmp:
    case ImageFormat::Gif:
    case ImageFormat::Tga:
    case ImageFormat::Pnm: return decode_stb_file(path);
  }
  return KelvoError::image("unsupported format");
}

Result<RgbaImage> load_image(const std::string& path) {
  auto format = format_for_path(path);
  if (!format)
    return KelvoError::processing("Failed to load " + path + ": " + unknown_extension_message(path));
  auto image = decode_image(*format, path);
  if (!image.ok()) return KelvoError::processing("Failed to load " + path + ": " + image.error().message());
  return image;
}

// The parent folder is made before the format is checked; write_image_file makes none itself.
Status write_image(const RgbaImage& image, const std::string& path) {
  KELVO_CHECK(create_folders(parent_folder(path)));
  return write_image_file(image, path);
}

Status write_image_file(const RgbaImage& image, const std::string& path) {
  auto format = format_for_path(path);
  if (!format) return KelvoError::image(unknown_extension_message(path));
  KELVO_TRY(auto bytes, encode_for_format(image, *format));
  auto written = write_file_atomic(path, bytes.data(), bytes.size());
  if (!written.ok()) return KelvoError::image(written.error().message());
  return ok_status();
}

}  // namespace kelvo
