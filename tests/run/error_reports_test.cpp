// Error reports of codes 4, 7 and 8: file names, the download report's table line, hex dump and
// raw tail within the 2,048-byte slot, and which drives get a report. Also the JPEG screen
// capture.
#include "run/error_reports.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <string>

#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "run/run_records.h"
#include "run/run_test_support.h"
#include "run/screen_capture.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

using testing::TempDir;

// Report names stop at the minute, so the 5 seconds show up just in the screen capture's name.
constexpr platform::LocalTime kEnd{2014, 8, 20, 15, 30, 5, 0, 3};

// Multiplying by 7 makes any 256 neighbouring bytes differ from each other, so a dump that starts
// at the wrong byte cannot match by chance.
std::vector<uint8_t> CountingSlot() {
  std::vector<uint8_t> slot(kErrorDetailSize);
  for (size_t i = 0; i < slot.size(); ++i) slot[i] = static_cast<uint8_t>(i * 7);
  return slot;
}

// Meant for the text part of a report. The raw tail must be cut off first, since its bytes may
// include 0x0A and would be counted as lines.
size_t Lines(std::string_view text) {
  return static_cast<size_t>(std::ranges::count(text, '\n'));
}

TEST(ErrorReportFileName, EndTimePortAndASafeSerialOfAtMost40Characters) {
  // The 05 is port 4 counted from 1, not the seconds of kEnd; the next case, port 49 giving 50,
  // tells the two apart.
  EXPECT_EQ(ErrorReportFileName("log/", kEnd, 4, "KX0001"), "log/Error_201408201530_05_KX0001.txt");
  EXPECT_EQ(ErrorReportFileName("log/", kEnd, 49, "a/b"), "log/Error_201408201530_50_a_b.txt");
  const std::string longSerial(50, 'S');
  EXPECT_EQ(ErrorReportFileName("", kEnd, 0, longSerial),
            "Error_201408201530_01_" + std::string(40, 'S') + ".txt");
}

struct DownloadCase {
  const char* name;
  uint8_t sectorsPerPage;
  uint8_t kind;
  const char* firstLine;  // nullptr: no table line
  size_t dumpLines;
};

class DownloadReport : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadReport, TableLineHexDumpInsideTheSlotAndTheRawTail) {
  const DownloadCase& c = GetParam();
  std::vector<uint8_t> slot = CountingSlot();
  // Byte 0 selects the table named in the first line and byte 1 is the channel printed there,
  // hence "ch 3" in the cases.
  slot[0] = c.kind;
  slot[1] = 3;
  FlashParamRecord flash;
  flash.SectorsPerPage = c.sectorsPerPage;
  PortRecord record;
  record.ErrorCode = 8;
  const std::string text = ErrorReportContent(slot, flash, record);

  // This has to be an ASSERT: with a shorter text the subtraction in the next statement would wrap
  // around.
  ASSERT_GE(text.size(), kDownloadReportRawBytes);
  const std::string lines = text.substr(0, text.size() - kDownloadReportRawBytes);
  // The tail repeats the slot from byte 0, kind and channel included, whereas the hex dump leaves
  // those two bytes out.
  EXPECT_EQ(text.substr(lines.size()),
            std::string(reinterpret_cast<const char*>(slot.data()), kDownloadReportRawBytes));
  size_t dumpAt = 0;
  if (c.firstLine != nullptr) {
    ASSERT_EQ(lines.substr(0, std::strlen(c.firstLine)), c.firstLine);
    dumpAt = std::strlen(c.firstLine);
  }
  // The table line, where there is one, also ends in a newline and is taken off the count.
  EXPECT_EQ(Lines(lines) - (c.firstLine != nullptr ? 1 : 0), c.dumpLines);
  // The dump starts at slot byte 2 with offset 0.
  char first[64];
  // The line has 39 characters: 7 for the offset, 16 digits, 14 for the separators and 2 for the
  // line end, so 64 bytes are enough.
  std::snprintf(first, sizeof first, "0000 : %02X, %02X, %02X, %02X, %02X, %02X, %02X, %02X\r\n",
                slot[2], slot[3], slot[4], slot[5], slot[6], slot[7], slot[8], slot[9]);
  if (c.dumpLines > 0) {
    EXPECT_EQ(lines.substr(dumpAt, std::strlen(first)), first);
  }
  if (c.dumpLines == 255) {
    // The last whole line of the slot: offset 07F0, bytes 2034..2041.
    char last[64];
    std::snprintf(last, sizeof last, "07F0 : %02X, %02X, %02X, %02X, %02X, %02X, %02X, %02X\r\n",
                  slot[2034], slot[2035], slot[2036], slot[2037], slot[2038], slot[2039],
                  slot[2040], slot[2041]);
    EXPECT_TRUE(lines.ends_with(last));
  }
}

// Kind 7 names no table but is still dumped, and a page size of 0 keeps the table line but gives
// no dump. The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadReport,
    ::testing::Values(DownloadCase{"Defect8K", 16, 208, "ch 3 defect table compare fail\r\n", 255},
                      DownloadCase{"Early2K", 4, 209, "ch 3 early table compare fail\r\n", 255},
                      DownloadCase{"Remap512", 1, 210, "ch 3 remap table compare fail\r\n", 64},
                      DownloadCase{"Smart", 16, 211, "ch 3 smart table compare fail\r\n", 255},
                      DownloadCase{"OtherKind", 16, 7, nullptr, 255},
                      DownloadCase{"NoPageSize", 0, 208, "ch 3 defect table compare fail\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorReportContent, AFlashInterfaceReportRefinesTheReportedCodeCountAndSubError) {
  std::vector<uint8_t> slot(kErrorDetailSize, 0);
  // Entries of channel, bank, kind from byte 4: an erase failure on CH#0 BK#0, an ECC failure
  // on CH#1 BK#0, then the end of the list.
  const uint8_t entries[] = {0, 0, 4, 0, 1, 0, 7, 0, 0xFF};
  // Each entry takes four bytes, the last of them 0 here, and 0xFF in the place of a channel ends
  // the list. Without it the zeros that follow would read as further entries of channel 0, bank 0.
  std::ranges::copy(entries, slot.begin() + 4);
  FlashParamRecord flash;
  flash.Channels = 4;
  flash.Banks = 2;
  PortRecord record;
  record.ErrorCode = record.ReportedErrorCode = 4;
  const std::string text = ErrorReportContent(slot, flash, record);
  EXPECT_EQ(text.substr(0, 27), "Flash Interface Test Fail\r\n");
  EXPECT_NE(text.find("Flash ECC fail. Ch#01, Bank#00\r\n"), std::string::npos);
  // ErrorReportContent changes the record it is given besides returning the text. The reported
  // code moves on from 4, and the error count is 2, one for each entry in the list.
  EXPECT_EQ(record.ReportedErrorCode, 54u);
  EXPECT_EQ(record.ErrorCount, 2u);
  EXPECT_EQ(record.SubError, 1u);
}

TEST(ErrorReportContent, APreformatReportComesFromTheScanRecordsAfterTheCount) {
  PortRecord record;
  record.ErrorCode = record.ReportedErrorCode = 7;
  FlashParamRecord flash;
  flash.Channels = 4;
  // An empty slot (an abort before any Preformat failure): no record, no line, codes kept.
  EXPECT_EQ(ErrorReportContent(std::vector<uint8_t>(kErrorDetailSize, 0), flash, record), "");
  EXPECT_EQ(record.ReportedErrorCode, 7u);
}

TEST(ErrorReportContent, AShortOrMissingSlotReadsAsZeros) {
  FlashParamRecord flash;
  flash.SectorsPerPage = 16;
  PortRecord record;
  record.ErrorCode = 8;
  const std::string text = ErrorReportContent({}, flash, record);
  // A kind of 0 names no table, so the text begins directly with the dump.
  EXPECT_EQ(text.substr(0, 7), "0000 : ");
  EXPECT_EQ(text.substr(text.size() - kDownloadReportRawBytes),
            std::string(kDownloadReportRawBytes, '\0'));
}

TEST(ErrorReportContent, OtherCodesHaveNoReport) {
  for (uint32_t code : {0u, 1u, 5u, 35u}) EXPECT_FALSE(HasErrorReport(code)) << code;
  for (uint32_t code : {4u, 7u, 8u}) EXPECT_TRUE(HasErrorReport(code)) << code;
  PortRecord record;
  record.ErrorCode = 35;
  EXPECT_TRUE(ErrorReportContent(CountingSlot(), {}, record).empty());
}

class ErrorReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buffers must exist before a test fills a port's slot. The check sits in SetUp because
    // ASSERT macros cannot be used in a constructor.
    ASSERT_TRUE(station->AllocPortBuffers());
    station->RunContext(2).Flash.SectorsPerPage = 4;
  }
  TempDir dir{"error_reports"};
  platform::TestPlatform platform;
  ScopedStation station;
  ScopedRunRecords run;
};

TEST_F(ErrorReportsTest, OnlyCodes4And7And8OfTheListedDrivesGetAFile) {
  PortTable& table = run->PortStatusTable;
  // Port 1 is in the round but has a code without a report; port 5 has a code with one but is not
  // in the round. Neither may leave a file.
  const std::pair<int, uint32_t> drives[] = {{0, 4}, {1, 35}, {2, 8}, {3, 7}, {5, 8}};
  for (auto [port, code] : drives) {
    table[static_cast<size_t>(port)].ErrorCode = code;
    table[static_cast<size_t>(port)].SerialNumber = "SN" + std::to_string(port);
  }
  std::ranges::copy(CountingSlot(), station->PortErrorDetail.Slot(2, 8).begin());
  const std::string logDir = dir.Path().string() + "/";
  const std::vector<int> ports = {0, 1, 2, 3};  // port 5 is not in the round
  WriteErrorReports(logDir, kEnd, ports, table);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Error_201408201530_01_SN0.txt",
                                             "Error_201408201530_03_SN2.txt",
                                             "Error_201408201530_04_SN3.txt"}));
  // The port's own flash page size (2 KB here): 255 dump lines, then the raw tail.
  const std::string download = TempDir::Read(logDir + "Error_201408201530_03_SN2.txt");
  // CountingSlot starts with 0, which names no table, so the text before the tail is the dump
  // alone: 255 * 39 = 9,945 bytes.
  EXPECT_EQ(download.size() - kDownloadReportRawBytes,
            255u * std::string_view("0000 : 00, 00, 00, 00, 00, 00, 00, 00\r\n").size());
  // Two rounds in the same minute write over the report.
  table[2].ErrorCode = 4;
  // Port, serial and minute are unchanged, so the name is the same. The new code gives another
  // text, which shows that the file was replaced.
  WriteErrorReports(logDir, kEnd, ports, table);
  EXPECT_NE(TempDir::Read(logDir + "Error_201408201530_03_SN2.txt"), download);
}

TEST(ScreenCapture, WritesAJpegNamedWithTheEndTime) {
  kx::testing::CoreApp();
  platform::TestPlatform platform;
  TempDir dir("screen_capture");
  const std::string path = ScreenCaptureFileName(dir.Path().string() + "/", kEnd);
  // Month, day, hour, minute and second, without the year: 08 20 15 30 05.
  EXPECT_EQ(path, dir.Path().string() + "/Image_0820153005.jpg");
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(SaveScreenCapture(image, path));
  const std::string bytes = TempDir::Read(path);
  ASSERT_GE(bytes.size(), 3u);
  // A JPEG file starts with these three bytes, so this checks the content itself and not the
  // name's ending.
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  QImageReader reader(QString::fromStdString(path));
  EXPECT_EQ(reader.format(), "jpeg");
  // JPEG does not keep pixels exactly, so the size is compared and the colours are not.
  EXPECT_EQ(reader.read().size(), QSize(64, 48));

  // A folder in the way: no file, false.
  EXPECT_FALSE(SaveScreenCapture(image, dir.Path().string()));
}

}  // namespace
}  // namespace kx
