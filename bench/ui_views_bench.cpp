// Times the viewers: a page of the hex control painted at 2 MiB (the device view's buffer)
// while paging through it, the hex view opened on a large buffer (its cost must not grow
// with the buffer), a search through that buffer, and the preview decoding a photograph-sized
// PNG and JPEG.
//
//   ui_views_bench [MEGABYTES]   (the large buffer; 256 by default)
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QScrollBar>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/views/file_view_dlg.h"
#include "ui/views/hex_edit.h"
#include "ui/views/hex_view_dlg.h"
#include "ui/views/picture_decode.h"

using namespace delver::ui;

namespace {

std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b[i] = static_cast<uint8_t>(x);
  }
  return b;
}

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 256;

  // Paging through the device view's 2 MiB: one page painted per step.
  const std::vector<uint8_t> device = Noise(0x200000);
  CHexEdit edit;
  edit.SetBytesPerRow(16);
  edit.SetData(device.data(), device.size());
  edit.resize(900, 1000);
  edit.show();
  (void)edit.viewport()->grab();
  QElapsedTimer t;
  int pages = 0;
  t.start();
  for (int value = 0; value < edit.verticalScrollBar()->maximum() && pages < 400; value += edit.verticalScrollBar()->pageStep()) {
    edit.verticalScrollBar()->setValue(value);
    (void)edit.viewport()->grab();
    ++pages;
  }
  std::printf("hex page paint (%d lines of 16 bytes): %.2f ms per page over %d pages\n", edit.linesPerPage(),
              Ms(t) / pages, pages);

  // Opening the hex view on a large buffer and showing its first and last pages.
  std::vector<uint8_t> large = Noise(megabytes << 20);
  t.restart();
  CHexViewDlg view(std::move(large), static_cast<uint64_t>(megabytes) << 20, QStringLiteral("large.bin"));
  view.show();
  (void)view.grab();
  std::printf("hex view of %zu MiB opened and painted: %.2f ms\n", megabytes, Ms(t));
  t.restart();
  view.hexEdit()->verticalScrollBar()->setValue(view.hexEdit()->verticalScrollBar()->maximum());
  (void)view.hexEdit()->viewport()->grab();
  std::printf("jump to its last page: %.2f ms\n", Ms(t));
  t.restart();
  const bool found = view.hexEdit()->FindNext(std::string("\x01\x02\x03\x04\x05\x06", 6));
  std::printf("search through %zu MiB (%s): %.1f ms\n", megabytes, found ? "found" : "not found", Ms(t));

  // A 4000 x 3000 picture, as a camera would write it.
  QImage photo(4000, 3000, QImage::Format_RGB32);
  for (int y = 0; y < photo.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
    for (int x = 0; x < photo.width(); ++x) line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
  }
  for (const char* format : {"PNG", "JPEG"}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, format);
    t.restart();
    const QImage decoded = DecodePicture(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                         static_cast<size_t>(bytes.size()), format == QByteArray("PNG") ? 4 : 3, QString());
    std::printf("decode %s 4000x3000 (%.1f MB): %.1f ms%s\n", format, bytes.size() / 1048576.0, Ms(t),
                decoded.isNull() ? " FAILED" : "");
  }
  return 0;
}
