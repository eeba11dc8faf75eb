// System firmware image files: the header fields as the station reads them from the stand-in
// images, the file names from the flash code, and the layout of the files over the page map.
#include "production/system_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "production/bin_file.h"
#include "sim/stand_in_images.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SystemImageHeader, StandInImagesCarryTheFieldsTheStationReads) {
  // The two arguments name only the flash-coded pair; the SYS_S and SYS_U images come along with
  // them. The order matters, because the loop pairs images and expectations by index.
  const auto images = sim::StandInFirmwareImages("FDCCBA#A.bin", "FDCCUA#A.bin");
  // Stops the test on a wrong count, since the loop below indexes the four expectations by the
  // number of images.
  ASSERT_EQ(images.size(), 4u);
  const struct {
    const char* name;
    FirmwareImageKind kind;
  } expected[] = {{"FDCCBA#A.bin", FirmwareImageKind::Sata},
                  {"FDCCUA#A.bin", FirmwareImageKind::Usb},
                  {"SYS_S.bin", FirmwareImageKind::Sata},
                  {"SYS_U.bin", FirmwareImageKind::Usb}};
  testing::TempDir dir("system_image_header");
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(images[i].fileName, expected[i].name);
    // The sum check takes a path, so the bytes go to disk first; the header is parsed from the
    // copy in memory.
    const std::string path =
        dir.Write(images[i].fileName, std::string(images[i].bytes.begin(), images[i].bytes.end()));
    EXPECT_TRUE(CheckBinFileSum(path));
    const auto header = ParseSystemImageHeader(images[i].bytes, expected[i].kind);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->ControllerId, "T72");
    // The number is the three digits 021 of the version text: a SATA image has them at the start
    // of FwVersion, a USB image at offset 3.
    EXPECT_EQ(header->VersionNumber, 21);
    if (expected[i].kind == FirmwareImageKind::Sata) {
      EXPECT_EQ(header->FwRevision, "KX1.021 ");
      EXPECT_EQ(header->FwVersion, "02110101012400001");
      EXPECT_EQ(header->ImageCode, (std::array<uint8_t, 2>{0x21, 0x07}));
      EXPECT_TRUE(header->UsbTag.empty());
    } else {
      EXPECT_EQ(header->UsbTag, "U021");
      EXPECT_EQ(header->FwVersion.substr(3, 3), "021");
    }
  }
}

TEST(SystemImageHeader, OnlyTheFirstPageIsAHeaderPageForEveryPageSize) {
  const Bytes image = sim::BuildStandInFirmwareImage({});
  for (size_t pageBytes : {1024u, 2048u, 4096u, 8192u, 16384u, 32768u}) {
    SCOPED_TRACE(pageBytes);
    for (size_t at = 0; at < image.size(); at += pageBytes) {
      // The last page may be shorter than pageBytes; without the minimum the span would run past
      // the end of the image.
      const auto page = std::span(image).subspan(at, std::min(pageBytes, image.size() - at));
      EXPECT_EQ(IsSystemImageHeaderPage(page), at == 0) << "page at " << at;
    }
  }
  // A page too short to hold the magic is none.
  EXPECT_FALSE(IsSystemImageHeaderPage(std::span(image).first(771)));
  // Parsing a page without the magic gives no header at all, unlike a header page cut short, which
  // gives one with empty fields.
  EXPECT_FALSE(ParseSystemImageHeader(std::span(image).subspan(1024), FirmwareImageKind::Sata));
}

TEST(SystemImageHeader, FieldsCutByAShortPageAreEmpty) {
  // The magic at 768 fits, so this still counts as a header page, but a 17-character field
  // starting at 774 would need 791 bytes, one more than there are.
  Bytes page(790, 0);
  std::copy_n("KXSS", 4, page.begin() + 768);
  std::copy_n("1X7", 3, page.begin() + 774);
  const auto header = ParseSystemImageHeader(page, FirmwareImageKind::Sata);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->FwVersion, "");  // 17 characters do not fit
  EXPECT_EQ(header->ControllerId, "");
  EXPECT_FALSE(header->VersionNumber.has_value());
  // Exactly three digits make a number: a letter among them or a missing digit gives nullopt, not
  // a partial value.
  EXPECT_EQ(ParseFirmwareVersionNumber("021"), 21);
  EXPECT_EQ(ParseFirmwareVersionNumber("1X7"), std::nullopt);
  EXPECT_EQ(ParseFirmwareVersionNumber("12"), std::nullopt);
}

TEST(FirmwareFileName, FlashCodeOverTheTemplateAndTheUsbVariant) {
  FlashParamRecord flash;
  flash.CellType = 1;         // F
  flash.InfoWord = 0x0852;    // kind 0, MLC: D
  flash.TotalBlocks = 4096;   // 4,096 blocks per die: C
  flash.Dies = 1;             // A
  flash.SectorsPerPage = 16;  // 8 KB: D
  flash.Channels = 8;         // no letter: the template's '#'
  flash.Banks = 2;
  // With the flag set the flash code plays no part: the fixed name comes back although the record
  // is filled in.
  EXPECT_EQ(SataFirmwareFileName(flash, true), "SYS_S.bin");
  const std::string sata = SataFirmwareFileName(flash, false);
  EXPECT_EQ(sata.size(), 12u);
  EXPECT_EQ(sata.substr(0, 2), "FD");
  EXPECT_EQ(sata.substr(5, 7), "A##.bin");
  // The USB name differs only in the character at index 4, which becomes U; in SYS_S.bin that same
  // position holds the last S.
  EXPECT_EQ(UsbFirmwareFileName(sata), sata.substr(0, 4) + "U" + sata.substr(5));
  EXPECT_EQ(UsbFirmwareFileName("SYS_S.bin"), "SYS_U.bin");
}

TEST(FirmwareFileLayout, PagesOverTheMap) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sizesKB;
    uint8_t sectorsPerPage;
    bool lowPagePad;
    bool fits;
    std::vector<uint16_t> first, count;
  };
  // The expected counts are the size divided by the page size, rounded up, plus one. Files start
  // at entry 20 and must end by entry 47. For 300 KB in 16 KB pages that is 19 + 1 = 20, so the
  // second file starts at 40. In 8 KB pages, 100 and 108 KB take 14 and 15 pages, and 20 + 14 + 15
  // = 49 is one too many.
  const Case cases[] = {
      {"two files, 16 KB pages", {300, 100}, 32, false, true, {20, 40}, {20, 8}},
      {"exact multiple gains a page", {64}, 16, false, true, {20}, {9}},
      {"the map's last entry", {216}, 16, false, true, {20}, {28}},
      {"one entry past the map", {224}, 16, false, false, {}, {}},
      {"second file past the map", {100, 108}, 16, false, false, {}, {}},
      {"low-page pad must fit too", {200}, 16, true, false, {}, {}},
      {"low-page pad fits", {168}, 16, true, true, {20}, {22}},
      {"page below 1 KB", {4}, 1, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareFileList files;
    files.FileCount = static_cast<uint8_t>(c.sizesKB.size());
    for (size_t i = 0; i < c.sizesKB.size(); ++i) files.FileSizeKB[i] = c.sizesKB[i];
    // A marker no successful layout here produces, so a refused layout can be seen to leave the
    // first entry alone.
    files.FirstPage = {7, 7};
    ASSERT_EQ(LayoutFirmwareFiles(files, c.sectorsPerPage, c.lowPagePad), c.fits);
    // Refused cases list no expected pages, so this loop does nothing for them.
    for (size_t i = 0; i < c.first.size(); ++i) {
      EXPECT_EQ(files.FirstPage[i], c.first[i]);
      EXPECT_EQ(files.PageCount[i], c.count[i]);
    }
    if (!c.fits) {
      EXPECT_EQ(files.FirstPage[0], 7);  // left as it was
    }
  }
  // A list with no files entered is refused, not laid out as an empty success.
  FirmwareFileList none;
  EXPECT_FALSE(LayoutFirmwareFiles(none, 16, false));
}

}  // namespace
}  // namespace kx
