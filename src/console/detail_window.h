// The drive detail window's core: what a drive says about itself ("Detail": identity, capacity,
// firmware information) and the flash id bytes of every channel and bank ("Flash ID"). The reads
// run on a window's job thread (console/port_job.h) on the port's run context, so the
// configuration they read back lands in the port's local copy of the flash parameters, never in
// the station-wide record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kx::console {

inline constexpr const char* kFailText = "Fail";
inline constexpr const char* kLoaderModeText = "Loader Mode! ";
inline constexpr const char* kWaitingCaption = "Waiting...!";
inline constexpr uint8_t kFlashIdVendorMode = 10;
inline constexpr uint32_t kLoaderPollMs = 200;
inline constexpr int kLoaderPolls = 75;
inline constexpr size_t kFlashIdBytes = 7;

// The "Detail" page's fields; the USB ones are filled on the USB command path only.
struct DetailPage {
  std::string fwInfo, modelNumber, fwVersion, serialNumber, capacity;
  std::string vendorName, productName, manufacturerString, productString, vid, pid;
  bool loaderMode = false;
};

// The USB identity of a configuration page (laid out as a USB image's header page) into the
// page's fields; a page shorter than the fields read leaves them empty.
void TakeUsbIdentity(std::span<const uint8_t> config, DetailPage& page);
// A string descriptor at `at`: (length byte - 2) / 2 characters, the low bytes of its 16-bit
// units, at most `limit` and never past the page.
std::string DescriptorChars(std::span<const uint8_t> page, size_t at, size_t limit);

// Job thread: the "Detail" page of the port's drive.
DetailPage ReadDetailPage(int port);

// One row of the "Flash ID" list: "NO.", "Channel", "Bank" and the non-zero id bytes among the
// first seven, as "0x%02X" (a zero byte adds no column).
struct FlashIdRow {
  uint32_t number = 0;
  uint32_t channel = 0;
  uint32_t bank = 0;
  std::vector<std::string> ids;
};
std::vector<std::string> FlashIdColumns(std::span<const uint8_t> reply);

// Job thread: the drive into loader mode (unless it is in it), then the flash id table's
// channel and bank counts and one id read per channel and bank. A count past what the id read
// can address is refused with a debug line (no rows).
std::vector<FlashIdRow> ReadFlashIdPage(int port);

}  // namespace kx::console
