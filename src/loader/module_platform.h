// The system side of the in-memory module loader: memory for a 32-bit image, the libraries and
// functions the program offers to an image's imports, and the call of its entry point.
//
// Images are 32-bit, so every address the loader deals with is a 32-bit value: mappings are
// always placed below 4 GB, where a pointer and its 32-bit address are the same number.
//
// The default behaviour runs on this machine; tests and other hosts derive from ModulePlatform
// and override what they need (typically CallEntryPoint).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mv {

using ModuleAddress = std::uint32_t;  // an address inside the low 4 GB; 0 is "none"

// Allocation and release flags and the page protections, with their usual values.
inline constexpr std::uint32_t kMemCommit = 0x1000;
inline constexpr std::uint32_t kMemReserve = 0x2000;
inline constexpr std::uint32_t kMemRelease = 0x8000;
inline constexpr std::uint32_t kPageNoAccess = 0x01;
inline constexpr std::uint32_t kPageReadOnly = 0x02;
inline constexpr std::uint32_t kPageReadWrite = 0x04;
inline constexpr std::uint32_t kPageExecuteRead = 0x20;
inline constexpr std::uint32_t kPageExecuteReadWrite = 0x40;

// Reasons passed to a DLL entry point.
inline constexpr std::uint32_t kDllProcessDetach = 0;
inline constexpr std::uint32_t kDllProcessAttach = 1;

// One function the program offers to images under a library name.  An image may import it by
// name or, when `ordinal` is not 0, by ordinal.
struct OfferedFunction {
  std::string name;
  std::uint16_t ordinal = 0;
  ModuleAddress address = 0;
};

class ModulePlatform {
 public:
  ModulePlatform() = default;
  ModulePlatform(const ModulePlatform&) = delete;
  ModulePlatform& operator=(const ModulePlatform&) = delete;
  virtual ~ModulePlatform();

  // The platform the program uses when it is not given another one.
  static ModulePlatform& Default();

  // Reserves and commits `size` bytes of zero-filled memory.  With `address` not 0 the memory
  // must start exactly there and nothing already mapped may be touched; with 0 it goes anywhere
  // below 4 GB.  Answers the start address, or 0 when the memory cannot be had.
  virtual ModuleAddress VirtualAlloc(ModuleAddress address, std::uint64_t size,
                                     std::uint32_t allocationType, std::uint32_t protect);
  // Releases memory that VirtualAlloc handed out (`address` is its start, `size` must be 0 with
  // kMemRelease).  Answers false for anything else.
  virtual bool VirtualFree(ModuleAddress address, std::uint64_t size, std::uint32_t freeType);

  // True when `address` is the start of memory that VirtualAlloc handed out and that is not
  // released yet.
  virtual bool IsMapped(ModuleAddress address) const;

  // Library handle for a library the program offers (names compare case-insensitively, ".dll"
  // is implied when the name has no extension), 0 when it offers none by that name.
  virtual ModuleAddress LoadLibraryA(const std::string& name);
  // Address of an offered function, 0 when the library has no such function.
  virtual ModuleAddress GetProcAddress(ModuleAddress library, const std::string& name);
  virtual ModuleAddress GetProcAddressByOrdinal(ModuleAddress library, std::uint16_t ordinal);

  // Calls a DLL entry point: BOOL WINAPI entry(HINSTANCE module, DWORD reason, LPVOID reserved).
  // Answers what the entry point returned, or nothing when the code cannot be run here.  This
  // machine cannot execute 32-bit Windows code, so the default answers nothing.
  virtual std::optional<std::uint32_t> CallEntryPoint(ModuleAddress entry, ModuleAddress module,
                                                      std::uint32_t reason, ModuleAddress reserved);

  // Adds (or extends) a library in the table of what images may import.
  void OfferLibrary(const std::string& name, const std::vector<OfferedFunction>& functions);

  // Number of mappings handed out and not yet released.
  std::size_t LiveMappings() const;

 private:
  struct Library {
    std::string name;  // normalised
    std::vector<OfferedFunction> functions;
  };
  static std::string NormaliseLibraryName(const std::string& name);
  const Library* FindLibrary(ModuleAddress handle) const;

  mutable std::mutex mutex_;
  std::map<ModuleAddress, std::uint64_t> mappings_;  // start -> length
  std::vector<Library> libraries_;                   // handle = index + 1
};

}  // namespace mv
