// Turning a file's bytes into a picture for the preview: the extension chooses the format
// number, Qt's readers (with the image-format plugins) decode what they can, and a further
// decoder (ImageMagick's Magick++, when the build found it) the formats Qt lacks.
#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace delver::ui {

// The format number of an extension: exact, case-sensitive ("jpg" 3, "JPG" 0). 0: unknown.
int PictureFormat(const QString& extension);

// Which decoder a format goes to.
enum class PictureDecoder { kQt, kMagick, kNone };
PictureDecoder DecoderFor(int format);
// Whether this build has the further decoder.
bool MagickDecoderBuilt();

// Decodes length bytes as the picture the format number says; format 0 (and a Qt format whose
// bytes say otherwise) is decoded by its content among Qt's readers. A null image when nothing
// decodes. extension picks the further decoder's coder (jp2, j2k, ...).
QImage DecodePicture(const uint8_t* data, size_t length, int format, const QString& extension);

// The further decoder alone: coder is ImageMagick's name ("PCX", "SUN"); false when it
// cannot decode the bytes or the build lacks it.
bool DecodeWithMagick(const uint8_t* data, size_t length, const char* coder, QImage& out);

// Whether the bytes read as text, judged by their first 64 KiB: no NUL byte, and control
// characters other than line ends, tabs, form feeds and escapes rare (2 % at most).
bool LooksLikeText(const uint8_t* data, size_t length);

}  // namespace delver::ui
