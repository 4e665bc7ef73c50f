#include "credentialsFile.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "jsonMember.h"
#include "platform/console.h"
#include "platform/safeOpen.h"

namespace vorn {
namespace ssoctl {

namespace {

constexpr long long kMaxCredentialsBytes = 64 * 1024;

}  // namespace

bool loadCredentials(std::string& credentialsFile, credentials& who, std::ostream& err) {
  bool noneGiven = who.appName.empty() && who.appID.empty() && who.token.empty();
  const std::string byDefault = defaultCredentialsFile();
  if (credentialsFile.empty() && noneGiven && !byDefault.empty()) {
    openedFile probe = openRegularFileForReading(byDefault, kMaxCredentialsBytes);
    if (probe.file != nullptr) {
      fclose(probe.file);
      credentialsFile = byDefault;
    }
  }
  if (credentialsFile.empty()) return true;
  // A FIFO, a device or a huge file is refused at once, never read.
  openedFile opened = openRegularFileForReading(credentialsFile, kMaxCredentialsBytes);
  if (opened.file == nullptr) {
    err << "ssoctl: cannot read credentials from " << credentialsFile << ": " << opened.reason
        << "\n";
    return false;
  }
  std::string text;
  char chunk[4096];
  size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, opened.file)) > 0) text.append(chunk, count);
  bool complete = ferror(opened.file) == 0;
  fclose(opened.file);
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!complete || !document.is_object()) {
    err << "ssoctl: cannot read credentials from " << credentialsFile << "\n";
    return false;
  }
  if (who.appName.empty()) who.appName = textMember(document, "appName");
  if (who.appID.empty()) who.appID = textMember(document, "appID");
  if (who.token.empty()) who.token = textMember(document, "token");
  return true;
}

}  // namespace ssoctl
}  // namespace vorn
