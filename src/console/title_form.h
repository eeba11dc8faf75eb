// The title window's core: before the main window is shown the operator gives the batch's first
// serial number, as a work order and a number (form 1) or as three alphanumeric pieces (form 2),
// and whether it is to be increased automatically. The form is the settings' ShowTitle value
// when the window is made; any other non-zero value takes no text, only the choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx::console {

inline constexpr int kTitlePieceMax = 7;        // Edit1 and Edit3 (tags 0 and 2)
inline constexpr int kTitleMiddlePieceMax = 4;  // Edit2 (tag 1)

struct TitleTexts {
  std::string workOrder;      // WOEdit
  std::string number;         // SNEdit
  std::string piece1;         // Edit1
  std::string piece2;         // Edit2
  std::string piece3;         // Edit3
  bool autoIncrease = false;  // SNChkBx
};

class TitleCore {
 public:
  explicit TitleCore(uint8_t showTitle) : form_(showTitle) {}

  bool ShowsWorkOrder() const { return form_ == 1; }
  bool ShowsPieces() const { return form_ == 2; }

  // OK: the serial number of the form and the choice become the results.
  void Ok(const TitleTexts& texts);
  // Cancel leaves the results as they were.
  void Cancel() {}

  const std::string& TitleSerialNumber() const { return serialNumber_; }
  uint32_t TitleAutoIncrease() const { return autoIncrease_; }

  // The serial number the form composes from the texts.
  std::string Compose(const TitleTexts& texts) const;

  // The pieces' key filter on one typed character (a Unicode code point): the character to type,
  // or nullopt when it is dropped. Enter, Backspace, ASCII digits and upper-case ASCII letters
  // pass; lower-case ASCII letters become upper case; every other character from the blank
  // upwards is dropped, whatever its script ("é", "Ａ"); control characters below the blank
  // pass.
  static std::optional<char32_t> FilterKey(char32_t c);
  // The pieces' length limit by tag (0 and 2: 7 characters, 1: 4): the text cut to it.
  static std::string CutPiece(int tag, std::string_view text);

 private:
  uint8_t form_;
  std::string serialNumber_;
  uint32_t autoIncrease_ = 0;
};

}  // namespace kx::console
