// Feeds arbitrary bytes to InMemoryModule::Load (and Free when it loads).  Every mapping must be
// released again.
//
// Corpus: run once with MV_LOADER_CORPUS_DIR=<dir> to write a few well-formed images into
// <dir>, then hand <dir> to the fuzzer as its corpus.  Refusals are logged in mv.loader, which
// is off here unless QT_LOGGING_RULES turns it on.
#include "loader/module_loader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../tests/support/pe_builder.h"
#include "base/log.h"

namespace {

class FuzzPlatform : public mv::ModulePlatform {
 public:
  FuzzPlatform() {
    OfferLibrary("kernel32.dll", {{"GetTickCount", 0, 0x70001000}, {"", 5, 0x70002000}});
    OfferLibrary("user32.dll", {{"MessageBoxA", 0, 0x71000000}, {"", 7, 0x80000007u}});
  }
  std::optional<std::uint32_t> CallEntryPoint(mv::ModuleAddress entry, mv::ModuleAddress module,
                                              std::uint32_t reason, mv::ModuleAddress) override {
    // Answer from the byte at the entry point, so both attach outcomes are reachable.
    const auto* code = reinterpret_cast<const unsigned char*>(std::uintptr_t{entry});
    if (reason != mv::kDllProcessAttach) return 1;
    if (entry < module) std::abort();
    return (*code & 1) ? 1u : 0u;
  }
};

void WriteCorpus(const char* dir) {
  auto write = [dir](const char* name, const std::string& bytes) {
    std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << bytes;
  };
  pe::Image image;
  image.imageBase = 0x10000000;
  image.entryPoint = 0x1000;
  std::string text(0x40, '\0');
  text[0] = '\x01';
  pe::Put32(text, 0x10, image.imageBase + 0x1020);
  image.sections.push_back({0x1000, 0x40, text});
  const pe::ImportSection imports =
      pe::BuildImports(0x2000, {{"kernel32.dll", {std::string("GetTickCount"), std::uint16_t{5}}},
                                {"user32.dll", {std::string("MessageBoxA")}}});
  image.sections.push_back({0x2000, 0x100, imports.data});
  image.SetDirectory(pe::kImportDirectory, imports.directoryRva, imports.directorySize);
  const std::string relocs = pe::RelocBlock(
      0x1000, {pe::RelocEntry(pe::kRelHighLow, 0x10), pe::RelocEntry(pe::kRelAbsolute, 0)});
  image.sections.push_back({0x3000, 0x20, relocs});
  image.SetDirectory(pe::kRelocDirectory, 0x3000, static_cast<std::uint32_t>(relocs.size()));
  image.fileAlignment = 0x10;
  write("dll", image.Build());
  image.imageBase = 0x7FFF0000;  // preferred base unusable: relocated
  write("dll_moved", image.Build());
  image.characteristics = pe::kExecutableImage | pe::k32BitMachine;
  write("exe", image.Build());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Millions of refused images would otherwise each write a warning.
  if (std::getenv("QT_LOGGING_RULES") == nullptr) mv::log::SetRules("mv.loader=false");
  if (const char* dir = std::getenv("MV_LOADER_CORPUS_DIR")) WriteCorpus(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzPlatform* platform = new FuzzPlatform();
  mv::InMemoryModule module(*platform);
  const bool loaded = module.Load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (loaded != (module.Handle() != 0)) std::abort();
  if (!module.Free() || platform->LiveMappings() != 0) std::abort();
  return 0;
}
