// The error window's core: a failed port's error code and the detail its worker kept for it
// (the port's 2,048-byte error-detail slot of that code) turned into the memo's lines, and the
// two board pictures beside them. It reads the records only; it changes none and writes no file.
//
// Every offset into the detail slot is bounded by the slot: the scan-result records by the
// report formatter, the pair-page table and the page dump by the 2,048 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kxlib/flash_param.h"
#include "kxlib/port_device.h"

namespace kx::console {

inline constexpr const char* kLayoutFrontPicture = "Layout_Front.jpg";
inline constexpr const char* kLayoutBackPicture = "Layout_Back.jpg";
inline constexpr size_t kPairPageTableAt = 540;
inline constexpr uint8_t kPairPageScanKind = 0x84;

// What the window shows of one port, copied from the records when the window is shown.
struct ErrorWindowInput {
  uint32_t code = 0;
  std::array<uint8_t, kErrorDetailSize> detail{};  // all zero for codes without a layout
  std::string failText;                            // the code's row; empty without a row
  bool checkPairPage = false;                      // EnCheckPairPage
  FlashParamRecord flash;                          // sectors per page, pages per block
};

// The detail slot layouts the window reads, by error code.
bool HasScanResultDetail(uint32_t code);  // 1, 7, 34
bool HasTableCheckDetail(uint32_t code);  // 8, 11, 37
bool HasRwErrorDetail(uint32_t code);     // 10, 24, 25, 27

// Main thread: the port's code, detail slot, row text and the station's settings as they are
// now. nullopt for a port outside the table.
std::optional<ErrorWindowInput> TakeErrorWindowInput(int port);

// The memo's lines, one entry each; a report text with line ends gives several lines.
std::vector<std::string> ErrorWindowLines(const ErrorWindowInput& input);

// The pictures the window loads from `folder`: a missing file is skipped (nullopt).
struct LayoutPictures {
  std::optional<std::string> front;
  std::optional<std::string> back;
};
LayoutPictures FindLayoutPictures(const std::string& folder);

}  // namespace kx::console
