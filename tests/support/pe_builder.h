// A small builder of 32-bit PE images for the loader tests and the fuzz seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pe {

// Layout constants (offsets inside the NT headers and a section header).
inline constexpr std::uint32_t kNtHeadersSize = 248;
// A section header takes 40 bytes; the 248 of the NT headers are the 4-byte signature, the 20-byte
// file header and the 224-byte optional header that Build writes.
inline constexpr std::uint32_t kSectionHeaderSize = 40;
// Offsets from the start of the NT headers: file-header fields start at 4 and optional-header
// fields at 24, so kImageBase 52 is optional-header offset 28.
inline constexpr std::uint32_t kNumberOfSections = 6;
inline constexpr std::uint32_t kCharacteristics = 22;
inline constexpr std::uint32_t kAddressOfEntryPoint = 40;
inline constexpr std::uint32_t kImageBase = 52;
inline constexpr std::uint32_t kSectionAlignment = 56;
inline constexpr std::uint32_t kSizeOfImage = 80;
// Sixteen 8-byte (RVA, size) entries start here; kImportDirectory and kRelocDirectory index them.
inline constexpr std::uint32_t kDataDirectories = 120;
inline constexpr int kImportDirectory = 1;
inline constexpr int kRelocDirectory = 5;

// Bits of the file header's Characteristics; Image sets all three by default.
inline constexpr std::uint16_t kExecutableImage = 0x0002;
inline constexpr std::uint16_t k32BitMachine = 0x0100;
inline constexpr std::uint16_t kDll = 0x2000;

// Relocation types, placed in the top four bits of an entry by RelocEntry.
inline constexpr std::uint16_t kRelAbsolute = 0;
inline constexpr std::uint16_t kRelHighLow = 3;
inline constexpr std::uint16_t kRelDir64 = 10;

inline void Put16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  // Grows the buffer with zeros when the write would pass its end, so fields can be written at any
  // offset; bytes go low first.
  if (bytes.size() < offset + 2) bytes.resize(offset + 2, '\0');
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

inline void Put32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
  // Little-endian: 0x12345678 is written as 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t Get32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Unlike the Put functions it never grows the buffer: offset + 4 must lie within `bytes`.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

inline std::string Le32(std::uint32_t value) {
  std::string bytes;
  Put32(bytes, 0, value);
  return bytes;
}

struct Section {
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::string data;              // raw data; SizeOfRawData is its length unless rawSize is set
  // A nonzero pointer places the data at that file offset as given, even over other data.
  std::uint32_t rawPointer = 0;  // 0: placed by the builder
  std::int64_t rawSize = -1;     // -1: data.size()
};

struct Image {
  // Written at offset 60 of the DOS header; the NT headers start here.
  std::uint32_t ntOffset = 0x40;
  std::uint32_t imageBase = 0x10000000;
  std::uint16_t characteristics = kExecutableImage | k32BitMachine | kDll;
  std::uint32_t entryPoint = 0;
  std::uint32_t sectionAlignment = 0x1000;
  std::uint32_t fileAlignment = 0x200;
  std::uint32_t sizeOfImage = 0;  // 0: end of the last section, rounded up
  // [i][0] is the RVA and [i][1] the size of directory i.
  std::uint32_t directories[16][2] = {};
  std::vector<Section> sections;

  void SetDirectory(int index, std::uint32_t rva, std::uint32_t size) {
    directories[index][0] = rva;
    directories[index][1] = size;
  }

  // Ends right after the section table, unaligned; Build aligns only where section data begins.
  std::uint32_t HeadersSize() const {
    return ntOffset + kNtHeadersSize +
           kSectionHeaderSize * static_cast<std::uint32_t>(sections.size());
  }
  std::uint32_t SectionHeaderOffset(std::size_t i) const {
    return ntOffset + kNtHeadersSize + kSectionHeaderSize * static_cast<std::uint32_t>(i);
  }
  // One section: headers end at 0x40 + 248 + 40 = 0x160; a section at 0x1000 with virtualSize 0x10
  // and 0x200 raw bytes ends at 0x1200, which rounds up to 0x2000.
  std::uint32_t ComputedSizeOfImage() const {
    std::uint32_t end = HeadersSize();
    for (const Section& s : sections) {
      const std::uint32_t raw = s.rawSize < 0 ? static_cast<std::uint32_t>(s.data.size())
                                              : static_cast<std::uint32_t>(s.rawSize);
      end = std::max(end, s.virtualAddress + std::max(s.virtualSize, raw));
    }
    // Rounds up to a multiple of sectionAlignment, which must not be zero.
    return (end + sectionAlignment - 1) / sectionAlignment * sectionAlignment;
  }

  std::string Build() const {
    // Zero-filled, so every field Build does not set reads as 0.
    std::string out(HeadersSize(), '\0');
    // The "MZ" mark at offset 0 and the pointer at offset 60 lead a loader to the NT headers.
    Put16(out, 0, 0x5A4D);
    Put32(out, 60, ntOffset);
    const std::size_t nt = ntOffset;
    Put32(out, nt, 0x00004550);
    Put16(out, nt + 4, 0x014C);  // i386
    Put16(out, nt + kNumberOfSections, static_cast<std::uint16_t>(sections.size()));
    Put16(out, nt + 20, 224);  // SizeOfOptionalHeader
    Put16(out, nt + kCharacteristics, characteristics);
    Put16(out, nt + 24, 0x010B);  // PE32
    Put32(out, nt + kAddressOfEntryPoint, entryPoint);
    Put32(out, nt + kImageBase, imageBase);
    Put32(out, nt + kSectionAlignment, sectionAlignment);
    Put32(out, nt + 60, fileAlignment);
    // An explicit sizeOfImage wins over the computed one, so tests can write a value that
    // disagrees with the sections.
    Put32(out, nt + kSizeOfImage, sizeOfImage ? sizeOfImage : ComputedSizeOfImage());
    // SizeOfHeaders is the unaligned HeadersSize.
    Put32(out, nt + 84, HeadersSize());
    Put32(out, nt + 116, 16);  // NumberOfRvaAndSizes
    for (int i = 0; i < 16; ++i) {
      Put32(out, nt + kDataDirectories + 8 * i, directories[i][0]);
      Put32(out, nt + kDataDirectories + 8 * i + 4, directories[i][1]);
    }
    // fileAlignment must not be zero.
    auto align = [this](std::size_t v) {
      return (v + fileAlignment - 1) / fileAlignment * fileAlignment;
    };
    // The first auto-placed section starts at the aligned end of the headers, e.g. 0x160 becomes
    // 0x200; 0x300 bytes there move the next one to 0x600.
    std::size_t filePos = align(out.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const Section& s = sections[i];
      const std::size_t header = SectionHeaderOffset(i);
      std::uint32_t rawPointer = s.rawPointer;
      // Only sections with data and no given pointer are placed; a given pointer does not advance
      // filePos.
      if (!s.data.empty() && rawPointer == 0) {
        rawPointer = static_cast<std::uint32_t>(filePos);
        filePos = align(filePos + s.data.size());
      }
      if (!s.data.empty()) {
        // Gaps are zero-filled, and the file is not padded to alignment after the last data.
        if (out.size() < rawPointer + s.data.size()) out.resize(rawPointer + s.data.size(), '\0');
        out.replace(rawPointer, s.data.size(), s.data);
      }
      // Names run .sect0 to .sect9 and repeat after ten, zero-padded to 8 bytes.
      std::string name = ".sect" + std::to_string(i % 10);
      name.resize(8, '\0');
      out.replace(header, 8, name);
      Put32(out, header + 8, s.virtualSize);
      Put32(out, header + 12, s.virtualAddress);
      // SizeOfRawData comes from rawSize when it is set, whatever bytes were written.
      Put32(out, header + 16,
            s.rawSize < 0 ? static_cast<std::uint32_t>(s.data.size())
                          : static_cast<std::uint32_t>(s.rawSize));
      // With no data the caller's rawPointer is written as given and nothing is copied.
      Put32(out, header + 20, s.data.empty() ? s.rawPointer : rawPointer);
    }
    return out;
  }
};

// One base-relocation block: page RVA, size, then the 16-bit entries (type << 12 | offset),
// padded with an absolute entry to a multiple of four bytes.
inline std::string RelocBlock(std::uint32_t pageRva, std::vector<std::uint16_t> entries) {
  // An odd count is padded with entry 0 (absolute type), so 3 entries become 4 and the block size
  // is 8 + 8 = 16.
  if (entries.size() % 2) entries.push_back(0);
  std::string out;
  Put32(out, 0, pageRva);
  Put32(out, 4, static_cast<std::uint32_t>(8 + 2 * entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) Put16(out, 8 + 2 * i, entries[i]);
  return out;
}

inline std::uint16_t RelocEntry(std::uint16_t type, std::uint16_t offset) {
  // The offset keeps only its low 12 bits, so RelocEntry(kRelHighLow, 0x10) is 0x3010.
  return static_cast<std::uint16_t>(type << 12 | (offset & 0x0FFF));
}

// Import by name, or by ordinal when it holds a number.
using ImportRef = std::variant<std::string, std::uint16_t>;

struct ImportLibrary {
  std::string name;
  std::vector<ImportRef> functions;
};

// An import section laid out at `sectionRva`: descriptors (with a zero terminator), names,
// hint/name entries and one thunk array per library.
struct ImportSection {
  // Section bytes that begin at sectionRva; the directory starts at its first byte.
  std::string data;
  std::uint32_t directoryRva = 0;
  std::uint32_t directorySize = 0;
  std::vector<std::vector<std::uint32_t>> thunkRvas;  // per library, per function
};

inline ImportSection BuildImports(std::uint32_t sectionRva,
                                  const std::vector<ImportLibrary>& libs) {
  ImportSection out;
  // One 20-byte descriptor per library plus an all-zero terminator, so two libraries give 60 bytes
  // and a directorySize of 60.
  const std::size_t descriptors = 20 * (libs.size() + 1);
  out.data.assign(descriptors, '\0');
  out.directoryRva = sectionRva;
  out.directorySize = static_cast<std::uint32_t>(descriptors);
  // Pads to a 4-byte boundary from the section start before each piece and returns the piece's
  // RVA.
  auto append = [&out, sectionRva](const std::string& bytes) {
    while (out.data.size() % 4) out.data.push_back('\0');
    const std::uint32_t rva = sectionRva + static_cast<std::uint32_t>(out.data.size());
    out.data += bytes;
    return rva;
  };
  for (std::size_t i = 0; i < libs.size(); ++i) {
    const std::uint32_t nameRva = append(libs[i].name + std::string(1, '\0'));
    std::vector<std::uint32_t> entries;
    for (const ImportRef& ref : libs[i].functions) {
      if (const auto* ordinal = std::get_if<std::uint16_t>(&ref)) {
        // An ordinal import is the high bit plus the ordinal, with no hint/name entry.
        entries.push_back(0x80000000u | *ordinal);
      } else {
        // The hint/name entry is a zero 2-byte hint, the name and a NUL.
        entries.push_back(append(std::string(2, '\0') + std::get<std::string>(ref) + '\0'));
      }
    }
    std::string thunks;
    for (std::size_t k = 0; k < entries.size(); ++k) Put32(thunks, 4 * k, entries[k]);
    // A zero thunk ends the array.
    Put32(thunks, 4 * entries.size(), 0);
    const std::uint32_t thunkRva = append(thunks);
    std::vector<std::uint32_t> rvas;
    for (std::size_t k = 0; k < entries.size(); ++k)
      rvas.push_back(thunkRva + static_cast<std::uint32_t>(4 * k));
    out.thunkRvas.push_back(rvas);
    // Only the name (offset 12) and thunk array (offset 16) fields are set; the descriptor's other
    // fields stay zero.
    Put32(out.data, 20 * i + 12, nameRva);
    Put32(out.data, 20 * i + 16, thunkRva);
  }
  return out;
}

}  // namespace pe
