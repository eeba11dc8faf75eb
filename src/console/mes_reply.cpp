#include "console/mes_reply.h"

namespace kx::console {

namespace {

constexpr std::string_view kEndMark = "]}";
constexpr std::string_view kOkMark = "MES_OK";
constexpr std::string_view kErrorMark = "MES_ERROR";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string MesRequest(std::string_view serialNumber, std::string_view localIp) {
  std::string request = "{name=GET_WWN}{value=SN:";
  request += serialNumber;
  request += "@IP:";
  request += localIp;
  request += "}";
  return request;
}

std::string RebuildMesAnswer(std::string_view output) {
  std::string answer;
  size_t at = 0;
  while (at < output.size()) {
    while (at < output.size() && IsBlank(output[at])) ++at;
    if (at == output.size()) break;
    size_t end = at;
    while (end < output.size() && !IsBlank(output[end]) && end - at < kMesWordMax) ++end;
    answer += ' ';
    answer.append(output.substr(at, end - at));
    at = end;
    if (answer.find(kEndMark) != std::string::npos) break;
  }
  return answer;
}

MesReply ParseMesReply(std::string_view output) {
  MesReply reply;
  reply.answer = RebuildMesAnswer(output);
  const std::string& a = reply.answer;
  const size_t ok = a.find(kOkMark);
  if (ok != std::string::npos) {
    reply.accepted = true;
    reply.okPosition = ok + 1;
    const size_t from = ok + kOkMark.size() + 1;  // one separator after the mark
    if (from < a.size()) reply.wwn = a.substr(from, kMesWwnLength);
    return reply;
  }
  const size_t error = a.find(kErrorMark);
  if (error != std::string::npos) {
    const size_t end = a.find(kEndMark, error);
    if (end != std::string::npos) reply.reason = a.substr(error, end - error);
  } else {
    const size_t end = a.find(kEndMark);
    if (end != std::string::npos) reply.reason = a.substr(0, end + 1);
  }
  return reply;
}

}  // namespace kx::console
