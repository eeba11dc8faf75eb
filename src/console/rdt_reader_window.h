// The RDT result reader window's core: the reader's dump (production/rdt_log.h) of one port,
// made on a window's job thread, turned into what the window shows: the overall lamp and the
// error code, and for each of the 16 flash positions its panel's caption, lamp and report text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "production/rdt_log.h"

namespace kx::console {

enum class Lamp : uint8_t { Silver, Green, Yellow, Red };

inline constexpr size_t kRdtPanels = 16;
// The panel (GB0..GB15, with its lamp and memo of the same number) of each flash position.
inline constexpr std::array<int, kRdtPanels> kRdtPanelOfPosition = {7,  6, 2,  0,  3,  1,  5,  4,
                                                                    11, 9, 13, 12, 15, 14, 10, 8};

struct RdtPanelView {
  std::string caption;  // empty: the panel keeps its own
  Lamp lamp = Lamp::Silver;
  std::string text;
};

struct RdtWindowView {
  Lamp overall = Lamp::Silver;
  std::string errorCode;
  std::array<RdtPanelView, kRdtPanels> panels;  // by panel number
  std::optional<std::string> message;           // the failure shown in a message box
};

// What the window shows of a dump's result.
RdtWindowView RdtWindowViewOf(const RdtDumpResult& result);
// "[P07]", "[P05]" or "[P06]" by the first of flag bits 0, 1, 2; empty for none.
std::string RdtErrorCode(uint8_t flags);

}  // namespace kx::console
