/*
 * Names the capture after the round's end time, encodes the picture as JPEG in memory and hands
 * the finished bytes over to be written in one replacement.
 */
#include "run/screen_capture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <string_view>

#include "kxlib/debug_print.h"
#include "kxlib/text_format.h"
#include "platform/file_replace.h"

namespace kx {

std::string ScreenCaptureFileName(const std::string& logDir, const platform::LocalTime& end) {
  std::string name = logDir;
  // 5 March, 14:07:09 gives "Image_0305140709.jpg"; the year is not part of the name.
  AppendFormat(name, "Image_%02d%02d%02d%02d%02d.jpg", end.month, end.day, end.hour, end.minute,
               end.second);
  return name;
}

bool SaveScreenCapture(const QImage& image, const std::string& path) {
  QByteArray bytes;
  // Encoding into memory first means a failed encode returns before the file at path is touched.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  if (!writer.write(image)) {
    DebugPrint("Screen capture: %s\r\n", writer.errorString().toStdString().c_str());
    return false;
  }
  return platform::ReplaceFileWhole(
             path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))
      .ok;
}

}  // namespace kx
