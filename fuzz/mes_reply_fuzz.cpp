// The MES client's reply as "log.txt" may hold it, of any content: the rebuilt answer, the
// acceptance, the WWN and the refusal's reason, each checked against what the reply rules allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/mes_reply.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::console;
  if (size > 256 * 1024) return 0;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const MesReply reply = ParseMesReply(output);
  const std::string& a = reply.answer;
  Require(a.size() <= 2 * size);
  // Every word is preceded by one blank and is at most 1,023 characters long.
  size_t word = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == ' ') {
      Require(i + 1 < a.size() && a[i + 1] != ' ');
      word = 0;
    } else {
      Require(i > 0);
      Require(++word <= kMesWordMax);
    }
  }
  // Reading stops at the first word after which the answer holds the end mark.
  const size_t mark = a.find("]}");
  if (mark != std::string::npos) Require(a.find(' ', mark + 1) == std::string::npos);
  Require(reply.accepted == (a.find("MES_OK") != std::string::npos));
  Require(reply.wwn.size() <= kMesWwnLength);
  if (reply.accepted) {
    Require(reply.okPosition >= 1 && a.compare(reply.okPosition - 1, 6, "MES_OK") == 0);
    Require(reply.reason.empty());
  } else {
    Require(reply.wwn.empty());
    Require(reply.reason.empty() || a.find(reply.reason) != std::string::npos);
  }
  return 0;
}
