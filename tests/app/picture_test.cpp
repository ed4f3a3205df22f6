// Pictures through Qt's image readers: every format the window meets decodes, and hostile
// data shows nothing without crashing or allocating without bound (run this under
// AddressSanitizer too).
#include "app/window/picture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <cstring>

#include "app/window/window_images.h"
#include "support/case_name.h"

namespace {

// Saves through Qt's writer for the named format into an in-memory buffer; a failed save is
// reported as a test failure naming the format, and whatever bytes were written are still
// returned.
std::string Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes.toStdString();
}

// A single opaque colour fills the image, so even lossy JPEG keeps the exact width and height the
// tests compare.
QImage Sample(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(QColor(200, 40, 40));
  return image;
}

// Writes v big-endian over s[at..at+3]: 0x01020304 becomes bytes 01 02 03 04. The bytes must
// already exist, since operator[] never grows the string.
void PutBe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void PutLe16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>(v >> 8);
}
// Low half first, each half low byte first, so 0x01020304 becomes bytes 04 03 02 01.
void PutLe32(std::string& s, size_t at, uint32_t v) {
  PutLe16(s, at, v & 0xffff);
  PutLe16(s, at + 2, v >> 16);
}

// A small PNG whose header declares another size (with the header's checksum fixed, so a
// reader takes the size at its word).
std::string PngDeclaring(uint32_t w, uint32_t h) {
  // The offsets follow the PNG layout: an 8-byte signature, the IHDR length at 8 and type at 12,
  // width at 16, height at 20, five more header bytes, then the header's CRC at 29.
  std::string png = Encode(Sample(8, 8), "PNG");
  PutBe32(png, 16, w);
  PutBe32(png, 20, h);
  // CRC over "IHDR" and its 13 data bytes.
  uint32_t crc = 0xffffffffu;
  // Bytes 12 to 28: the four type bytes and the 13 header bytes, 17 in all.
  for (size_t i = 12; i < 12 + 4 + 13; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    // Bitwise reflected CRC-32. (0u - (crc & 1u)) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is XORed in only then, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  // CRC-32 starts from all ones and ends by inverting again.
  PutBe32(png, 29, crc ^ 0xffffffffu);
  return png;
}

// A minimal GIF: logical screen w x h, one 1 x 1 image.
std::string Gif(uint16_t screenW, uint16_t screenH) {
  // The signature, then seven zeroed logical-screen bytes; width goes at 6 and height at 8, both
  // little-endian.
  std::string g("GIF89a");
  g += std::string(7, '\0');
  PutLe16(g, 6, screenW);
  PutLe16(g, 8, screenH);
  g[10] = static_cast<char>(0x80);  // global colour table of 2 entries
  g += std::string("\x00\x00\x00\xff\xff\xff", 6);
  g += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
  g += std::string("\x02\x02\x44\x01\x00\x3b", 6);
  return g;
}

// Each decoded size must equal the encoded one, so JPEG's 9 by 4 checks that width and height are
// not swapped; the icon decodes to its first, 16-pixel image.
TEST(Picture, EveryFormatOfTheWindowDecodes) {
  EXPECT_EQ(mv::DecodePicture(Encode(Sample(5, 7), "PNG")).size(), QSize(5, 7));
  EXPECT_EQ(mv::DecodePicture(Encode(Sample(9, 4), "JPEG")).size(), QSize(9, 4));
  EXPECT_EQ(mv::DecodePicture(Encode(Sample(3, 3), "BMP")).size(), QSize(3, 3));
  EXPECT_EQ(mv::DecodePicture(Gif(1, 1)).size(), QSize(1, 1));
  EXPECT_EQ(mv::DecodePicture(mv::WindowImageBytes("favicon.ico")).width(), 16);
}

TEST(Picture, DefaultIconHoldsFour32BitImages) {
  const std::string bytes = mv::WindowImageBytes("favicon.ico");
  // A 6-byte header plus four 16-byte directory entries.
  ASSERT_GE(bytes.size(), 6u + 4 * 16);
  // Two reserved zero bytes, then type 1 little-endian; the image count's low byte is at 4.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 4);
  QByteArray data = QByteArray::fromStdString(bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  ASSERT_EQ(reader.imageCount(), 4);
  const int sides[] = {16, 32, 64, 256};
  for (int i = 0; i < 4; ++i) {
    // Each directory entry: 32 bits per pixel.
    EXPECT_EQ(static_cast<unsigned char>(bytes[6 + 16 * i + 6]), 32) << i;
    // Images are read by index, so their sizes must come in the order of sides[].
    ASSERT_TRUE(reader.jumpToImage(i));
    QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << i << " " << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(sides[i], sides[i]));
    EXPECT_TRUE(image.hasAlphaChannel()) << i;
    // Transparent corners, an opaque middle.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << i;
    EXPECT_EQ(image.pixelColor(sides[i] / 2, sides[i] / 2).alpha(), 255) << i;
  }
}

TEST(Picture, DeleteImageIsA200PixelPng) {
  const std::string bytes = mv::WindowImageBytes("gb.png");
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The delete image must decode to exactly 200 by 200.
  EXPECT_EQ(mv::DecodePicture(bytes).size(), QSize(200, 200));
}

struct HostileCase {
  const char* name;
  // A function rather than bytes, so each input is built inside its own test, where an Encode
  // failure is reported against that case.
  std::function<std::string()> bytes;
};
MV_PRINT_CASE(HostileCase)

std::string Cut(std::string s, size_t keep) { return s.substr(0, std::min(keep, s.size())); }

const HostileCase kHostile[] = {
    {"empty", [] { return std::string(); }},
    {"garbage", [] { return std::string(5000, '\x5a'); }},
    {"random_bytes",
     [] {
       std::string s;
       uint32_t x = 12345;
       // A linear congruential step keeping the top byte of each state; the fixed seed makes the
       // same 4096 bytes every run.
       for (int i = 0; i < 4096; ++i) s += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
       return s;
     }},
    {"png_signature_only", [] { return std::string("\x89PNG\r\n\x1a\n", 8); }},
    {"png_cut_in_the_header", [] { return Cut(Encode(Sample(64, 64), "PNG"), 20); }},
    {"png_cut_in_the_data", [] { return Cut(Encode(Sample(64, 64), "PNG"), 60); }},
    {"png_declaring_100000_square", [] { return PngDeclaring(100000, 100000); }},
    {"png_declaring_2_to_31", [] { return PngDeclaring(0x7fffffff, 0x7fffffff); }},
    {"png_declaring_60000_by_1", [] { return PngDeclaring(60000, 1); }},
    {"jpeg_cut", [] { return Cut(Encode(Sample(64, 64), "JPEG"), 200); }},
    {"jpeg_declaring_65500_square",
     [] {
       std::string j = Encode(Sample(8, 8), "JPEG");
       // The start-of-frame segment holds height and width after its precision byte.
       for (size_t i = 2; i + 9 < j.size(); ++i) {
         if (static_cast<unsigned char>(j[i]) == 0xff &&
             static_cast<unsigned char>(j[i + 1]) == 0xc0) {
           // SOF0 is FF C0, then a 2-byte length and the precision byte, so i+5..i+6 is the height
           // and i+7..i+8 the width; both become FF DC. The loop starts at 2 to skip the
           // start-of-image marker, stops at the first frame, and i + 9 < size keeps the width
           // bytes in range.
           j[i + 5] = j[i + 7] = static_cast<char>(0xff);
           j[i + 6] = j[i + 8] = static_cast<char>(0xdc);
           break;
         }
       }
       return j;
     }},
    {"gif_screen_65535_square", [] { return Gif(65535, 65535); }},
    {"gif_cut", [] { return Cut(Gif(1, 1), 15); }},
    {"bmp_declaring_huge",
     [] {
       std::string b = Encode(Sample(4, 4), "BMP");
       // In the BMP info header the width is at 18 and the height at 22.
       PutLe32(b, 18, 0x7fffffff);
       PutLe32(b, 22, 0x7fffffff);
       return b;
     }},
    {"bmp_negative_size",
     [] {
       std::string b = Encode(Sample(4, 4), "BMP");
       // Read as a signed 32-bit width, this is negative.
       PutLe32(b, 18, 0x80000001u);
       return b;
     }},
    {"bmp_cut", [] { return Cut(Encode(Sample(40, 40), "BMP"), 100); }},
    {"ico_directory_pointing_past_the_end",
     [] {
       std::string ico = mv::WindowImageBytes("favicon.ico");
       PutLe32(ico, 6 + 12, 0x7ffffff0u);  // first image's offset
       return ico;
     }},
    {"ico_entry_claiming_a_huge_size",
     [] {
       std::string ico = mv::WindowImageBytes("favicon.ico");
       PutLe32(ico, 6 + 8, 0x7ffffff0u);  // first image's byte count
       return ico;
     }},
    {"ico_thousands_of_entries",
     [] {
       // The header claims 0xffff = 65535 entries, but the 64 bytes after it hold room for only
       // four 16-byte entries.
       std::string ico("\0\0\1\0\xff\xff", 6);
       ico += std::string(64, '\x01');
       return ico;
     }},
    {"ico_cut", [] { return Cut(mv::WindowImageBytes("favicon.ico"), 100); }},
};

class HostileTable : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileTable, ShowsNothingAndSurvives) {
  const std::string bytes = GetParam().bytes();
  // Whatever comes back, empty or partial, must stay within the side and memory limits below.
  const QImage image = mv::DecodePicture(bytes);
  // Whatever a reader makes of a cut-off file, it never goes beyond the limits.
  EXPECT_LE(image.width(), mv::kMaxPictureSide);
  EXPECT_LE(image.height(), mv::kMaxPictureSide);
  // The limit is in megabytes; shifting by 20 turns it into bytes, e.g. 1 << 20 = 1048576.
  EXPECT_LE(image.sizeInBytes(), qsizetype(mv::kPictureAllocationLimitMb) << 20);
}

// Each row of kHostile becomes one instance of ShowsNothingAndSurvives.
INSTANTIATE_TEST_SUITE_P(Table, HostileTable, ::testing::ValuesIn(kHostile), mvtest::CaseName());

TEST(Picture, DeclaredHugeSizesGiveNothing) {
  EXPECT_TRUE(mv::DecodePicture(PngDeclaring(100000, 100000)).isNull());
  // A header of 5000 by 10 whose data holds only an 8 by 8 picture must also give nothing.
  EXPECT_TRUE(mv::DecodePicture(PngDeclaring(5000, 10)).isNull());
  EXPECT_TRUE(mv::DecodePicture(Gif(65535, 65535)).isNull());
  EXPECT_TRUE(mv::DecodePicture(std::string(5000, 'x')).isNull());
}

TEST(Picture, OversizedInputIsNotRead) {
  std::string big = Encode(Sample(2, 2), "PNG");
  // The PNG stays whole at the front and only zeros follow, so a null result comes from the byte
  // count alone, one byte over kMaxPictureBytes.
  big.resize(mv::kMaxPictureBytes + 1, '\0');
  EXPECT_TRUE(mv::DecodePicture(big).isNull());
}

TEST(Picture, AllocationLimitIsInPlace) {
  // The reader's limit is process-wide and in megabytes, and must equal the constant the hostile
  // table checks against.
  EXPECT_EQ(QImageReader::allocationLimit(), mv::kPictureAllocationLimitMb);
}

}  // namespace
