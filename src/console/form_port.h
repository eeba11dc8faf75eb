// What START and the round ask of the window's settings pages. The window gives the model its
// pages with StationModel::SetFormPort; without pages the settings stay as the console holds
// them.
#pragma once

#include <string_view>

#include "run/console_controls.h"

namespace kx::console {

class FormPort {
 public:
  virtual ~FormPort() = default;
  // The controls into the settings; false when a number edit was refused (the operator was
  // told): the action that asked ends.
  virtual bool TakeForm() = 0;
  // The chosen flash part into the settings.
  virtual void ApplyFlashChoice() = 0;
  // The settings onto the controls.
  virtual void ShowForm() = 0;
  // The window's values for START and the round; false when one was refused (the operator was
  // told).
  virtual bool ReadControls(ConsoleControls& controls) = 0;
  // The serial number and UID counters onto their edits: what the next take of the controls
  // saves is then what the round has saved, never a number it has handed out.
  virtual void ShowCounters(std::string_view serial, std::string_view uid) = 0;
};

}  // namespace kx::console
