// What a port's panel shows while its worker runs. Only the port's worker (and the host-side
// tests it calls) writes the record, only the main thread reads it: the worker updates it under
// the port lock and posts a PortProgressNotice; the main thread then takes a copy under the same
// lock and draws it. Workers never touch a window.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

// Colours as 0xRRGGBB, the values the panels use.
constexpr uint32_t kColourRed = 0xFF0000;
constexpr uint32_t kColourGreen = 0x008000;

// What the worker asks of the port's watchdog timer: armed on its first notice, killed on its
// last. A request stays until the main thread has taken it.
enum class WatchdogRequest : uint8_t { None, Arm, Kill };

struct PortProgress {
  std::string Caption;  // "Start" or the ItemName of the running item
  uint32_t PanelColour = 0;
  uint32_t MainGauge = 0;  // percent, 0..100
  // The second gauge, driven by the host-side read/write tests.
  bool SecondGaugeVisible = false;
  uint32_t SecondGaugeColour = 0;
  uint64_t SecondGaugeScale = 0;
  uint64_t SecondGaugePosition = 0;
  bool CycleCounterVisible = false;
  std::string CycleCounterText;  // "2/5"
  std::string SerialNumber;
  std::string WWN;
  WatchdogRequest Watchdog = WatchdogRequest::None;
};

}  // namespace kx
