/*
 * Both functions pass pread or pwrite as a lambda to one loop, which gives the offset with each
 * call and so leaves the descriptor's own position alone.
 */
#include "platform/linux/positional_io.h"

#include <unistd.h>

#include <cerrno>

namespace kx::platform::linux_backend {

namespace {

// Repeats the call on what is left until all of it moved.
template <class Byte, class Call>
bool Whole(std::span<Byte> data, uint64_t offset, Call call) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        call(data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero is a failure too: 512 bytes asked 200 before the end move 200, then 0, and the result
    // is false.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadAt(int fd, uint64_t offset, std::span<uint8_t> data) {
  return Whole(data, offset,
               [fd](uint8_t* p, size_t n, off_t at) { return ::pread(fd, p, n, at); });
}

bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> data) {
  return Whole(data, offset,
               [fd](const uint8_t* p, size_t n, off_t at) { return ::pwrite(fd, p, n, at); });
}

}  // namespace kx::platform::linux_backend
