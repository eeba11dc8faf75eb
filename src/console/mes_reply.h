// The MES exchange's texts: the request for a drive's WWN and the reply the MES client writes,
// read as the station reads it. Standard library only. A reply word longer than 1,023
// characters is read as several words of at most 1,023.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx::console {

inline constexpr size_t kMesWordMax = 1023;
inline constexpr size_t kMesWwnLength = 16;

// "{name=GET_WWN}{value=SN:<serial>@IP:<ip>}".
std::string MesRequest(std::string_view serialNumber, std::string_view localIp);

// The reply as the station reads it: every whitespace-separated word preceded by one blank,
// up to the first word after which the text holds "]}", or to the end. The output is taken
// piece by piece as it is read from the file, in one pass, so reading stops at the answer's end
// whatever follows it.
class MesAnswerReader {
 public:
  // Takes the next piece of output; false once the answer is complete (no more is needed).
  bool Take(std::string_view piece);
  // The answer, with a word the output ended in.
  std::string Finish();

 private:
  void EndWord();

  std::string answer_;
  std::string word_;
  bool complete_ = false;
};
std::string RebuildMesAnswer(std::string_view output);

struct MesReply {
  std::string answer;     // the rebuilt text
  bool accepted = false;  // it holds "MES_OK"
  size_t okPosition = 0;  // 1-based position of "MES_OK" in the answer (accepted only)
  std::string wwn;        // the 16 characters after "MES_OK" and one separator (fewer at the end)
  // Accepted with a WWN the station can use: exactly 16 hexadecimal digits, followed by the
  // answer's end, a blank or "]}". Anything else (no WWN, a short or long one, other characters
  // in it or stuck to it) is a reply the station refuses.
  bool wwnValid = false;
  // What the operator is shown for a refusal: from "MES_ERROR" up to "]}"; without "MES_ERROR"
  // the answer's start up to and including the "]" of "]}"; without "]}" empty.
  std::string reason;
};
MesReply ParseMesReply(std::string_view output);
// The same from an answer already rebuilt.
MesReply MesReplyFromAnswer(std::string answer);

}  // namespace kx::console
