#include "configDocument.h"

#include "platform/durableFile.h"

namespace vorn {
namespace ssoCustomization {

bool readConfigFile(const std::string& path, jsonDocument& document, std::string* why) {
  std::string text;
  std::string reason;
  if (!readFileText(path, text, &reason)) {
    if (why != nullptr) *why = reason;
    return false;
  }
  if (!parseJsonText(text, true, document)) {
    if (why != nullptr) *why = text.empty() ? "empty" : "not JSON";
    return false;
  }
  if (!document.is_object()) {
    if (why != nullptr) *why = "not a JSON object";
    return false;
  }
  return true;
}

void tConfigDocument::adopt(const std::string& path, jsonDocument document) {
  mDocument = std::move(document);
  mStamp = stampOfFile(path);
  mKept = mStamp.exists;
}

jsonDocument* tConfigDocument::current(const std::string& path, std::string* why) {
  fileStamp now = stampOfFile(path);
  if (mKept && now.exists && now == mStamp) return &mDocument;
  mKept = false;
  jsonDocument document;
  if (!readConfigFile(path, document, why)) return nullptr;
  mDocument = std::move(document);
  mStamp = now;
  mKept = now.exists;
  return &mDocument;
}

bool tConfigDocument::write(const std::string& path) {
  if (!replaceFileContent(path, serializePretty(mDocument))) {
    mKept = false;
    return false;
  }
  mStamp = stampOfFile(path);
  mKept = mStamp.exists;
  return true;
}

}  // namespace ssoCustomization
}  // namespace vorn
