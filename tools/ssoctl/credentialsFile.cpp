/*
 * Fills in the login credentials from a JSON file before ssoctl connects. The file is either the
 * one the caller names or, when the caller gave neither a file nor a credential, the installed
 * default if it opens. Values already in who win, so the file only fills gaps.
 */
#include "credentialsFile.h"

#include <nlohmann/json.hpp>

#include "fileSystem.h"
#include "jsonMember.h"
#include "ownedFile.h"
#include "platform/console.h"
#include "platform/safeOpen.h"

namespace vorn {
namespace ssoctl {

namespace {

// Bounds both the probe of the default file and the read itself at 65536 bytes.
constexpr long long kMaxCredentialsBytes = 64 * 1024;

}  // namespace

outcome loadCredentials(std::string& credentialsFile, credentials& who) {
  bool noneGiven = who.appName.empty() && who.appID.empty() && who.token.empty();
  const std::string byDefault = defaultCredentialsFile();
  // One value on the command line is enough to keep the default file out: with only a token given,
  // noneGiven is false and who stays incomplete. The caller must check that.
  if (credentialsFile.empty() && noneGiven && !byDefault.empty()) {
    // The probe only decides whether the default counts as present. When it does not open,
    // credentialsFile stays empty and the function succeeds with nothing filled in; a file named
    // by the caller skips this and must be readable.
    ownedFile probe = std::move(openRegularFileForReading(byDefault, kMaxCredentialsBytes).file);
    if (probe != nullptr) credentialsFile = byDefault;
  }
  if (credentialsFile.empty()) return outcome::success();
  const std::string cannot = "cannot read credentials from " + credentialsFile;
  // A FIFO, a device or a huge file is refused at once, never read.
  std::string text;
  outcome read = readFileText(credentialsFile, text, kMaxCredentialsBytes);
  if (!read) return outcome::failure(cannot + ": " + read.why());
  // Parsing without exceptions turns bad JSON into a value that is not an object, so one test
  // covers both cases.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return outcome::failure(cannot);
  if (who.appName.empty()) who.appName = textMember(document, "appName");
  if (who.appID.empty()) who.appID = textMember(document, "appID");
  if (who.token.empty()) who.token = textMember(document, "token");
  return outcome::success();
}

}  // namespace ssoctl
}  // namespace vorn
