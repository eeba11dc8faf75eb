// The simulated drive's IDENTIFY data against the ATA rules a real SATA drive keeps, and against
// an independent decoder (hdparm --Istdin, from the Debian package hdparm).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/drive_data.h"
#include "support/temp_dir.h"

namespace kx::sim {
namespace {

constexpr uint64_t kSectors = 250'069'680;

uint16_t Word(const SectorBytes& b, size_t word) {
  return static_cast<uint16_t>(b[word * 2] | b[word * 2 + 1] << 8);
}

DriveIdentity WithoutWwn() {
  DriveIdentity id;
  id.wwn = 0;
  return id;
}

TEST(IdentifyData, KeepsTheRulesOfASataDrive) {
  for (const DriveIdentity& id : {DriveIdentity{}, WithoutWwn()}) {
    SCOPED_TRACE(id.wwn ? "with a WWN" : "without a WWN");
    const SectorBytes b = BuildIdentifyData(id, kSectors);
    uint8_t sum = 0;
    for (uint8_t byte : b) sum = static_cast<uint8_t>(sum + byte);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(b[510], 0xA5);
    // The station takes the SATA speeds from byte 152 (word 76 low): Gen1, Gen2 and Gen3.
    EXPECT_EQ(b[152], 0x0E);
    EXPECT_NE(Word(b, 77) & 0x000E, 0);  // a negotiated speed
    // One selected DMA mode: multiword (word 63 bits 8..10) or Ultra (word 88 bits 8..14).
    const bool multiword = Word(b, 63) & 0x0700;
    const bool ultra = Word(b, 88) & 0x7F00;
    EXPECT_NE(multiword, ultra);
    // Words 84 and 87 bit 8 say words 108..111 hold the WWN.
    EXPECT_EQ((Word(b, 84) & 0x0100) != 0, id.wwn != 0);
    EXPECT_EQ((Word(b, 87) & 0x0100) != 0, id.wwn != 0);
    const uint64_t wwn = uint64_t{Word(b, 108)} << 48 | uint64_t{Word(b, 109)} << 32 |
                         uint64_t{Word(b, 110)} << 16 | Word(b, 111);
    EXPECT_EQ(wwn, id.wwn);
  }
}

// hdparm --Istdin's decoding of the data, which it reads as 256 hexadecimal words.
std::string Hdparm(const SectorBytes& b) {
  kx::testing::TempDir dir("identify");
  std::string words;
  for (size_t w = 0; w < 256; ++w) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x%c", Word(b, w), w % 8 == 7 ? '\n' : ' ');
    words += text;
  }
  const std::string file = dir.Write("identify.txt", words);
  const std::string command = "hdparm --Istdin < '" + file + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  ::pclose(pipe);
  return out;
}

// The line of the output that starts (after blanks) with the given text.
std::string LineStartingWith(const std::string& text, const std::string& start) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, start.size(), start) == 0) return line;
    at = end + 1;
  }
  return {};
}

TEST(IdentifyData, HdparmDecodesASataDrive) {
  ASSERT_EQ(std::system("command -v hdparm >/dev/null 2>&1"), 0)
      << "hdparm is not installed (scripts/deps.sh installs it)";
  DriveIdentity id;
  id.model = "KXR30X TEST MODEL";
  id.serial = "SN0123456789";
  const std::string out = Hdparm(BuildIdentifyData(id, kSectors));
  SCOPED_TRACE(out);
  EXPECT_NE(out.find("Checksum: correct"), std::string::npos);
  EXPECT_NE(LineStartingWith(out, "Model Number:").find("KXR30X TEST MODEL"), std::string::npos);
  EXPECT_NE(LineStartingWith(out, "Serial Number:").find("SN0123456789"), std::string::npos);
  EXPECT_NE(LineStartingWith(out, "Transport:").find("Serial"), std::string::npos);
  EXPECT_NE(LineStartingWith(out, "LBA48  user addressable sectors:").find("250069680"),
            std::string::npos);
  for (const char* speed : {"Gen1 signaling speed (1.5Gb/s)", "Gen2 signaling speed (3.0Gb/s)",
                            "Gen3 signaling speed (6.0Gb/s)"}) {
    EXPECT_NE(out.find(speed), std::string::npos) << speed;
  }
  // One mode selected (marked *), and no "(?)" for a contradiction.
  const std::string dma = LineStartingWith(out, "DMA:");
  EXPECT_EQ(std::count(dma.begin(), dma.end(), '*'), 1) << dma;
  EXPECT_NE(dma.find("*udma6"), std::string::npos) << dma;
  EXPECT_EQ(dma.find("(?)"), std::string::npos) << dma;
  EXPECT_NE(LineStartingWith(out, "Logical Unit WWN Device Identifier:").find("5acde48000000001"),
            std::string::npos);

  const std::string without = Hdparm(BuildIdentifyData(WithoutWwn(), kSectors));
  EXPECT_NE(without.find("Checksum: correct"), std::string::npos);
  EXPECT_EQ(without.find("World wide name"), std::string::npos);
  EXPECT_EQ(without.find("WWN Device Identifier"), std::string::npos);
}

}  // namespace
}  // namespace kx::sim
