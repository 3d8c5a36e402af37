// Writes the pictures the carving tests place on an image, made by Qt's own encoders:
// make_pictures DIR. JPEG (baseline, progressive, without the JFIF segment, with an Exif
// segment holding a whole thumbnail), PNG (opaque and with alpha) and BMP.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <cstdio>

namespace {

QImage Picture(int w, int h, int seed, QImage::Format format = QImage::Format_RGB32) {
  QImage img(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgba((x * 7 + seed * 31) & 255, (y * 5 + x * seed) & 255, ((x ^ y) * 3 + seed) & 255,
                               format == QImage::Format_ARGB32 ? (x + y) & 255 : 255));
  return img;
}

QByteArray Encode(const QImage& img, const char* format, int quality = -1, bool progressive = false) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (quality >= 0) writer.setQuality(quality);
  writer.setProgressiveScanWrite(progressive);
  if (!writer.write(img)) std::fprintf(stderr, "cannot write %s: %s\n", format, qPrintable(writer.errorString()));
  return bytes;
}

bool Save(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray Be16(int v) { return QByteArray(1, static_cast<char>(v >> 8)) + QByteArray(1, static_cast<char>(v & 255)); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  QString dir = QString::fromLocal8Bit(argv[1]) + "/";
  QByteArray plain = Encode(Picture(320, 240, 1), "jpg", 85);
  QByteArray progressive = Encode(Picture(200, 150, 2), "jpg", 70, true);
  // Without its JFIF segment the file opens with DQT (FF D8 FF DB).
  QByteArray bare = Encode(Picture(160, 120, 3), "jpg", 90);
  int app0 = (static_cast<uint8_t>(bare[4]) << 8) | static_cast<uint8_t>(bare[5]);
  if (static_cast<uint8_t>(bare[3]) == 0xE0) bare.remove(2, 2 + app0);
  // An Exif segment after SOI holding a whole JPEG thumbnail (IFD1's JPEGInterchangeFormat).
  QByteArray thumb = Encode(Picture(40, 30, 4), "jpg", 60);
  // IFD0 with no entries, pointing at IFD1 with the thumbnail's offset and length.
  QByteArray tiff("II*\0\x08\0\0\0", 8);
  auto le16 = [](int v) { return QByteArray(1, char(v & 255)) + QByteArray(1, char(v >> 8)); };
  auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  tiff += le16(0) + le32(14);
  tiff += le16(2) + le16(0x201) + le16(4) + le32(1) + le32(14 + 2 + 24 + 4) + le16(0x202) + le16(4) + le32(1) +
          le32(static_cast<uint32_t>(thumb.size())) + le32(0);
  tiff += thumb;
  QByteArray exifBody = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray exif = Encode(Picture(240, 180, 5), "jpg", 80);
  exif.insert(2, QByteArray("\xFF\xE1", 2) + Be16(exifBody.size() + 2) + exifBody);
  bool ok = Save(dir + "plain.jpg", plain) && Save(dir + "progressive.jpg", progressive) &&
            Save(dir + "bare.jpg", bare) && Save(dir + "exif.jpg", exif) &&
            Save(dir + "opaque.png", Encode(Picture(300, 200, 6), "png")) &&
            Save(dir + "alpha.png", Encode(Picture(100, 90, 7, QImage::Format_ARGB32), "png")) &&
            Save(dir + "picture.bmp", Encode(Picture(101, 77, 8), "bmp"));
  return ok ? 0 : 1;
}
