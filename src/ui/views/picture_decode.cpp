#include "ui/views/picture_decode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace delver::ui {

namespace {

// Qt's reader for each format it has.
const char* QtFormat(int format) {
  switch (format) {
    case 1: return "bmp";
    case 2: return "gif";
    case 3: return "jpeg";
    case 4: return "png";
    case 5: return "ico";
    case 6: return "tiff";
    case 7: return "tga";
    case 9: return "wbmp";
    case 14: return "ppm";  // Qt's one reader of the P1 to P6 family
    default: return nullptr;
  }
}

// ImageMagick's coder for an extension of a format Qt lacks.
const char* MagickCoder(int format, const QString& extension) {
  switch (format) {
    case 8: return "PCX";
    case 10: return extension == QLatin1String("emf") ? "EMF" : "WMF";
    case 11: return extension == QLatin1String("j2k") ? "J2K" : "JP2";
    case 12: return extension == QLatin1String("j2c") ? "J2C" : "JPC";
    case 13: return "PGX";
    case 15: return "SUN";
    default: return nullptr;
  }
}

QImage ReadWithQt(const QByteArray& bytes, const char* format) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format != nullptr ? QByteArray(format) : QByteArray());
  // A named format is tried as named first; the content decides only when it fails.
  reader.setDecideFormatFromContent(format == nullptr);
  QImage image = reader.read();
  return image;
}

}  // namespace

int PictureFormat(const QString& e) {
  static const std::pair<const char*, int> kTable[] = {
      {"bmp", 1},  {"jpg", 3},  {"jpeg", 3}, {"gif", 2},  {"png", 4},  {"ico", 5},  {"tiff", 6},
      {"tif", 6},  {"tga", 7},  {"pcx", 8},  {"wbmp", 9}, {"wmf", 10}, {"emf", 10}, {"jp2", 11},
      {"j2k", 11}, {"jpc", 12}, {"j2c", 12}, {"pgx", 13}, {"pnm", 14}, {"pgm", 14}, {"ppm", 14},
      {"ras", 15}};
  for (const auto& [name, number] : kTable)
    if (e == QLatin1String(name)) return number;
  return 0;
}

PictureDecoder DecoderFor(int format) {
  if (QtFormat(format) != nullptr) return PictureDecoder::kQt;
  if (MagickCoder(format, QString()) != nullptr) return PictureDecoder::kMagick;
  return PictureDecoder::kNone;
}

QImage DecodePicture(const uint8_t* data, size_t length, int format, const QString& extension) {
  if (data == nullptr || length == 0) return {};
  // The bytes stay where they are; Qt reads them through a buffer that does not copy.
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
  if (const char* coder = MagickCoder(format, extension)) {
    QImage image;
    if (DecodeWithMagick(data, length, coder, image)) return image;
    return {};
  }
  const char* qtFormat = QtFormat(format);
  if (qtFormat != nullptr) {
    QImage image = ReadWithQt(bytes, qtFormat);
    if (!image.isNull()) return image;
  }
  // Qt reads uncompressed Targa pictures only; run-length ones go to the further decoder.
  if (format == 7) {
    QImage image;
    if (DecodeWithMagick(data, length, "TGA", image)) return image;
  }
  // An unknown extension, or a file whose name says one format and whose bytes another.
  return ReadWithQt(bytes, nullptr);
}

bool LooksLikeText(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return false;
  const size_t n = std::min<size_t>(length, 64 * 1024);
  size_t control = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (b == 0) return false;
    if (b < 0x20 && b != '\n' && b != '\r' && b != '\t' && b != '\f' && b != 0x1B) ++control;
  }
  return control * 50 <= n;  // more than 2 % control bytes: not text
}

}  // namespace delver::ui
