// The optional screen capture at the end of a round: the foreground window's picture, saved as a
// JPEG (Qt's image writer with its default settings) in the log folder as
// LogDir + "Image_MMDDhhmmss.jpg" with the round's end time. Taking the picture belongs to the
// main window; this writes it, replacing the file whole.
#pragma once

#include <string>

#include "platform/clock.h"

class QImage;

namespace kx {

std::string ScreenCaptureFileName(const std::string& logDir, const platform::LocalTime& end);

// False, with a debug line, when the image cannot be encoded or the file cannot be written.
bool SaveScreenCapture(const QImage& image, const std::string& path);

}  // namespace kx
