#include "loader/module_platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace mv {
namespace {

constexpr std::uint64_t kFourGb = std::uint64_t{1} << 32;
// Where the search for free low memory starts and how far it steps.
constexpr std::uint64_t kSearchStart = 0x01000000;
constexpr std::uint64_t kSearchStep = 0x01000000;

std::uint64_t PageSize() {
  static const std::uint64_t size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

int ProtectionFlags(std::uint32_t protect) {
  switch (protect) {
    case kPageNoAccess:
      return PROT_NONE;
    case kPageReadOnly:
      return PROT_READ;
    case kPageExecuteRead:
      return PROT_READ | PROT_EXEC;
    case kPageExecuteReadWrite:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
    case kPageReadWrite:
    default:
      return PROT_READ | PROT_WRITE;
  }
}

void* AsPointer(std::uint64_t address) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

// Maps exactly at `address` without replacing anything; nullptr when the range is not free.
void* MapExactly(std::uint64_t address, std::uint64_t length, int prot) {
  void* want = AsPointer(address);
  void* got = mmap(want, length, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) return nullptr;
  if (got != want) {  // a kernel that took the address as a mere hint
    munmap(got, length);
    return nullptr;
  }
  return got;
}

bool EndsBelow4Gb(const void* start, std::uint64_t length) {
  return reinterpret_cast<std::uintptr_t>(start) + length <= kFourGb;
}

void* MapBelow4Gb(std::uint64_t length, int prot) {
#ifdef MAP_32BIT
  void* got = mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (got != MAP_FAILED) {
    if (got != nullptr && EndsBelow4Gb(got, length)) return got;
    munmap(got, length);
  }
#endif
  for (std::uint64_t hint = kSearchStart; hint + length <= kFourGb; hint += kSearchStep) {
    if (void* got = MapExactly(hint, length, prot)) return got;
  }
  return nullptr;
}

}  // namespace

ModulePlatform::~ModulePlatform() = default;

ModulePlatform& ModulePlatform::Default() {
  static ModulePlatform* platform = new ModulePlatform();  // lives until the process ends
  return *platform;
}

ModuleAddress ModulePlatform::VirtualAlloc(ModuleAddress address, std::uint64_t size,
                                           std::uint32_t allocationType, std::uint32_t protect) {
  if (size == 0 || size >= kFourGb || !(allocationType & kMemCommit)) return 0;
  const std::uint64_t page = PageSize();
  const std::uint64_t length = (size + page - 1) / page * page;
  const int prot = ProtectionFlags(protect);
  void* mapping = nullptr;
  if (address != 0) {
    if (address % page != 0 || address + length > kFourGb) return 0;
    mapping = MapExactly(address, length, prot);
  } else {
    mapping = MapBelow4Gb(length, prot);
  }
  if (mapping == nullptr) return 0;
  const auto start = static_cast<ModuleAddress>(reinterpret_cast<std::uintptr_t>(mapping));
  std::lock_guard<std::mutex> lock(mutex_);
  mappings_[start] = length;
  return start;
}

bool ModulePlatform::VirtualFree(ModuleAddress address, std::uint64_t size,
                                 std::uint32_t freeType) {
  if (freeType != kMemRelease || size != 0) return false;
  std::uint64_t length = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = mappings_.find(address);
    if (it == mappings_.end()) return false;
    length = it->second;
    mappings_.erase(it);
  }
  return munmap(AsPointer(address), length) == 0;
}

bool ModulePlatform::IsMapped(ModuleAddress address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mappings_.count(address) != 0;
}

std::string ModulePlatform::NormaliseLibraryName(const std::string& name) {
  std::string normal = name;
  std::transform(normal.begin(), normal.end(), normal.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto slash = normal.find_last_of("\\/");
  const auto dot = normal.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) normal += ".dll";
  return normal;
}

const ModulePlatform::Library* ModulePlatform::FindLibrary(ModuleAddress handle) const {
  if (handle == 0 || handle > libraries_.size()) return nullptr;
  return &libraries_[handle - 1];
}

ModuleAddress ModulePlatform::LoadLibraryA(const std::string& name) {
  if (name.empty()) return 0;
  const std::string normal = NormaliseLibraryName(name);
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < libraries_.size(); ++i) {
    if (libraries_[i].name == normal) return static_cast<ModuleAddress>(i + 1);
  }
  return 0;
}

ModuleAddress ModulePlatform::GetProcAddress(ModuleAddress library, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Library* found = FindLibrary(library);
  if (found == nullptr || name.empty()) return 0;
  for (const OfferedFunction& function : found->functions) {
    if (function.name == name) return function.address;
  }
  return 0;
}

ModuleAddress ModulePlatform::GetProcAddressByOrdinal(ModuleAddress library,
                                                      std::uint16_t ordinal) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Library* found = FindLibrary(library);
  if (found == nullptr || ordinal == 0) return 0;
  for (const OfferedFunction& function : found->functions) {
    if (function.ordinal == ordinal) return function.address;
  }
  return 0;
}

std::optional<std::uint32_t> ModulePlatform::CallEntryPoint(ModuleAddress, ModuleAddress,
                                                            std::uint32_t, ModuleAddress) {
  return std::nullopt;  // 32-bit Windows code does not run on this machine
}

void ModulePlatform::OfferLibrary(const std::string& name,
                                  const std::vector<OfferedFunction>& functions) {
  const std::string normal = NormaliseLibraryName(name);
  std::lock_guard<std::mutex> lock(mutex_);
  for (Library& library : libraries_) {
    if (library.name == normal) {
      library.functions.insert(library.functions.end(), functions.begin(), functions.end());
      return;
    }
  }
  libraries_.push_back(Library{normal, functions});
}

std::size_t ModulePlatform::LiveMappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mappings_.size();
}

}  // namespace mv
