// A stand-in for the factory's MES client, built with the tests. What it does is chosen by the
// environment:
//   KX_FAKE_MES_ARGS   a file that receives its argument count and each argument, byte for byte
//   KX_FAKE_MES_MODE   "reply" (default): prints KX_FAKE_MES_REPLY to standard output;
//                      "hang": never ends; "fail": prints nothing and exits with status 3;
//                      "slow": waits KX_FAKE_MES_DELAY_MS, then replies;
//                      "late": leaves a child that replies after KX_FAKE_MES_DELAY_MS (its
//                      process id in the file KX_FAKE_MES_CHILD), and hangs itself;
//                      "fifo": puts a FIFO in place of "log.txt" in its folder and ends;
//                      "link": puts a link to KX_FAKE_MES_TARGET in place of "log.txt" and ends;
//                      "flood": replies, then prints 17 MiB of words
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

void Reply() {
  if (const char* reply = std::getenv("KX_FAKE_MES_REPLY")) std::fputs(reply, stdout);
  std::fflush(stdout);
}

void Wait() {
  const char* ms = std::getenv("KX_FAKE_MES_DELAY_MS");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms != nullptr ? std::atoi(ms) : 1000));
}

[[noreturn]] void Hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* args = std::getenv("KX_FAKE_MES_ARGS")) {
    std::ofstream out(args, std::ios::binary);
    out << "argc=" << argc - 1 << "\n";
    for (int i = 1; i < argc; ++i) out << "[" << argv[i] << "]\n";
  }
  const char* modeText = std::getenv("KX_FAKE_MES_MODE");
  const std::string mode = modeText != nullptr ? modeText : "reply";
  if (mode == "hang") Hang();
  if (mode == "fail") return 3;
  if (mode == "slow") Wait();
  if (mode == "late") {
    const pid_t child = ::fork();
    if (child == 0) {
      Wait();
      Reply();
      return 0;
    }
    if (const char* file = std::getenv("KX_FAKE_MES_CHILD")) std::ofstream(file) << child;
    Hang();
  }
  if (mode == "fifo" || mode == "link") {
    ::unlink("log.txt");
    const char* target = std::getenv("KX_FAKE_MES_TARGET");
    return mode == "fifo" ? ::mkfifo("log.txt", 0644)
                          : ::symlink(target != nullptr ? target : "/", "log.txt");
  }
  Reply();
  if (mode == "flood") {
    const std::string words(1024 * 1024, 'x');
    for (int i = 0; i < 17; ++i) std::printf("%s\n", words.c_str());
  }
  return 0;
}
