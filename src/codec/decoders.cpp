/*
 * Reads a whole image file into one buffer, does the arithmetic of the memory limit, and hands
 * bytes to the decoder of their format. read_image_file takes the size from fstat, so the limit is
 * applied ahead of the allocation, and its failures come back as image errors holding the cause
 * without the path. The functions share no state.
 */
#include "codec/decoders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo {

namespace {

// Closes the descriptor on each return of read_image_file; the sign test covers a failed open.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<FileBytes> read_image_file(const std::string& path) {
  Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) return KelvoError::image(os_message(errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return KelvoError::image(os_message(errno));
  if (S_ISDIR(st.st_mode)) return KelvoError::image(os_message(EISDIR));
  if (st.st_size == 0) return KelvoError::image("The file is empty");
  if (static_cast<uint64_t>(st.st_size) > kMaxDecodedBytes)
    return KelvoError::image("Memory limit exceeded: the file is larger than 512 MiB");
  FileBytes file;
  const size_t expected = static_cast<size_t>(st.st_size);
  file.buffer = PixelBuffer::uninitialized(expected);
  // One read may deliver less than asked, so this goes on until the size from fstat is reached;
  // bytes added to the file since then are left out.
  while (file.size < expected) {
    const ssize_t n = ::read(fd.fd, file.data() + file.size, expected - file.size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return KelvoError::image(os_message(errno));
    if (n == 0) break;  // the file shrank meanwhile: decode what is there
    file.size += static_cast<size_t>(n);
  }
  if (file.size == 0) return KelvoError::image("The file is empty");
  return file;
}

std::optional<std::string> check_decode_budget(uint64_t width, uint64_t height, uint64_t working_bytes) {
  // Sizes come from 32-bit header fields, so none of this overflows.
  const uint64_t image = width * height * 4;
  // The order matters: the first comparison keeps the subtraction from wrapping when the image
  // alone is over the limit.
  if (image <= kMaxDecodedBytes && working_bytes <= kMaxDecodedBytes - image) return std::nullopt;
  return "Memory limit exceeded: decoding a " + std::to_string(width) + " x " + std::to_string(height) +
         " image needs more than 512 MiB";
}

Result<RgbaImage> decode_image_bytes(ImageFormat format, uint8_t* data, size_t size) {
  if (size == 0) return KelvoError::image("The file is empty");
  switch (format) {
    case ImageFormat::Png: return decode_png_bytes(data, size);
    case ImageFormat::Jpeg: return decode_jpeg_bytes(data, size);
    case ImageFormat::WebP: return decode_webp_bytes(data, size);
    case ImageFormat::Bmp:
    case ImageFormat::Gif:
    case ImageFormat::Tga:
    case ImageFormat::Pnm: return decode_bmp_gif_tga_pnm_bytes(data, size);
  }
  return KelvoError::image("unsupported format");
}

}  // namespace kelvo
