#include "app/skin_library.h"

#include <string_view>

// A build that carries the skin library provides src/app/skin_image.inc, which defines
//   static const unsigned char kSkinImage[] = {...};
// None is shipped: then there is nothing to load.
#if __has_include("skin_image.inc")
#include "skin_image.inc"
#define MV_HAVE_SKIN_IMAGE 1
#endif

namespace mv {
namespace {

std::string_view EmbeddedSkinImage() {
#ifdef MV_HAVE_SKIN_IMAGE
  return std::string_view(reinterpret_cast<const char*>(kSkinImage), sizeof(kSkinImage));
#else
  return {};
#endif
}

}  // namespace

InMemoryModule& SkinLibrary() {
  static InMemoryModule* module = new InMemoryModule();
  return *module;
}

bool LoadSkinLibrary() {
  const std::string_view image = EmbeddedSkinImage();
  if (image.empty()) return false;
  return SkinLibrary().Load(image);
}

}  // namespace mv
