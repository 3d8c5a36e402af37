// The further decoder: ImageMagick's Magick++ for the picture formats Qt has no reader for.
// Built only when the build found Magick++ (DELVER_HAVE_MAGICK); without it those formats
// are not shown.
#include "ui/views/picture_decode.h"

#ifdef DELVER_HAVE_MAGICK
#include <Magick++.h>

#include <mutex>
#endif

namespace delver::ui {

#ifdef DELVER_HAVE_MAGICK

bool MagickDecoderBuilt() { return true; }

bool DecodeWithMagick(const uint8_t* data, size_t length, const char* coder, QImage& out) {
  static std::once_flag started;
  std::call_once(started, [] {
    Magick::InitializeMagick(nullptr);
    // Damaged or hostile files must not ask for unbounded memory: a picture of at most
    // 16384 pixels a side and 256 megapixels, decoded in memory only.
    Magick::ResourceLimits::width(16384);
    Magick::ResourceLimits::height(16384);
    Magick::ResourceLimits::area(256ull << 20);
    Magick::ResourceLimits::memory(1ull << 30);
    Magick::ResourceLimits::disk(0);
  });
  if (data == nullptr || length == 0 || coder == nullptr) return false;
  try {
    Magick::Blob blob(data, length);
    Magick::Image image;
    image.quiet(true);
    // The coder is named ("PCX:"): the bytes cannot steer ImageMagick to any other reader.
    image.magick(coder);
    image.read(blob);
    const size_t width = image.columns(), height = image.rows();
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
    QImage picture(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
    if (picture.isNull()) return false;
    image.write(0, 0, width, height, "RGBA", Magick::CharPixel, picture.bits());
    out = picture;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

#else

bool MagickDecoderBuilt() { return false; }

bool DecodeWithMagick(const uint8_t*, size_t, const char*, QImage&) { return false; }

#endif

}  // namespace delver::ui
