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
// up to the first word after which the text holds "]}", or to the end.
std::string RebuildMesAnswer(std::string_view output);

struct MesReply {
  std::string answer;     // the rebuilt text
  bool accepted = false;  // it holds "MES_OK"
  size_t okPosition = 0;  // 1-based position of "MES_OK" in the answer (accepted only)
  std::string wwn;        // the 16 characters after "MES_OK" and one separator (fewer at the end)
  // What the operator is shown for a refusal: from "MES_ERROR" up to "]}"; without "MES_ERROR"
  // the answer's start up to and including the "]" of "]}"; without "]}" empty.
  std::string reason;
};
MesReply ParseMesReply(std::string_view output);

}  // namespace kx::console
