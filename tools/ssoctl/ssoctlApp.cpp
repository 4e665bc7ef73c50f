/*
 * Turns one command line into one logged-in connection to the host and one command run over it.
 * Parsing and running are separate stages: the callback of a chosen subcommand merely stores a
 * function in the shared commandLine, and withSession calls that function once the login is
 * accepted. Credentials, address and channel are settled before a connection is opened, so
 * mistakes in them end early with their own exit codes. Commands print what the host answered and
 * return an exit code, while Thrift exceptions they let through are mapped to exit codes in
 * withSession.
 */
#include "ssoctlApp.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include <thrift/TApplicationException.h>
#include <thrift/TOutput.h>

#include "addressPort.h"
#include "answerOutput.h"
#include "credentialsFile.h"
#include "elapsedTicker.h"
#include "hostConnection.h"
#include "jsonMember.h"
#include "logText.h"
#include "messageTypes.h"
#include "platform/console.h"
#include "platform/localServer.h"
#include "resultCodes.h"
#include "tHostRecords.h"

namespace vorn {
namespace ssoctl {

namespace {

// Keeps the client's time limit behind the host's own wait. Without it a wait that runs its full
// length could end here as a broken connection (kExitUnreachable) instead of the host's timeout
// answer (kExitNoStatus).
constexpr int kAnswerMarginMs = 10000;

// The options before the subcommand.
struct options {
  std::string host = "127.0.0.1:17380";
  // Needed because host has a default, so its value cannot tell whether the user chose TCP. Typing
  // the default address out still counts as given.
  bool hostGiven = false;  // --host on the command line
  std::string socketPath;  // --socket on the command line
  std::string credentialsFile;
  credentials who;
  int timeoutMs = 30000;
  bool json = false;  // results as JSON
};

// What every subcommand reaches: the options, the streams, and what the
// parsed subcommand chose to run once logged in.
struct commandLine {
  // The subcommands' lambdas hold this struct by reference, so it has to outlive both the parse
  // and the session; it lives in runSsoctl's frame.
  options opts;
  std::ostream& out;
  std::ostream& err;
  // Empty until a subcommand's callback sets it. The help subcommand leaves it empty, which is why
  // runSsoctl returns before withSession in that case: calling an empty std::function throws.
  std::function<int(hostConnection&)> chosen;
};

// The calls here run one after another, each waiting for its answer, so the same reqid serves for
// all of them.
msgRequest request(int32_t msgType, const std::string& body) {
  msgRequest req;
  req.reqid = 1;
  req.msgType = msgType;
  req.version = 1;
  req.jsonBody = body;
  return req;
}

// The local socket to use: --socket, else the installed one when --host is
// not given and it is there; empty for TCP.
std::string chooseLocalSocket(const options& opts) {
  // An explicit path is taken without looking whether it is there; a wrong one shows up later as a
  // failed connection.
  if (!opts.socketPath.empty()) return opts.socketPath;
  if (opts.hostGiven || kDefaultAdminSocket[0] == '\0') return std::string();
  // An absent socket gives the empty string too, but with no --host withSession treats that as an
  // error and does not fall back to TCP.
  return localSocketPresent(kDefaultAdminSocket) ? kDefaultAdminSocket : std::string();
}

// Connects and logs in, then runs the chosen command; maps failures to exit codes.
int withSession(commandLine& line) {
  options& opts = line.opts;
  // Loading comes before the check for empty fields, so that a file can supply what the flags left
  // out. The result stays in line.opts.who, where the login subcommand reads the name again.
  if (outcome loaded = loadCredentials(opts.credentialsFile, opts.who); !loaded) {
    line.err << "ssoctl: " << loaded.why() << "\n";
    return kExitUsage;
  }
  if (opts.who.appName.empty() || opts.who.appID.empty() || opts.who.token.empty()) {
    line.err << "ssoctl: give --credentials FILE (by default " << defaultCredentialsFile()
             << " when it can be read), or --app-name, --app-id and --token\n";
    return kExitUsage;
  }
  std::string address;
  int port = 0;
  if (!splitAddressPort(opts.host, address, port, 1)) {
    line.err << "ssoctl: --host wants address:port, got '" << opts.host << "'\n";
    return kExitUsage;
  }
  std::string socketPath = chooseLocalSocket(opts);
  // An empty path means TCP only together with --host; on its own it means there is no channel to
  // use.
  if (socketPath.empty() && !opts.hostGiven) {
    // Anybody may listen on a TCP port the host does not hold (while it is
    // down): no address is offered in its place.
    if (kDefaultAdminSocket[0] == '\0') {
      line.err << "ssoctl: this system has no admin socket of the host\n";
    } else {
      line.err << "ssoctl: the host's " << kAdminChannelKind << " " << kDefaultAdminSocket
               << " is not there (is sso-customization running?)\n";
    }
    return kExitUnreachable;
  }
  std::string reached =
      socketPath.empty() ? opts.host : std::string("the ") + kAdminChannelKind + " " + socketPath;
  // Declared outside the try so that the handlers can read it: it chooses between "ended before
  // its answer" and "cannot reach", which share one exit code.
  bool loggedIn = false;
  try {
    // The pointer lets either constructor be chosen at run time. The connection belongs to the try
    // block, so it is already destroyed when a handler prints its message.
    std::unique_ptr<hostConnection> opened =
        socketPath.empty() ? std::make_unique<hostConnection>(address, port, opts.timeoutMs)
                           : std::make_unique<hostConnection>(socketPath, opts.timeoutMs);
    hostConnection& connection = *opened;
    msgResponse login = connection.login(opts.who);
    // A refused login arrives as an ordinary answer, not as an exception, and so has its own exit
    // code.
    if (login.errCode != 0) {
      line.err << "ssoctl: login refused: errCode " << errCodeText(login.errCode) << "\n";
      return kExitLoginRefused;
    }
    loggedIn = true;
    return line.chosen(connection);
  } catch (const apache::thrift::TApplicationException& error) {
    // The host's multiplexed processor answers so for a service it does not serve.
    std::string said = error.what();
    // Told apart by the message's text, so this depends on the service being named devices. This
    // handler has to stand before the one for TException, its base class, which would otherwise
    // catch these refusals and report them as an unreachable host.
    if (said.find("Unknown service: devices") != std::string::npos) {
      line.err << "ssoctl: the devices service is not served by this host (it runs with --devices "
                  "pcsc)\n";
      return kExitRefused;
    }
    line.err << "ssoctl: the host refused the call: " << outsideText(said) << "\n";
    return kExitRefused;
  } catch (const apache::thrift::TException& error) {
    if (loggedIn) {
      // It was reached: the connection ended under the command.
      line.err << "ssoctl: the connection to the host at " << reached
               << " ended before its answer (is the host stopping?): " << error.what() << "\n";
    } else {
      line.err << "ssoctl: cannot reach the host at " << reached << ": " << error.what() << "\n";
    }
    return kExitUnreachable;
  }
}

// Each add* function declares one subcommand and, when it is the one given,
// sets what it runs. Its arguments live as long as the app that holds them.

void addSetUrl(CLI::App& app, commandLine& line) {
  struct arguments {
    std::string appName, url;
    int isHttps = 0;
  };
  // CLI11 keeps references to these fields and fills them during parse, after this function has
  // returned. The copies of the shared_ptr in the lambdas keep them alive; a plain local would
  // dangle.
  auto args = std::make_shared<arguments>();
  CLI::App* sub = app.add_subcommand("set-url", "configure an application's SSO endpoint");
  sub->add_option("--app", args->appName, "application name")->required();
  sub->add_option("--url", args->url, "SSO endpoint URL")->required();
  sub->add_option("--https", args->isHttps, "1 for an HTTPS endpoint")->check(CLI::Range(0, 1));
  sub->callback([args, &line] {
    line.chosen = [args, &line](hostConnection& c) {
      // The number travels as a JSON string: --https 1 is sent as "1", and leaving the option out
      // sends "0".
      nlohmann::ordered_json body = {{"appName", args->appName},
                                     {"isHttps", std::to_string(args->isHttps)},
                                     {"url", args->url}};
      msgResponse answer;
      c.plugin().setURL(answer, c.ticket(), request(kMsgSetURL, body.dump()));
      printAnswer(answer, line.out, line.opts.json);
      return answerExit(answer);
    };
  });
}

void addRemoveUrl(CLI::App& app, commandLine& line) {
  auto appName = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("remove-url", "remove an application's SSO endpoint");
  sub->add_option("--app", *appName, "application name")->required();
  sub->callback([appName, &line] {
    line.chosen = [appName, &line](hostConnection& c) {
      nlohmann::ordered_json body = {{"appName", *appName}};
      msgResponse answer;
      // Removal uses the same service call as setting an endpoint; only the msgType and the
      // shorter body tell them apart.
      c.plugin().setURL(answer, c.ticket(), request(kMsgRemoveURL, body.dump()));
      printAnswer(answer, line.out, line.opts.json);
      return answerExit(answer);
    };
  });
}

void addEndpoints(CLI::App& app, commandLine& line) {
  // Separate from the global flag, so both "ssoctl --json endpoints" and "ssoctl endpoints --json"
  // work; either one is enough.
  auto json = std::make_shared<bool>(false);
  CLI::App* sub = app.add_subcommand(
      "endpoints", "list the SSO endpoints and what became of their logout posts");
  sub->add_flag("--json", *json, "print JSON instead of a table");
  sub->callback([json, &line] {
    line.chosen = [json, &line](hostConnection& c) {
      msgResponse answer;
      c.plugin().setURL(answer, c.ticket(), request(kMsgListURL, "{}"));
      return printEndpoints(answer, *json || line.opts.json, line.out, line.err);
    };
  });
}

struct uploadArguments {
  std::string url, terminal;
  int days = 1;
  bool wait = false;
  int waitSeconds = 120;
};

// Orders the upload and, with --wait, waits for its status message.
int uploadLogs(const uploadArguments& args, commandLine& line, hostConnection& c) {
  // Taken before the upload is ordered: a quick upload could report its status before the wait
  // begins, and a cursor taken later would already be past it.
  int64_t cursor = c.host().uploadStatusCursor(c.ticket());
  nlohmann::ordered_json body = {
      {"url", args.url}, {"days", std::to_string(args.days)}, {"terminalID", args.terminal}};
  msgResponse answer;
  c.plugin().uploadLogFile(answer, c.ticket(), request(kMsgUploadLogFile, body.dump()));
  printAnswer(answer, line.out, line.opts.json);
  // A refused order has no status to wait for, so --wait is ignored then.
  if (answer.errCode != 0 || !args.wait) return answerExit(answer);
  msgResponse status;
  // The answer comes when the host's wait ends: give it that long and some.
  c.setAnswerTimeout(args.waitSeconds * 1000 + kAnswerMarginMs);
  {
    // The inner block ends the ticker's life before the result lines are written, also when the
    // wait throws.
    elapsedTicker ticker(line.err);
    c.host().waitUploadStatus(status, c.ticket(), args.terminal, cursor, args.waitSeconds * 1000);
  }
  // Tested ahead of the general error branch so that a timeout gets its own message; both return
  // the same exit code.
  if (status.errCode == kCodeTimeout) {
    line.err << "ssoctl: no upload status within " << args.waitSeconds << " s: errCode "
             << errCodeText(status.errCode) << "\n";
    return kExitNoStatus;
  }
  if (status.errCode != 0) {
    line.err << "ssoctl: the host ended the wait without an upload status (it may be stopping): "
                "errCode "
             << errCodeText(status.errCode) << "\n";
    return kExitNoStatus;
  }
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of
  // throwing.
  nlohmann::json shown = nlohmann::json::parse(status.jsonBody, nullptr, false);
  std::string uploadStatus = textMember(shown, "upLoadStatus");
  line.out << "upload status: terminalID=" << textMember(shown, "terminalID")
           << " upLoadStatus=" << uploadStatus << "\n";
  // Only the exact text "1" counts as success; any other value ends as a failed upload.
  if (uploadStatus == "1") return kExitOk;
  // The plug-in says why in "reason"; a plug-in that does not leaves the host's log.
  std::string why = textMember(shown, "reason");
  line.err << "ssoctl: the upload failed: "
           << (why.empty() ? "no reason given (the host's log has the plug-in's lines)"
                           : outsideText(why))
           << "\n";
  return kExitUploadFailed;
}

void addUploadLogs(CLI::App& app, commandLine& line) {
  auto args = std::make_shared<uploadArguments>();
  CLI::App* sub = app.add_subcommand("upload-logs", "order an upload of the recent logs");
  sub->add_option("--url", args->url, "base URL the archive is PUT below")->required();
  // The default shown in the help is read from the field when the option is declared, so
  // uploadArguments is the one place to change it.
  sub->add_option("--days", args->days, "number of days of dated logs")
      ->capture_default_str()
      ->check(CLI::Range(1, 3650));
  sub->add_option("--terminal", args->terminal, "terminal identifier")->required();
  sub->add_flag("--wait", args->wait, "wait for the upload's status and print it");
  sub->add_option("--wait-seconds", args->waitSeconds, "how long --wait waits")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));
  sub->callback([args, &line] {
    line.chosen = [args, &line](hostConnection& c) { return uploadLogs(*args, line, c); };
  });
}

void addCall(CLI::App& app, commandLine& line) {
  struct arguments {
    std::string method = "setURL", body;
    int msgType = kMsgSetURL;
  };
  auto args = std::make_shared<arguments>();
  CLI::App* sub = app.add_subcommand("call", "send a raw request to the plug-in's service");
  sub->add_option("--method", args->method, "setURL or uploadLogFile")
      ->check(CLI::IsMember({"setURL", "uploadLogFile"}))
      ->capture_default_str();
  // Neither the type nor the body is checked here: the number goes out as given and the body is
  // not parsed, so malformed JSON reaches the host unchanged.
  sub->add_option("--type", args->msgType, "the request's msgType")->capture_default_str();
  sub->add_option("--body", args->body, "the request's JSON body")->required();
  sub->callback([args, &line] {
    line.chosen = [args, &line](hostConnection& c) {
      msgResponse answer;
      // The option's IsMember check leaves only two names, so the else branch can only mean
      // uploadLogFile.
      if (args->method == "setURL") {
        c.plugin().setURL(answer, c.ticket(), request(args->msgType, args->body));
      } else {
        c.plugin().uploadLogFile(answer, c.ticket(), request(args->msgType, args->body));
      }
      printAnswer(answer, line.out, line.opts.json);
      return answerExit(answer);
    };
  });
}

void addDevice(CLI::App& app, commandLine& line) {
  struct arguments {
    std::string action, devNumber, devID, devLable = "demo key", provider = "demo provider";
  };
  auto args = std::make_shared<arguments>();
  CLI::App* sub = app.add_subcommand("device", "simulate a key-device event on the host");
  sub->add_option("action", args->action, "insert or remove")
      ->required()
      ->check(CLI::IsMember({"insert", "remove"}));
  sub->add_option("--number", args->devNumber, "the key's number (devNumber)")->required();
  sub->add_option("--id", args->devID, "devID (default: the number)");
  sub->add_option("--label", args->devLable, "devLable")->capture_default_str();
  sub->add_option("--provider", args->provider, "providerName")->capture_default_str();
  sub->callback([args, &line] {
    line.chosen = [args, &line](hostConnection& c) {
      // With --number 42 and no --id, both devID and devNumber are sent as "42".
      nlohmann::ordered_json body = {{"devID", args->devID.empty() ? args->devNumber : args->devID},
                                     {"devNumber", args->devNumber},
                                     {"devLable", args->devLable},
                                     {"providerName", args->provider}};
      // Anything but "remove" is an insertion, which holds because the parser accepts only these
      // two words.
      int32_t type = args->action == "remove" ? kMsgNotifyerDevOut : kMsgNotifyerDevin;
      msgResponse answer;
      c.devices().deviceEvent(answer, c.ticket(), request(type, body.dump()));
      printAnswer(answer, line.out, line.opts.json);
      return answerExit(answer);
    };
  });
}

void addStatus(CLI::App& app, commandLine& line) {
  auto json = std::make_shared<bool>(false);
  CLI::App* sub = app.add_subcommand("status", "what the host knows of itself and of the plug-in");
  sub->add_flag("--json", *json, "print JSON");
  sub->callback([json, &line] {
    line.chosen = [json, &line](hostConnection& c) {
      msgResponse answer;
      c.host().status(answer, c.ticket());
      // The plug-in's count of what the last removal lost, beside the host's figures.
      try {
        // The inner try keeps a failure of this second call from reaching withSession, which would
        // turn a status already received into an error exit.
        msgResponse endpoints;
        c.plugin().setURL(endpoints, c.ticket(), request(kMsgListURL, "{}"));
        addRemovalLosses(answer, endpoints);
      } catch (const apache::thrift::TException&) {
        // No plug-in to ask: the host's figures alone.
      }
      return printStatus(answer, *json || line.opts.json, line.out, line.err);
    };
  });
}

void addMetrics(CLI::App& app, commandLine& line) {
  CLI::App* sub = app.add_subcommand(
      "metrics", "the host's metrics as Prometheus text, as its metrics file holds them");
  sub->callback([&line] {
    line.chosen = [&line](hostConnection& c) {
      msgResponse answer;
      c.host().metrics(answer, c.ticket());
      // A refusal is printed like other answers. On success the body goes out exactly as received,
      // without an added newline and regardless of --json, so that it stays valid metrics text.
      if (answer.errCode != 0) {
        printAnswer(answer, line.out, line.opts.json);
        return answerExit(answer);
      }
      line.out << answer.jsonBody;
      return kExitOk;
    };
  });
}

void addLogin(CLI::App& app, commandLine& line) {
  CLI::App* sub = app.add_subcommand("login", "log in and out again, to check the credentials");
  sub->callback([&line] {
    line.chosen = [&line](hostConnection& c) {
      // Has nothing to call: withSession runs it only after the host accepted the login, so
      // reaching this line is the check.
      line.out << "logged in as " << line.opts.who.appName << ", sessionID " << c.ticket().sessionID
               << "\n";
      return kExitOk;
    };
  });
}

}  // namespace

int runSsoctl(int argc, char** argv, std::ostream& out, std::ostream& err) {
  // Failures are reported once, in ssoctl's own words.
  apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
  // Initialised in the order of the fields. It is declared before app because the options and
  // callbacks registered there refer into it.
  commandLine line{options{}, out, err, nullptr};
  options& opts = line.opts;
  CLI::App app{"ssoctl: command-line client of plugin-host and its ssoCustomization plug-in"};
  // Exactly one subcommand is required, so chosen cannot be set twice and stays empty only for
  // help.
  app.require_subcommand(1);
  CLI::Option* host =
      app.add_option("--host", opts.host,
                     "address:port of plugin-host over TCP (by default ssoctl uses the installed "
                     "service's admin socket and nothing else)")
          ->capture_default_str();
  CLI::Option* socket = app.add_option(
      "--socket", opts.socketPath,
      "plugin-host's admin channel to use (a Unix-domain socket; on Windows a named pipe "
      "\\\\.\\pipe\\NAME; default " +
          std::string(kDefaultAdminSocket[0] == '\0' ? "none" : kDefaultAdminSocket) + ")");
  // Giving both is a parse error, so chooseLocalSocket need not rank one above the other.
  socket->excludes(host);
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

  // The list deduces a single function pointer type, so a new subcommand needs this same signature
  // and an entry here to exist at all.
  for (auto add : {addSetUrl, addRemoveUrl, addEndpoints, addUploadLogs, addCall, addDevice,
                   addStatus, addMetrics, addLogin}) {
    add(app, line);
  }
  CLI::App* help = app.add_subcommand("help", "list the subcommands and the options");

  try {
    // The chosen subcommand's callback fires in here, but it only records what to run; nothing is
    // connected yet.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::vector<std::string> rest = app.remaining();
    // For "ssoctl foo" the leftover word is foo and gets the short message. Leftovers that start
    // with a dash are left to CLI11's own error text, and code 0 marks a request for help or the
    // version, not a mistake.
    if (error.get_exit_code() != 0 && !rest.empty() && !rest[0].empty() && rest[0][0] != '-') {
      err << "ssoctl: unknown subcommand '" << rest[0] << "' (ssoctl help lists them)\n";
      return kExitUsage;
    }
    int code = app.exit(error, out, err);
    // CLI11 has many error codes of its own; they are folded into kExitUsage so that they cannot
    // be mistaken for ssoctl's exit codes.
    return code == 0 ? kExitOk : kExitUsage;
  }
  // Answered before withSession, so help needs neither credentials nor a running host.
  if (help->parsed()) {
    out << app.get_formatter()->make_help(&app, "ssoctl", CLI::AppFormatMode::Normal);
    return kExitOk;
  }
  // The count is known only after the parse, and withSession relies on it to decide whether TCP is
  // allowed.
  opts.hostGiven = host->count() > 0;
  return withSession(line);
}

}  // namespace ssoctl
}  // namespace vorn
