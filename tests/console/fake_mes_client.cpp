// A stand-in for the factory's MES client, built with the tests. What it does is chosen by the
// environment:
//   KX_FAKE_MES_ARGS   a file that receives its argument count and each argument, byte for byte
//   KX_FAKE_MES_MODE   "reply" (default): prints KX_FAKE_MES_REPLY to standard output;
//                      "hang": never ends; "fail": prints nothing and exits with status 3
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* args = std::getenv("KX_FAKE_MES_ARGS")) {
    std::ofstream out(args, std::ios::binary);
    out << "argc=" << argc - 1 << "\n";
    for (int i = 1; i < argc; ++i) out << "[" << argv[i] << "]\n";
  }
  const char* modeText = std::getenv("KX_FAKE_MES_MODE");
  const std::string mode = modeText != nullptr ? modeText : "reply";
  if (mode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (mode == "fail") return 3;
  if (const char* reply = std::getenv("KX_FAKE_MES_REPLY")) std::fputs(reply, stdout);
  return 0;
}
