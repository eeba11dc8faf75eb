/*
 * Writes the WWN request and turns the client's raw output into an accept or refuse result. Output
 * runs through MesAnswerReader, which puts one blank before a word and stops at the end mark;
 * MesReplyFromAnswer then searches that rebuilt text, so its positions don't refer to the raw
 * output. A reader serves one answer: Take for the pieces in order, then a single Finish, which
 * moves the text out.
 */
#include "console/mes_reply.h"

#include <algorithm>
#include <utility>

namespace kx::console {

namespace {

constexpr std::string_view kEndMark = "]}";
constexpr std::string_view kOkMark = "MES_OK";
constexpr std::string_view kErrorMark = "MES_ERROR";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 16 hexadecimal digits at `from` of the rebuilt answer, standing alone.
bool WwnAt(std::string_view answer, size_t from) {
  // `from` can lie one past the end when the mark closes the answer. Testing that first keeps the
  // unsigned subtraction from wrapping and substr from throwing.
  if (from > answer.size() || answer.size() - from < kMesWwnLength) return false;
  const std::string_view wwn = answer.substr(from, kMesWwnLength);
  if (!std::all_of(wwn.begin(), wwn.end(), IsHexDigit)) return false;
  const std::string_view rest = answer.substr(from + kMesWwnLength);
  return rest.empty() || rest.front() == ' ' || rest.starts_with(kEndMark);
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

void MesAnswerReader::EndWord() {
  if (word_.empty()) return;
  answer_ += ' ';
  answer_ += word_;
  // A blank stands before every word, so the mark can only lie within the word just added.
  complete_ = word_.find(kEndMark) != std::string::npos;
  word_.clear();
}

bool MesAnswerReader::Take(std::string_view piece) {
  for (const char c : piece) {
    if (complete_) break;
    if (IsBlank(c)) {
      EndWord();
      continue;
    }
    word_ += c;
    if (word_.size() == kMesWordMax) EndWord();
  }
  return !complete_;
}

std::string MesAnswerReader::Finish() {
  // A last word with no blank after it is still in word_, so it is added here and may complete the
  // answer.
  if (!complete_) EndWord();
  return std::move(answer_);
}

std::string RebuildMesAnswer(std::string_view output) {
  MesAnswerReader reader;
  reader.Take(output);
  return reader.Finish();
}

MesReply ParseMesReply(std::string_view output) {
  return MesReplyFromAnswer(RebuildMesAnswer(output));
}

MesReply MesReplyFromAnswer(std::string answer) {
  MesReply reply;
  reply.answer = std::move(answer);
  const std::string& a = reply.answer;
  // The OK mark is looked for first and wins even if the answer also holds the error mark.
  const size_t ok = a.find(kOkMark);
  if (ok != std::string::npos) {
    reply.accepted = true;
    reply.okPosition = ok + 1;
    const size_t from = ok + kOkMark.size() + 1;  // one separator after the mark
    // For " MES_OK" the mark is at 1 and `from` is 8 in a text of 7, so wwn stays empty.
    if (from < a.size()) reply.wwn = a.substr(from, kMesWwnLength);
    reply.wwnValid = WwnAt(a, from);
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
