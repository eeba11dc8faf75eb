// The image files of the disk image copy and dump (the platform layer's file calls).
#pragma once

#include "platform/image_file.h"

namespace kx {

using platform::ImageFileReader;
using platform::ImageFileWriter;

}  // namespace kx
