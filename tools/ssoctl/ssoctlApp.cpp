#include "ssoctlApp.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <thrift/TOutput.h>

#include "addressPort.h"
#include "hostConnection.h"
#include "jsonMember.h"
#include "messageTypes.h"
#include "platform/safeOpen.h"
#include "tErrCodeMap.h"
#include "tHostRecords.h"

namespace vorn {
namespace ssoctl {

namespace {


struct options {
  std::string host = "127.0.0.1:17380";
  std::string credentialsFile;
  credentials who;
  int timeoutMs = 30000;
  bool json = false;  // results as JSON
};

#ifdef _WIN32
constexpr const char* kDefaultCredentialsFile = "";
#else
// Written by the package at installation, readable by root only.
constexpr const char* kDefaultCredentialsFile = "/etc/sso-customization/admin.json";
#endif

std::string errCodeText(int32_t code) {
  char text[32];
  snprintf(text, sizeof text, "0x%08x (%d)", static_cast<unsigned>(code), code);
  const char* message = getErrMsg(code);
  return std::string(text) + (*message != '\0' ? std::string(" ") + message : std::string());
}

void printAnswer(const msgResponse& answer, std::ostream& out, bool json = false) {
  if (json) {
    nlohmann::ordered_json shown = {{"errCode", answer.errCode},
                                    {"errText", getErrMsg(answer.errCode)},
                                    {"respid", answer.respid},
                                    {"msgType", answer.msgType}};
    nlohmann::json body = nlohmann::json::parse(answer.jsonBody, nullptr, false);
    shown["body"] = answer.jsonBody.empty() ? nlohmann::json(nullptr)
                    : body.is_discarded()   ? nlohmann::json(answer.jsonBody)
                                            : body;
    out << shown.dump(2) << "\n";
    return;
  }
  out << "errCode: " << errCodeText(answer.errCode) << "\n";
  out << "respid: " << answer.respid << ", msgType: " << answer.msgType << "\n";
  out << "body: " << (answer.jsonBody.empty() ? "(empty)" : answer.jsonBody) << "\n";
}

constexpr long long kMaxCredentialsBytes = 64 * 1024;

bool loadCredentials(options& opts, std::ostream& err) {
  bool noneGiven = opts.who.appName.empty() && opts.who.appID.empty() && opts.who.token.empty();
  if (opts.credentialsFile.empty() && noneGiven && *kDefaultCredentialsFile != '\0' &&
      openRegularFileForReading(kDefaultCredentialsFile, kMaxCredentialsBytes).file != nullptr) {
    opts.credentialsFile = kDefaultCredentialsFile;
  }
  if (opts.credentialsFile.empty()) return true;
  // A FIFO, a device or a huge file is refused at once, never read.
  openedFile opened = openRegularFileForReading(opts.credentialsFile, kMaxCredentialsBytes);
  if (opened.file == nullptr) {
    err << "ssoctl: cannot read credentials from " << opts.credentialsFile << ": " << opened.reason << "\n";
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
    err << "ssoctl: cannot read credentials from " << opts.credentialsFile << "\n";
    return false;
  }
  if (opts.who.appName.empty()) opts.who.appName = textMember(document, "appName");
  if (opts.who.appID.empty()) opts.who.appID = textMember(document, "appID");
  if (opts.who.token.empty()) opts.who.token = textMember(document, "token");
  return true;
}

// Connects and logs in, then runs the command; maps failures to exit codes.
template <typename command>
int withSession(options& opts, std::ostream& err, command run) {
  if (!loadCredentials(opts, err)) return kExitUsage;
  if (opts.who.appName.empty() || opts.who.appID.empty() || opts.who.token.empty()) {
    err << "ssoctl: give --credentials FILE (by default " << kDefaultCredentialsFile
        << " when it can be read), or --app-name, --app-id and --token\n";
    return kExitUsage;
  }
  std::string address;
  int port = 0;
  if (!splitAddressPort(opts.host, address, port, 1)) {
    err << "ssoctl: --host wants address:port, got '" << opts.host << "'\n";
    return kExitUsage;
  }
  try {
    hostConnection connection(address, port, opts.timeoutMs);
    msgResponse login = connection.login(opts.who);
    if (login.errCode != 0) {
      err << "ssoctl: login refused: errCode " << errCodeText(login.errCode) << "\n";
      return kExitLoginRefused;
    }
    return run(connection);
  } catch (const apache::thrift::TException& error) {
    err << "ssoctl: cannot reach the host at " << opts.host << ": " << error.what() << "\n";
    return kExitUnreachable;
  }
}

msgRequest request(int32_t msgType, const std::string& body) {
  msgRequest req;
  req.reqid = 1;
  req.msgType = msgType;
  req.version = 1;
  req.jsonBody = body;
  return req;
}

constexpr int kAnswerMarginMs = 10000;

// Shows the seconds waited so far on a terminal, once a second; prints
// nothing when the output goes to a file or a pipe.
class elapsedTicker {
 public:
  explicit elapsedTicker(std::ostream& err) : mErr(err) {
    if (!isatty(fileno(stderr))) return;
    mThread = std::thread([this] {
      auto started = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> guard(mLock);
      while (!mChanged.wait_for(guard, std::chrono::seconds(1), [this] { return mDone; })) {
        auto waited = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - started);
        mErr << "\rwaiting for the upload status: " << waited.count() << " s" << std::flush;
      }
      mErr << "\r" << std::string(40, ' ') << "\r" << std::flush;
    });
  }
  ~elapsedTicker() {
    if (!mThread.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(mLock);
      mDone = true;
    }
    mChanged.notify_all();
    mThread.join();
  }

 private:
  std::ostream& mErr;
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mDone = false;
  std::thread mThread;
};

int answerExit(const msgResponse& answer) { return answer.errCode == 0 ? kExitOk : kExitRefused; }

long long numberOf(const nlohmann::json& item, const char* key) {
  std::string text = textMember(item, key);
  return text.empty() ? -1 : std::atoll(text.c_str());
}

// The plug-in's endpoint list (every member a text) as ssoctl shows it:
// JSON with numbers, or a table.
int printEndpoints(const msgResponse& answer, bool json, std::ostream& out, std::ostream& err) {
  nlohmann::json body = nlohmann::json::parse(answer.jsonBody, nullptr, false);
  if (answer.errCode != 0 || !body.is_object() || !body["endpoints"].is_array()) {
    printAnswer(answer, err);
    return kExitRefused;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const nlohmann::json& item : body["endpoints"]) {
    if (!item.is_object()) continue;
    nlohmann::ordered_json shown = {{"appName", textMember(item, "appName")},
                                    {"url", textMember(item, "url")},
                                    {"attempted", numberOf(item, "attempted")},
                                    {"posted", numberOf(item, "posted")},
                                    {"failed", numberOf(item, "failed")},
                                    {"lastResult", textMember(item, "lastResult")},
                                    {"lastResultAt", numberOf(item, "lastResultAt")},
                                    {"lastLatencyMs", numberOf(item, "lastLatencyMs")},
                                    {"pendingRetries", numberOf(item, "pendingRetries")}};
    if (shown["lastResultAt"] == -1) shown["lastResultAt"] = nullptr;
    if (shown["lastLatencyMs"] == -1) shown["lastLatencyMs"] = nullptr;
    list.push_back(std::move(shown));
  }
  if (json) {
    out << list.dump(2) << "\n";
    return kExitOk;
  }
  char line[512];
  snprintf(line, sizeof line, "%-20s %7s %7s %8s %8s  %-30s %s\n", "APPLICATION", "POSTED", "FAILED",
           "RETRIES", "LAST MS", "LAST RESULT", "URL");
  out << line;
  for (const auto& item : list) {
    std::string latency = item["lastLatencyMs"].is_null() ? "-" : std::to_string(item["lastLatencyMs"].get<long long>());
    std::string result = item["lastResult"].get<std::string>();
    snprintf(line, sizeof line, "%-20s %7lld %7lld %8lld %8s  %-30s %s\n",
             item["appName"].get<std::string>().c_str(), item["posted"].get<long long>(),
             item["failed"].get<long long>(), item["pendingRetries"].get<long long>(),
             latency.c_str(), result.empty() ? "-" : result.c_str(),
             item["url"].get<std::string>().c_str());
    out << line;
  }
  return kExitOk;
}

// The host's status: its JSON, or one "name: value" line per member.
int printStatus(const msgResponse& answer, bool json, std::ostream& out, std::ostream& err) {
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(answer.jsonBody, nullptr, false);
  if (answer.errCode != 0 || !body.is_object()) {
    printAnswer(answer, err);
    return kExitRefused;
  }
  if (json) {
    out << body.dump(2) << "\n";
    return kExitOk;
  }
  for (auto member = body.begin(); member != body.end(); ++member) {
    if (member->is_object()) {
      for (auto inner = member->begin(); inner != member->end(); ++inner) {
        out << member.key() << "." << inner.key() << ": "
            << (inner->is_string() ? inner->get<std::string>() : inner->dump()) << "\n";
      }
    } else {
      out << member.key() << ": " << (member->is_string() ? member->get<std::string>() : member->dump()) << "\n";
    }
  }
  return kExitOk;
}

}  // namespace

int runSsoctl(int argc, char** argv, std::ostream& out, std::ostream& err) {
  // Failures are reported once, in ssoctl's own words.
  apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
  options opts;
  CLI::App app{"ssoctl: command-line client of plugin-host and its ssoCustomization plug-in"};
  app.require_subcommand(1);
  app.add_option("--host", opts.host, "address:port of plugin-host")->capture_default_str();
  app.add_option("--app-name", opts.who.appName, "application name to log in as");
  app.add_option("--app-id", opts.who.appID, "application identifier");
  app.add_option("--token", opts.who.token, "application token");
  app.add_option("--credentials", opts.credentialsFile,
                 "JSON file {\"appName\", \"appID\", \"token\"} (flags take precedence)");
  app.add_option("--timeout-ms", opts.timeoutMs, "connection and answer time limit")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600 * 1000));
  app.add_flag("--json", opts.json, "print every result as JSON");
  app.set_version_flag("--version", std::string("ssoctl ") + SSO_VERSION);

  std::string appName, url, terminal, body, method = "setURL";
  int isHttps = 0, days = 1, msgType = kMsgSetURL, waitSeconds = 120;
  bool wait = false;
  std::string devNumber, devID, devLable = "demo key", provider = "demo provider";
  std::function<int(hostConnection&)> command;

  CLI::App* setUrl = app.add_subcommand("set-url", "configure an application's SSO endpoint");
  setUrl->add_option("--app", appName, "application name")->required();
  setUrl->add_option("--url", url, "SSO endpoint URL")->required();
  setUrl->add_option("--https", isHttps, "1 for an HTTPS endpoint")->check(CLI::Range(0, 1));
  setUrl->callback([&] {
    command = [&](hostConnection& c) {
      nlohmann::ordered_json b = {
          {"appName", appName}, {"isHttps", std::to_string(isHttps)}, {"url", url}};
      msgResponse answer;
      c.plugin().setURL(answer, c.ticket(), request(kMsgSetURL, b.dump()));
      printAnswer(answer, out, opts.json);
      return answerExit(answer);
    };
  });

  CLI::App* removeUrl = app.add_subcommand("remove-url", "remove an application's SSO endpoint");
  removeUrl->add_option("--app", appName, "application name")->required();
  removeUrl->callback([&] {
    command = [&](hostConnection& c) {
      nlohmann::ordered_json b = {{"appName", appName}};
      msgResponse answer;
      c.plugin().setURL(answer, c.ticket(), request(kMsgRemoveURL, b.dump()));
      printAnswer(answer, out, opts.json);
      return answerExit(answer);
    };
  });

  bool json = false;
  CLI::App* endpoints = app.add_subcommand(
      "endpoints", "list the SSO endpoints and what became of their logout posts");
  endpoints->add_flag("--json", json, "print JSON instead of a table");
  endpoints->callback([&] {
    command = [&](hostConnection& c) {
      msgResponse answer;
      c.plugin().setURL(answer, c.ticket(), request(kMsgListURL, "{}"));
      return printEndpoints(answer, json || opts.json, out, err);
    };
  });

  CLI::App* upload = app.add_subcommand("upload-logs", "order an upload of the recent logs");
  upload->add_option("--url", url, "base URL the archive is PUT below")->required();
  upload->add_option("--days", days, "number of days of dated logs")
      ->capture_default_str()
      ->check(CLI::Range(1, 3650));
  upload->add_option("--terminal", terminal, "terminal identifier")->required();
  upload->add_flag("--wait", wait, "wait for the upload's status and print it");
  upload->add_option("--wait-seconds", waitSeconds, "how long --wait waits")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));
  upload->callback([&] {
    command = [&](hostConnection& c) {
      int64_t cursor = c.host().uploadStatusCursor(c.ticket());
      nlohmann::ordered_json b = {
          {"url", url}, {"days", std::to_string(days)}, {"terminalID", terminal}};
      msgResponse answer;
      c.plugin().uploadLogFile(answer, c.ticket(), request(kMsgUploadLogFile, b.dump()));
      printAnswer(answer, out, opts.json);
      if (answer.errCode != 0 || !wait) return answerExit(answer);
      msgResponse status;
      // The answer comes when the host's wait ends: give it that long and some.
      c.setAnswerTimeout(waitSeconds * 1000 + kAnswerMarginMs);
      {
        elapsedTicker ticker(err);
        c.host().waitUploadStatus(status, c.ticket(), terminal, cursor, waitSeconds * 1000);
      }
      if (status.errCode != 0) {
        err << "ssoctl: no upload status within " << waitSeconds << " s: errCode "
            << errCodeText(status.errCode) << "\n";
        return kExitNoStatus;
      }
      nlohmann::json s = nlohmann::json::parse(status.jsonBody, nullptr, false);
      std::string uploadStatus = textMember(s, "upLoadStatus");
      out << "upload status: terminalID=" << textMember(s, "terminalID")
          << " upLoadStatus=" << uploadStatus << "\n";
      return uploadStatus == "1" ? kExitOk : kExitUploadFailed;
    };
  });

  CLI::App* call = app.add_subcommand("call", "send a raw request to the plug-in's service");
  call->add_option("--method", method, "setURL or uploadLogFile")
      ->check(CLI::IsMember({"setURL", "uploadLogFile"}))
      ->capture_default_str();
  call->add_option("--type", msgType, "the request's msgType")->capture_default_str();
  call->add_option("--body", body, "the request's JSON body")->required();
  call->callback([&] {
    command = [&](hostConnection& c) {
      msgResponse answer;
      if (method == "setURL") {
        c.plugin().setURL(answer, c.ticket(), request(msgType, body));
      } else {
        c.plugin().uploadLogFile(answer, c.ticket(), request(msgType, body));
      }
      printAnswer(answer, out, opts.json);
      return answerExit(answer);
    };
  });

  CLI::App* device = app.add_subcommand("device", "simulate a key-device event on the host");
  std::string action;
  device->add_option("action", action, "insert or remove")
      ->required()
      ->check(CLI::IsMember({"insert", "remove"}));
  device->add_option("--number", devNumber, "the key's number (devNumber)")->required();
  device->add_option("--id", devID, "devID (default: the number)");
  device->add_option("--label", devLable, "devLable")->capture_default_str();
  device->add_option("--provider", provider, "providerName")->capture_default_str();
  device->callback([&] {
    command = [&](hostConnection& c) {
      nlohmann::ordered_json b = {{"devID", devID.empty() ? devNumber : devID},
                                  {"devNumber", devNumber},
                                  {"devLable", devLable},
                                  {"providerName", provider}};
      int32_t type = action == "remove" ? kMsgNotifyerDevOut : kMsgNotifyerDevin;
      msgResponse answer;
      c.devices().deviceEvent(answer, c.ticket(), request(type, b.dump()));
      printAnswer(answer, out, opts.json);
      return answerExit(answer);
    };
  });

  CLI::App* status = app.add_subcommand("status", "what the host knows of itself and of the plug-in");
  bool statusJson = false;
  status->add_flag("--json", statusJson, "print JSON");
  status->callback([&] {
    command = [&](hostConnection& c) {
      msgResponse answer;
      c.host().status(answer, c.ticket());
      return printStatus(answer, statusJson || opts.json, out, err);
    };
  });

  CLI::App* login = app.add_subcommand("login", "log in and out again, to check the credentials");
  login->callback([&] {
    command = [&](hostConnection& c) {
      out << "logged in as " << opts.who.appName << ", sessionID " << c.ticket().sessionID << "\n";
      return kExitOk;
    };
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error, out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }
  return withSession(opts, err, command);
}

}  // namespace ssoctl
}  // namespace vorn
