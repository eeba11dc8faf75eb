// Whole transfers at a file offset: pread/pwrite until every byte moved, through interrupted
// and partial calls.
#pragma once

#include <cstdint>
#include <span>

namespace kx::platform::linux_backend {

// False on an error or when the end of the file (or device) comes first.
bool ReadAt(int fd, uint64_t offset, std::span<uint8_t> data);
bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> data);

}  // namespace kx::platform::linux_backend
