// The language-pack reader on arbitrary files, as the window loads DelverL?.lang at start:
// lines of KEY<TAB>TEXT with escapes, numbered keys replacing the engine's texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_image.h"
#include "tasks/language_pack.h"

using namespace delver;

namespace {

fuzz::MemoryImage& File() {
  static fuzz::MemoryImage file;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  File().Load(data, size);
  std::string error;
  if (LoadLanguagePack(File().path(), &error)) {
    // Texts loaded are looked up as the window does; a dotted key of the input comes back.
    (void)ResourceString(10077);
    (void)PackText("cmd.32800");
  }
  ClearPackTexts();
  return 0;
}
