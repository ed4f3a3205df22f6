/*
 * Tests the in-memory PE module loader against images made by the test PE builder. It covers
 * refusing malformed headers before any memory is taken, mapping at the preferred base or
 * elsewhere with HIGHLOW relocation, binding imports by name and ordinal against libraries the
 * platform offers, and calling the entry point with attach and detach. RecordingPlatform wraps the
 * base ModulePlatform and logs every allocation, release, library lookup and entry call into
 * vectors, plus one ordered event list that tests compare whole. Each test builds a fresh
 * StandardDll, loads it through InMemoryModule, checks the captured log for a single refusal line,
 * and most tests end by checking that no mapping is left live.
 */
#include "loader/module_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/log_capture.h"
#include "support/pe_builder.h"

namespace {

using mv::InMemoryModule;
using mv::ModuleAddress;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The addresses the platform hands back for the offered exports; tests compare bound thunk slots
// against these exact values.
constexpr ModuleAddress kTickCount = 0x70001000;
constexpr ModuleAddress kOrdinalFive = 0x70002000;
constexpr ModuleAddress kMessageBox = 0x71000000;

// Platform that records what the loader asks of it and answers the attach call as told.
class RecordingPlatform : public mv::ModulePlatform {
 public:
  struct EntryCall {
    ModuleAddress entry;
    ModuleAddress module;
    std::uint32_t reason;
    ModuleAddress reserved;
  };

  // The offered names differ in case and extension from the ones the image imports
  // ("kernel32.dll", "USER32.DLL"), and binding is still expected to succeed. The export with an
  // empty name and 5 is offered by ordinal only.
  RecordingPlatform() {
    OfferLibrary("KERNEL32.dll", {{"GetTickCount", 0, kTickCount}, {"", 5, kOrdinalFive}});
    OfferLibrary("user32", {{"MessageBoxA", 0, kMessageBox}});
  }

  // Every requested address is recorded, even when the allocation fails, so a retry shows up: a
  // taken preferred base gives the requests {base, 0}. Only successful allocations go into
  // allocated and events.
  ModuleAddress VirtualAlloc(ModuleAddress address, std::uint64_t size, std::uint32_t type,
                             std::uint32_t protect) override {
    const ModuleAddress got = ModulePlatform::VirtualAlloc(address, size, type, protect);
    allocRequests.push_back(address);
    if (got != 0) {
      allocated.push_back(got);
      events.push_back("alloc");
    }
    return got;
  }
  // The address is recorded before delegating, so released lists it whatever the base class
  // answers.
  bool VirtualFree(ModuleAddress address, std::uint64_t size, std::uint32_t type) override {
    released.push_back(address);
    events.push_back("free");
    return ModulePlatform::VirtualFree(address, size, type);
  }
  ModuleAddress LoadLibraryA(const std::string& name) override {
    libraries.push_back(name);
    return ModulePlatform::LoadLibraryA(name);
  }
  // Never runs the image's code. Attach gets attachAnswer and detach always gets 1, so tests can
  // steer the loader into each outcome of the attach call.
  std::optional<std::uint32_t> CallEntryPoint(ModuleAddress entry, ModuleAddress module,
                                              std::uint32_t reason,
                                              ModuleAddress reserved) override {
    entryCalls.push_back({entry, module, reason, reserved});
    events.push_back(reason == mv::kDllProcessAttach ? "attach" : "detach");
    if (reason == mv::kDllProcessAttach) return attachAnswer;
    return 1;
  }

  // 1 means success. 0 makes the loader detach and release. std::nullopt makes it release without
  // a detach call.
  std::optional<std::uint32_t> attachAnswer = 1;  // nothing: "cannot run here"
  std::vector<ModuleAddress> allocRequests;
  std::vector<ModuleAddress> allocated;
  std::vector<ModuleAddress> released;
  std::vector<std::string> libraries;
  std::vector<EntryCall> entryCalls;
  // Allocations, releases and entry calls merged in call order, so a test can check sequences such
  // as alloc, attach, detach, free.
  std::vector<std::string> events;
};

// The one warning line of a refused image, saying why.
::testing::Matcher<std::string> Refusal(const std::string& why) {
  // Only the prefix and a substring are fixed, so each case need only name a distinctive part of
  // its reason.
  return ::testing::AllOf(::testing::StartsWith("mv.loader: warning: module image refused: "),
                          HasSubstr(why));
}

// Low memory the test holds on to (to occupy an image's preferred base), or merely finds free.
class LowRegion {
 public:
  // MAP_32BIT keeps the region in low memory so its address fits the image's 32-bit base field.
  // PROT_NONE reserves it without access. If mmap fails, address_ stays 0 and tests stop on their
  // ASSERT_NE.
  explicit LowRegion(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) address_ = static_cast<ModuleAddress>(reinterpret_cast<std::uintptr_t>(p));
  }
  ~LowRegion() { Unmap(); }
  // mapped_ keeps a second call, or the destructor after an explicit Unmap, from unmapping twice.
  // address_ is kept so the freed address can still be reported.
  void Unmap() {
    if (address_ != 0 && mapped_) munmap(reinterpret_cast<void*>(std::uintptr_t{address_}), size_);
    mapped_ = false;
  }
  ModuleAddress address() const { return address_; }

 private:
  std::size_t size_;
  ModuleAddress address_ = 0;
  bool mapped_ = true;
};

// Answers memory that was free a moment ago. Nothing holds it once the region is gone, so a test
// using it as a preferred base expects it still to be free when Load allocates.
ModuleAddress FreeLowAddress(std::size_t size) {
  LowRegion region(size);
  return region.address();  // unmapped again when the region goes
}

// Layout of the standard test DLL.
constexpr std::uint32_t kText = 0x1000;
// The standard DLL's section RVAs: text at 0x1000, imports at 0x2000, relocations at 0x3000 and a
// 0x2000-byte zero-filled section at 0x4000, ending at kSizeOfImage 0x6000.
constexpr std::uint32_t kImports = 0x2000;
constexpr std::uint32_t kRelocs = 0x3000;
constexpr std::uint32_t kBss = 0x4000;
// Offset 0x100 into the text section, where StandardDll writes a single ret byte.
constexpr std::uint32_t kEntry = 0x1100;
constexpr std::uint32_t kSizeOfImage = 0x6000;
// Values placed behind DIR64 and ABSOLUTE relocation entries; tests expect both unchanged after a
// move, since only HIGHLOW entries are applied.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;
constexpr std::uint32_t kPadding = 0xCAFEBABE;

// The import section is kept beside the image so tests can look up thunk RVAs after the image is
// built.
struct TestDll {
  pe::Image image;
  pe::ImportSection imports;
};

// A DLL with code holding two absolute addresses (HIGHLOW relocations) and two values behind
// relocation entries of other types, imports by name and by ordinal from two libraries, and an
// uninitialised section.
TestDll StandardDll(std::uint32_t base) {
  TestDll dll;
  pe::Image& image = dll.image;
  image.imageBase = base;
  image.entryPoint = kEntry;

  std::string text(0x200, '\0');
  // Absolute addresses under the two HIGHLOW entries. Loaded at base B they must read B+0x1234 and
  // B+0x4000: for example, with base 0x10000000 mapped at 0x20000000, the first becomes
  // 0x20001234.
  pe::Put32(text, 0x000, base + 0x1234);
  pe::Put32(text, 0x004, base + kBss);
  pe::Put32(text, 0x010, kUntouched);
  pe::Put32(text, 0x020, kPadding);
  // Index 0x100 in the text data puts the ret at RVA kEntry, 0x1100.
  text[kEntry - kText] = '\xC3';  // ret
  image.sections.push_back({kText, 0x200, text});

  // One name import and one ordinal import from the first library, one name import from the
  // second.
  dll.imports =
      pe::BuildImports(kImports, {{"kernel32.dll", {std::string("GetTickCount"), std::uint16_t{5}}},
                                  {"USER32.DLL", {std::string("MessageBoxA")}}});
  image.sections.push_back({kImports, 0x200, dll.imports.data});
  image.SetDirectory(pe::kImportDirectory, dll.imports.directoryRva, dll.imports.directorySize);

  // One block for the text page with four entries. Only the two HIGHLOW ones are expected to move
  // values.
  const std::string relocs = pe::RelocBlock(
      kText, {pe::RelocEntry(pe::kRelHighLow, 0x000), pe::RelocEntry(pe::kRelHighLow, 0x004),
              pe::RelocEntry(pe::kRelDir64, 0x010), pe::RelocEntry(pe::kRelAbsolute, 0x020)});
  image.sections.push_back({kRelocs, 0x100, relocs});
  image.SetDirectory(pe::kRelocDirectory, kRelocs, static_cast<std::uint32_t>(relocs.size()));

  // Virtual size 0x2000 with no raw data, so the mapping must zero-fill it; checked in
  // MapsAtFreePreferredBaseWithoutMovingAnything.
  image.sections.push_back({kBss, 0x2000, ""});
  return dll;
}

// Reads straight from the mapped memory at base+rva, since the loaded image lives in this
// process's address space.
std::uint32_t MappedValue(ModuleAddress base, std::uint32_t rva) {
  std::uint32_t value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(std::uintptr_t{base} + rva), 4);
  return value;
}

std::string MappedBytes(ModuleAddress base, std::uint32_t rva, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(std::uintptr_t{base} + rva), length);
}

// ---------------------------------------------------------------------------------------------
// Refusals before any memory is taken.

struct HeaderCase {
  const char* name;
  // A substring of the refusal reason, matched through Refusal.
  const char* why;  // what the warning of mv.loader says
  // Makes the bytes to load; it may change the DLL before building or damage the built bytes.
  std::function<std::string(TestDll&)> make;
};

// Every case gets a fresh platform and DLL, so no record from one case leaks into the next.
TEST(ModuleLoaderRefusal, BadHeadersAreRefusedWithoutAllocating) {
  const std::vector<HeaderCase> cases = {
      {"empty", "0 bytes are too few for a DOS header", [](TestDll&) { return std::string(); }},
      {"shorter than 64 bytes", "63 bytes are too few for a DOS header",
       [](TestDll& d) { return d.image.Build().substr(0, 63); }},
      {"no MZ", "no MZ signature",
       [](TestDll& d) {
         std::string s = d.image.Build();
         s[0] = 'Z';
         s[1] = 'M';
         return s;
       }},
      {"NT headers past the end", "NT headers outside the image",
       [](TestDll& d) {
         std::string s = d.image.Build();
         // Offset 60 holds the DOS header's offset of the NT headers; this value makes them end
         // one byte past the file.
         pe::Put32(s, 60, static_cast<std::uint32_t>(s.size() - pe::kNtHeadersSize + 1));
         return s;
       }},
      {"image cut inside the NT headers", "NT headers outside the image",
       [](TestDll& d) { return d.image.Build().substr(0, 0x40 + pe::kNtHeadersSize - 1); }},
      {"negative NT header offset", "NT headers outside the image",
       [](TestDll& d) {
         std::string s = d.image.Build();
         // An offset that, read as unsigned and added to a position, wraps past 4 GB; the loader
         // must refuse it all the same.
         pe::Put32(s, 60, 0xFFFFFFF0u);
         return s;
       }},
      {"no PE signature", "no PE signature",
       [](TestDll& d) {
         std::string s = d.image.Build();
         // The builder puts the NT headers at 0x40; this damages the second byte of their
         // signature.
         s[0x40 + 1] = 'X';
         return s;
       }},
      {"not an executable image", "not an executable image",
       [](TestDll& d) {
         // Characteristics without the executable-image flag.
         d.image.characteristics = pe::kDll | pe::k32BitMachine;
         return d.image.Build();
       }},
      {"section table past the end", "section table outside the image",
       [](TestDll& d) {
         std::string s = d.image.Build();
         // 0xFFFF section headers would reach far past the end of the bytes.
         pe::Put16(s, 0x40 + pe::kNumberOfSections, 0xFFFF);
         return s;
       }},
      {"section alignment of zero", "section alignment of 0",
       [](TestDll& d) {
         std::string s = d.image.Build();
         pe::Put32(s, 0x40 + pe::kSectionAlignment, 0);
         return s;
       }},
      {"image size beyond the limit", "beyond the limit",
       [](TestDll& d) {
         std::string s = d.image.Build();
         pe::Put32(s, 0x40 + pe::kSizeOfImage, 0xFFFFF000u);
         return s;
       }},
      {"section end past 4 GB", "beyond the limit",
       [](TestDll& d) {
         // 0xFFFFF000 plus the section's 0x2000 bytes overflows 32 bits. sizeOfImage stays 0x6000,
         // so only the computed section end can catch it.
         d.image.sections[3].virtualAddress = 0xFFFFF000u;
         d.image.sizeOfImage = kSizeOfImage;
         return d.image.Build();
       }},
      {"mapping smaller than the headers", "below its headers",
       [](TestDll& d) {
         d.image.sections.clear();
         d.image.sizeOfImage = 0x100;  // headers take 0x138 bytes
         return d.image.Build();
       }},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform platform;
    TestDll dll = StandardDll(0x10000000);
    InMemoryModule module(platform);
    mvtest::LogCapture log;
    // make runs after the log capture starts; only the loader's one warning is expected.
    EXPECT_FALSE(module.Load(c.make(dll)));
    EXPECT_THAT(log.Lines(), ElementsAre(Refusal(c.why)));
    EXPECT_EQ(module.Handle(), 0u);
    // No request at all, failed or not: each of these refusals comes before any allocation.
    EXPECT_TRUE(platform.allocRequests.empty());
    EXPECT_TRUE(platform.entryCalls.empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Mapping, relocation, binding, entry.

TEST(ModuleLoader, MapsAtFreePreferredBaseWithoutMovingAnything) {
  // A free preferred base, so the loader has no reason to relocate.
  const ModuleAddress base = FreeLowAddress(kSizeOfImage);
  ASSERT_NE(base, 0u);
  RecordingPlatform platform;
  TestDll dll = StandardDll(base);
  const std::string bytes = dll.image.Build();
  InMemoryModule module(platform);
  ASSERT_TRUE(module.Load(bytes));

  EXPECT_EQ(module.Handle(), base);
  // A single request at the preferred base: no retry elsewhere.
  EXPECT_THAT(platform.allocRequests, ElementsAre(base));
  // Headers and section table, section data, zero-filled rest.
  EXPECT_EQ(MappedBytes(base, 0, dll.image.HeadersSize()),
            bytes.substr(0, dll.image.HeadersSize()));
  // With the image at its preferred base the delta is 0, so relocated values equal the ones
  // written.
  EXPECT_EQ(MappedValue(base, kText), base + 0x1234);
  EXPECT_EQ(MappedValue(base, kText + 4), base + kBss);
  // Section data is copied as is; the relocation section serves as the sample.
  EXPECT_EQ(MappedBytes(base, kRelocs, 8), dll.image.sections[2].data.substr(0, 8));
  EXPECT_EQ(MappedBytes(base, kBss, 0x2000), std::string(0x2000, '\0'));
  // Entered once with attach.
  ASSERT_EQ(platform.entryCalls.size(), 1u);
  EXPECT_EQ(platform.entryCalls[0].entry, base + kEntry);
  EXPECT_EQ(platform.entryCalls[0].module, base);
  EXPECT_EQ(platform.entryCalls[0].reason, mv::kDllProcessAttach);
  EXPECT_EQ(platform.entryCalls[0].reserved, 0u);
  EXPECT_TRUE(module.Free());
}

TEST(ModuleLoader, RelocatesWhenPreferredBaseIsTaken) {
  // Holding the preferred base makes the first allocation fail, which forces relocation.
  LowRegion taken(kSizeOfImage);
  ASSERT_NE(taken.address(), 0u);
  RecordingPlatform platform;
  TestDll dll = StandardDll(taken.address());
  InMemoryModule module(platform);
  ASSERT_TRUE(module.Load(dll.image.Build()));

  const ModuleAddress base = module.Handle();
  EXPECT_NE(base, taken.address());
  // After the refused preferred base, a request at 0 lets the platform choose.
  EXPECT_THAT(platform.allocRequests, ElementsAre(taken.address(), 0u));
  // HIGHLOW entries moved by the delta, other entry types left alone.
  EXPECT_EQ(MappedValue(base, kText), base + 0x1234);
  EXPECT_EQ(MappedValue(base, kText + 4), base + kBss);
  // The DIR64 and ABSOLUTE entries leave their values as they were.
  EXPECT_EQ(MappedValue(base, kText + 0x10), kUntouched);
  EXPECT_EQ(MappedValue(base, kText + 0x20), kPadding);
  ASSERT_EQ(platform.entryCalls.size(), 1u);
  EXPECT_EQ(platform.entryCalls[0].entry, base + kEntry);
  EXPECT_EQ(platform.entryCalls[0].module, base);
  EXPECT_TRUE(module.Free());
}

// Both variants place a second block whose entry at offset 4 must not be applied, so the value at
// kText+4 keeps the unrelocated taken.address()+kBss while offset 0 is moved.
TEST(ModuleLoader, RelocationWalkStopsAtAnEmptyBlockOrTheDirectoryEnd) {
  // A block with page 0 ends the walk; the directory size bounds it too.
  LowRegion taken(kSizeOfImage);
  for (bool terminator : {true, false}) {
    SCOPED_TRACE(terminator ? "zero block" : "directory end");
    RecordingPlatform platform;
    TestDll dll = StandardDll(taken.address());
    std::string relocs = pe::RelocBlock(kText, {pe::RelocEntry(pe::kRelHighLow, 0)});
    const std::uint32_t used = static_cast<std::uint32_t>(relocs.size());
    // Eight zero bytes read as a block with page 0 and size 0. Here they lie inside the directory,
    // so the walk must stop at them rather than refuse them.
    if (terminator) relocs += std::string(8, '\0');
    relocs += pe::RelocBlock(kText, {pe::RelocEntry(pe::kRelHighLow, 4)});  // never applied
    dll.image.sections[2].data = relocs;
    dll.image.SetDirectory(pe::kRelocDirectory, kRelocs,
                           terminator ? static_cast<std::uint32_t>(relocs.size()) : used);
    InMemoryModule module(platform);
    ASSERT_TRUE(module.Load(dll.image.Build()));
    EXPECT_EQ(MappedValue(module.Handle(), kText), module.Handle() + 0x1234);
    EXPECT_EQ(MappedValue(module.Handle(), kText + 4), taken.address() + kBss);
    EXPECT_TRUE(module.Free());
  }
}

TEST(ModuleLoader, BindsImportsByNameAndOrdinalFromTheOfferedTable) {
  RecordingPlatform platform;
  TestDll dll = StandardDll(FreeLowAddress(kSizeOfImage));
  InMemoryModule module(platform);
  ASSERT_TRUE(module.Load(dll.image.Build()));
  const ModuleAddress base = module.Handle();

  // LoadLibraryA receives the names as the image writes them, in descriptor order.
  EXPECT_THAT(platform.libraries, ElementsAre("kernel32.dll", "USER32.DLL"));
  // thunkRvas[i][j] is the RVA of the j-th thunk of the i-th library; binding writes the offered
  // address there.
  const auto& thunks = dll.imports.thunkRvas;
  EXPECT_EQ(MappedValue(base, thunks[0][0]), kTickCount);
  EXPECT_EQ(MappedValue(base, thunks[0][1]), kOrdinalFive);
  EXPECT_EQ(MappedValue(base, thunks[1][0]), kMessageBox);
  EXPECT_TRUE(module.Free());
}

TEST(ModuleLoader, UnresolvedImportFailsAndReleasesTheMapping) {
  // The failing library comes second, after user32.dll, so it fails only once mapping and
  // relocation are done and some binding has happened.
  const std::vector<std::tuple<const char*, pe::ImportLibrary, const char*>> cases = {
      {"unknown library",
       {"missing.dll", {std::string("GetTickCount")}},
       "library missing.dll not found"},
      {"unknown name",
       {"kernel32.dll", {std::string("NoSuchFunction")}},
       "kernel32.dll has no function NoSuchFunction"},
      {"unknown ordinal", {"kernel32.dll", {std::uint16_t{6}}}, "kernel32.dll has no ordinal 6"},
      {"empty name", {"kernel32.dll", {std::string()}}, "kernel32.dll has no function"},
  };
  for (const auto& [name, library, why] : cases) {
    SCOPED_TRACE(name);
    RecordingPlatform platform;
    TestDll dll = StandardDll(0x10000000);
    dll.imports =
        pe::BuildImports(kImports, {{"user32.dll", {std::string("MessageBoxA")}}, library});
    dll.image.sections[1].data = dll.imports.data;
    InMemoryModule module(platform);
    mvtest::LogCapture log;
    EXPECT_FALSE(module.Load(dll.image.Build()));
    EXPECT_THAT(log.Lines(), ElementsAre(Refusal(why)));
    EXPECT_EQ(module.Handle(), 0u);
    // Exactly one allocation, and that same address released: binding failures release the
    // mapping.
    ASSERT_EQ(platform.allocated.size(), 1u);
    EXPECT_THAT(platform.released, ElementsAre(platform.allocated[0]));
    EXPECT_EQ(platform.LiveMappings(), 0u);
    EXPECT_TRUE(platform.entryCalls.empty());
  }
}

TEST(ModuleLoader, ExecutableIsMappedAndBoundButNotEntered) {
  RecordingPlatform platform;
  TestDll dll = StandardDll(0x10000000);
  // An executable rather than a DLL: mapped, relocated and bound, but its entry point is never
  // called.
  dll.image.characteristics = pe::kExecutableImage | pe::k32BitMachine;
  InMemoryModule module(platform);
  ASSERT_TRUE(module.Load(dll.image.Build()));
  EXPECT_EQ(MappedValue(module.Handle(), dll.imports.thunkRvas[0][0]), kTickCount);
  EXPECT_TRUE(module.Free());
  EXPECT_TRUE(platform.entryCalls.empty());
  // No attach on load and no detach on Free.
  EXPECT_THAT(platform.events, ElementsAre("alloc", "free"));
}

TEST(ModuleLoader, DllWithoutEntryPointLoadsWithoutACall) {
  RecordingPlatform platform;
  TestDll dll = StandardDll(0x10000000);
  // An entry point RVA of 0 means there is nothing to call, on load or on Free.
  dll.image.entryPoint = 0;
  InMemoryModule module(platform);
  ASSERT_TRUE(module.Load(dll.image.Build()));
  EXPECT_TRUE(module.Free());
  EXPECT_TRUE(platform.entryCalls.empty());
}

TEST(ModuleLoader, EntryPointAnsweringZeroIsDetachedAndReleased) {
  RecordingPlatform platform;
  // The entry point refuses attach, so the loader must undo the attach with a detach before
  // releasing.
  platform.attachAnswer = 0;
  TestDll dll = StandardDll(0x10000000);
  InMemoryModule module(platform);
  mvtest::LogCapture log;
  EXPECT_FALSE(module.Load(dll.image.Build()));
  EXPECT_THAT(log.Lines(),
              ElementsAre("mv.loader: warning: module image refused: entry point answered 0 to "
                          "attach"));
  EXPECT_EQ(module.Handle(), 0u);
  EXPECT_THAT(platform.events, ElementsAre("alloc", "attach", "detach", "free"));
  ASSERT_EQ(platform.entryCalls.size(), 2u);
  const ModuleAddress base = platform.allocated[0];
  // The detach uses the same entry and module as the attach, with reserved 0.
  EXPECT_EQ(platform.entryCalls[1].entry, base + kEntry);
  EXPECT_EQ(platform.entryCalls[1].module, base);
  EXPECT_EQ(platform.entryCalls[1].reason, mv::kDllProcessDetach);
  EXPECT_EQ(platform.entryCalls[1].reserved, 0u);
  EXPECT_THAT(platform.released, ElementsAre(base));
  EXPECT_EQ(platform.LiveMappings(), 0u);
}

TEST(ModuleLoader, EntryPointThatCannotRunHereFailsWithoutDetach) {
  RecordingPlatform platform;
  // An entry point that cannot run here: the loader releases without a detach, since the attach
  // never ran.
  platform.attachAnswer = std::nullopt;
  InMemoryModule module(platform);
  // A sound image that merely cannot run here is not a fault of the image: info, not warning.
  mvtest::LogCapture log("mv.loader.info=true");
  EXPECT_FALSE(module.Load(StandardDll(0x10000000).image.Build()));
  EXPECT_THAT(log.Lines(), ElementsAre("mv.loader: info: module image not loaded: its entry "
                                       "point cannot run here"));
  EXPECT_EQ(module.Handle(), 0u);
  EXPECT_THAT(platform.events, ElementsAre("alloc", "attach", "free"));
  EXPECT_EQ(platform.LiveMappings(), 0u);
}

TEST(ModuleLoader, DefaultPlatformCannotRunTheImageAndKeepsNothing) {
  // The unmodified base platform. The test expects Load to fail and to leave no live mapping.
  mv::ModulePlatform platform;
  platform.OfferLibrary("kernel32.dll", {{"GetTickCount", 0, kTickCount}, {"", 5, kOrdinalFive}});
  platform.OfferLibrary("user32.dll", {{"MessageBoxA", 0, kMessageBox}});
  InMemoryModule module(platform);
  EXPECT_FALSE(module.Load(StandardDll(0x10000000).image.Build()));
  EXPECT_EQ(module.Handle(), 0u);
  EXPECT_EQ(platform.LiveMappings(), 0u);
}

TEST(ModuleLoader, FreeDetachesThenReleases) {
  RecordingPlatform platform;
  InMemoryModule module(platform);
  ASSERT_TRUE(module.Load(StandardDll(0x10000000).image.Build()));
  const ModuleAddress base = module.Handle();
  EXPECT_TRUE(module.Free());
  EXPECT_EQ(module.Handle(), 0u);
  EXPECT_THAT(platform.events, ElementsAre("alloc", "attach", "detach", "free"));
  EXPECT_EQ(platform.entryCalls[1].entry, base + kEntry);
  EXPECT_EQ(platform.entryCalls[1].module, base);
  EXPECT_THAT(platform.released, ElementsAre(base));
  // Nothing loaded: nothing to do.
  EXPECT_TRUE(module.Free());
  EXPECT_EQ(platform.events.size(), 4u);
}

TEST(ModuleLoader, FreeThroughACopyOfAFreedModuleTouchesNothing) {
  RecordingPlatform platform;
  InMemoryModule module(platform);
  ASSERT_TRUE(module.Load(StandardDll(0x10000000).image.Build()));
  // The copy starts with the same handle as the original.
  InMemoryModule copy = module;
  EXPECT_EQ(copy.Handle(), module.Handle());
  EXPECT_TRUE(module.Free());
  // The mapping is gone: the copy neither reads it nor enters the image again.
  EXPECT_TRUE(copy.Free());
  EXPECT_EQ(copy.Handle(), 0u);
  // Only the original's single detach and release appear, even though both Free calls return true.
  EXPECT_THAT(platform.events, ElementsAre("alloc", "attach", "detach", "free"));
}

// Load on a loaded module first detaches and releases the old mapping, then maps anew. Exactly one
// mapping stays live.
TEST(ModuleLoader, LoadingAgainFreesTheFirstModule) {
  RecordingPlatform platform;
  InMemoryModule module(platform);
  const std::string bytes = StandardDll(0x10000000).image.Build();
  ASSERT_TRUE(module.Load(bytes));
  const ModuleAddress first = module.Handle();
  ASSERT_TRUE(module.Load(bytes));
  EXPECT_THAT(platform.events, ElementsAre("alloc", "attach", "detach", "free", "alloc", "attach"));
  EXPECT_THAT(platform.released, ElementsAre(first));
  EXPECT_EQ(platform.LiveMappings(), 1u);
  EXPECT_TRUE(module.Free());
}

TEST(ModuleLoader, DestructionLeavesTheModuleLoaded) {
  RecordingPlatform platform;
  ModuleAddress base = 0;
  {
    InMemoryModule module(platform);
    ASSERT_TRUE(module.Load(StandardDll(0x10000000).image.Build()));
    base = module.Handle();
  }
  // The destructor neither detaches nor releases, so the mapping outlives the module object.
  EXPECT_EQ(platform.LiveMappings(), 1u);
  EXPECT_TRUE(platform.released.empty());
  // Releases through the base class so the test leaves nothing mapped; this release stays out of
  // the recorded lists.
  EXPECT_TRUE(platform.ModulePlatform::VirtualFree(base, 0, mv::kMemRelease));
}

// ---------------------------------------------------------------------------------------------
// Hostile images: tables pointing outside the image or the mapping are refused, and whatever was
// allocated is released.

struct HostileCase {
  const char* name;
  const char* why;  // what the warning of mv.loader says
  // Edits the DLL before it is built.
  std::function<void(TestDll&)> corrupt;
  // Edits the built bytes, for header fields the builder computes itself, such as a section's raw
  // data offset.
  std::function<void(const TestDll&, std::string&)> patch = nullptr;  // on the built bytes
};

// Every case here passes the header checks and is refused after mapping, so exactly one allocation
// happens and it must be released.
TEST(ModuleLoaderHostile, TablesOutsideTheImageAreRefusedAndReleased) {
  const std::vector<HostileCase> cases = {
      {"section raw data past the image end", "section 1 lies outside", [](TestDll&) {},
       [](const TestDll& d, std::string& s) {
         // Offset 20 of a section header holds its raw data offset. The loader numbers sections
         // from 1, so index 0 is reported as section 1.
         pe::Put32(s, d.image.SectionHeaderOffset(0) + 20, 0x7FFFFF00);
       }},
      {"section raw data wrapping around 4 GB", "section 1 lies outside", [](TestDll&) {},
       [](const TestDll& d, std::string& s) {
         // This offset plus the section's 0x200 raw bytes wraps past 4 GB.
         pe::Put32(s, d.image.SectionHeaderOffset(0) + 20, 0xFFFFFF00u);
       }},
      {"section raw size past the image end", "section 3 lies outside",
       [](TestDll& d) { d.image.sections[2].rawSize = 0x1000; }},
      {"relocation directory past the mapping", "relocation directory outside the mapping",
       [](TestDll& d) { d.image.SetDirectory(pe::kRelocDirectory, kSizeOfImage - 8, 0x100); }},
      {"relocation block of size zero", "relocation block of 0 bytes",
       [](TestDll& d) {
         // A block with no entries whose size field, at offset 4, is set to 0. A size of 0 could
         // never advance the walk, and the 0x40-byte directory lets the walk reach it.
         std::string block = pe::RelocBlock(kText, {});
         pe::Put32(block, 4, 0);
         d.image.sections[2].data = block;
         d.image.SetDirectory(pe::kRelocDirectory, kRelocs, 0x40);
       }},
      {"relocation block longer than the directory", "relocation block of 4096 bytes",
       [](TestDll& d) {
         std::string& block = d.image.sections[2].data;
         // The block claims 4096 bytes, more than the directory holds.
         pe::Put32(block, 4, 0x1000);
       }},
      {"relocation target past the mapping", "relocation target",
       [](TestDll& d) {
         // The block's page is 0x5000 and the entry's offset 0xFFE, so the target is 0x5FFE. A
         // 4-byte write there would end at 0x6002, two bytes past the 0x6000 mapping.
         const std::string block =
             pe::RelocBlock(kSizeOfImage - 0x1000, {pe::RelocEntry(pe::kRelHighLow, 0xFFE)});
         d.image.sections[2].data = block;
         d.image.SetDirectory(pe::kRelocDirectory, kRelocs,
                              static_cast<std::uint32_t>(block.size()));
       }},
      {"import descriptors past the mapping", "import descriptor outside the mapping",
       [](TestDll& d) { d.image.SetDirectory(pe::kImportDirectory, kSizeOfImage - 8, 20); }},
      {"library name without an end", "library name outside the mapping",
       [](TestDll& d) {
         // A section of non-zero bytes reaching the end of the mapping holds the name.
         d.image.sections[3] = {kSizeOfImage - 0x1000, 0x1000, std::string(0x1000, 'A')};
         // Offset 12 of the first import descriptor holds the library name's RVA. Here it points
         // to 0x5FF0, inside the last 16 bytes of the mapping, all 'A' with no terminating zero
         // before the end.
         pe::Put32(d.image.sections[1].data, 12, kSizeOfImage - 0x10);
       }},
      {"thunk array past the mapping", "import thunk outside the mapping",
       [](TestDll& d) { pe::Put32(d.image.sections[1].data, 16, kSizeOfImage - 2); }},
      {"hint/name entry past the mapping", "import name outside the mapping",
       [](TestDll& d) {
         // The first thunk now points one byte before the mapping's end, where no hint and name
         // can fit.
         pe::Put32(d.image.sections[1].data, d.imports.thunkRvas[0][0] - kImports,
                   kSizeOfImage - 1);
       }},
      {"hint/name entry at 4 GB", "import name outside the mapping",
       [](TestDll& d) {
         // The top bit stays clear, so this still reads as a name import rather than an ordinal,
         // pointing far beyond the mapping.
         pe::Put32(d.image.sections[1].data, d.imports.thunkRvas[0][0] - kImports, 0x7FFFFFFF);
       }},
      {"entry point past the mapping", "entry point outside the mapping",
       [](TestDll& d) { d.image.entryPoint = kSizeOfImage; }},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform platform;
    // Relocations are applied whatever the base; a taken base makes them move values too.
    LowRegion taken(kSizeOfImage);
    // Each case gets its own taken region, so the preferred base is occupied afresh for every
    // case.
    TestDll dll = StandardDll(taken.address());
    c.corrupt(dll);
    std::string bytes = dll.image.Build();
    if (c.patch) c.patch(dll, bytes);
    InMemoryModule module(platform);
    mvtest::LogCapture log;
    EXPECT_FALSE(module.Load(bytes));
    EXPECT_THAT(log.Lines(), ElementsAre(Refusal(c.why)));
    EXPECT_EQ(module.Handle(), 0u);
    EXPECT_EQ(platform.allocated.size(), 1u);
    // Whatever was allocated is released, address for address.
    EXPECT_EQ(platform.released, platform.allocated);
    EXPECT_EQ(platform.LiveMappings(), 0u);
    EXPECT_TRUE(platform.entryCalls.empty());
  }
}

TEST(ModuleLoaderHostile, SelfReferencingImportsStayBounded) {
  // Thousands of descriptors share one long thunk array, and the offered function's address
  // reads as an ordinal import again, so every descriptor binds the whole array anew.  The
  // number of imports bound is capped instead of running for minutes.
  RecordingPlatform platform;
  // The offered address 0x80000007 is what binding writes into each thunk, so the thunk array read
  // again holds only ordinal-7 imports.
  platform.OfferLibrary("kernel32.dll", {{"", 7, 0x80000007u}});
  TestDll dll = StandardDll(0x10000000);
  // Descriptors at 0 (0x3000 of them and a zero one), the thunk array after them, the library
  // name last: none of the three overlaps another.
  const std::uint32_t descriptors = 0x3000;
  // Descriptors take 20 × 0x3001 = 0x3C014 bytes, counting the zero one, so the thunks start after
  // them at 0x3C100. 0x3F00 thunks take 0xFC00 bytes and end at 0x4BD00, before the name at
  // 0x4BE00; the zeros that follow end the array.
  const std::uint32_t thunks = 0x3C100;
  const std::uint32_t name = 0x4BE00;
  std::string data(0x4C000, '\0');
  // Twelve characters followed by zero bytes, so the name is terminated.
  data.replace(name, 12, "kernel32.dll");
  for (std::uint32_t i = 0; i < descriptors; ++i) {
    pe::Put32(data, 20 * i + 12, kImports + name);
    pe::Put32(data, 20 * i + 16, kImports + thunks);
  }
  // 0x3F00 = 16128 thunks per descriptor. Four descriptors bind 64512 imports and the fifth
  // crosses 65536, which is why the library count is expected to stay between 2 and 8.
  for (std::uint32_t i = 0; i < 0x3F00; ++i) pe::Put32(data, thunks + 4 * i, 0x80000007u);
  dll.image.sections[1] = {kImports, static_cast<std::uint32_t>(data.size()), data};
  // The enlarged import section runs from 0x2000 to 0x4E000 and would overlap the relocation and
  // zero-filled sections, so both are dropped. The relocation directory is cleared with them.
  dll.image.sections.resize(2);
  dll.image.SetDirectory(pe::kRelocDirectory, 0, 0);
  // The directory covers only the 0x3000 descriptors; the zero descriptor after them ends the
  // list.
  dll.image.SetDirectory(pe::kImportDirectory, kImports, 20 * descriptors);
  InMemoryModule module(platform);
  mvtest::LogCapture log;
  EXPECT_FALSE(module.Load(dll.image.Build()));
  EXPECT_THAT(log.Lines(), ElementsAre(Refusal("more than 65536 imports")));
  // Several descriptors were bound before the cap stopped the walk, and not thousands.
  EXPECT_GE(platform.libraries.size(), 2u);
  EXPECT_LE(platform.libraries.size(), 8u);
  // The cap's refusal releases the mapping like any other refusal after allocation.
  EXPECT_EQ(platform.LiveMappings(), 0u);
}

}  // namespace
