// The configuration file reader and js_setini_string on arbitrary file
// contents, titles and values. Input: title, a NUL, value, a NUL, file content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ssoCustomization.h"

using vorn::ssoCustomization::ssoCustomization;

namespace {

// Built on the first input and kept for the whole process. ProgramData is set before the
// constructor runs, so a lookup of it there finds the temporary folder.
ssoCustomization& plugin() {
  static ssoCustomization* object = [] {
    char root[] = "/tmp/fuzzConfig.XXXXXX";
    setenv("ProgramData", mkdtemp(root), 1);
    return new ssoCustomization(nullptr);
  }();
  return *object;
}

// Cuts the text up to the first NUL off rest: "a\0b\0c" gives "a" and leaves "b\0c". Without a NUL
// the field takes everything and rest becomes empty.
std::string takeField(std::string& rest) {
  size_t end = rest.find('\0');
  std::string field = rest.substr(0, end);
  rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ssoCustomization& object = plugin();
  std::string rest(reinterpret_cast<const char*>(data), size);
  std::string title = takeField(rest);
  std::string value = takeField(rest);
  const std::string& path = object.mCfgFileFullName;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  fwrite(rest.data(), 1, rest.size(), file);
  fclose(file);

  object.readURLConfig(path.c_str());
  // The map holds raw pointers, so clear() alone would leak the entries and carry them into the
  // next input.
  for (auto& entry : object.mMapURL) delete entry.second;
  object.mMapURL.clear();
  object.js_setini_string(path.c_str(), title.c_str(), value);
  return 0;
}
