/*
 * Turns a snapshot of figures into the Prometheus text format, and reads the plug-in's JSON list
 * of endpoints into the figures such a snapshot holds. The parser accepts damaged members as 0 and
 * refuses only a body without a list. The writer puts the host's own families first, then one
 * family per endpoint figure with the application as its label. Names from outside pass through
 * the label escaping, and the number of endpoint series is capped by folding the rest into one.
 */
#include "metricsText.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

#include "jsonMember.h"

namespace vorn {
namespace host {

namespace {

constexpr const char* kPrefix = "sso_customization_";

// Length of the UTF-8 sequence starting at text[at], or 0 when it is not one.
size_t utf8SequenceAt(const std::string& text, size_t at) {
  // The cast matters where char is signed: 0xC3 would otherwise be negative and the comparisons
  // and shifts would go wrong. As it is, 0xC3 >> 5 is 6, which gives a length of 2.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xe  ? 3
                  : (lead >> 3) == 0x1e ? 4
                                        : 0;
  // This must come before the loop, which reads the following bytes without checking the end of
  // the text.
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
  if (length == 2 && lead < 0xc2) return 0;
  // E0 9F BF would be U+07FF, which fits into two bytes and so is overlong in three. In the lines
  // below, ED A0 80 would be the surrogate U+D800 and F4 90 80 80 would be U+110000.
  if (length == 3 && lead == 0xe0 && byte(at + 1) < 0xa0) return 0;
  if (length == 3 && lead == 0xed && byte(at + 1) >= 0xa0) return 0;
  if (length == 4 && lead == 0xf0 && byte(at + 1) < 0x90) return 0;
  if (length == 4 && (lead > 0xf4 || (lead == 0xf4 && byte(at + 1) >= 0x90))) return 0;
  return length;
}

// Reads a count that the JSON holds as text; a missing, empty or overlong one, or one with a sign
// or other non-digit, gives 0. The limit of 19 digits rules out overflow, as the largest such
// number is below 2^64, about 1.8 * 10^19.
uint64_t decimalMember(const nlohmann::json& item, const char* key) {
  std::string text = textMember(item, key);
  if (text.empty() || text.size() > 19) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The families in the order they are written.
class exposition {
 public:
  void family(const char* name, const char* type, const char* help) {
    mText += std::string("# HELP ") + kPrefix + name + " " + help + "\n";
    mText += std::string("# TYPE ") + kPrefix + name + " " + type + "\n";
  }
  // With the label app="crm" and the value 5, posts_failed_total becomes the line
  // sso_customization_posts_failed_total{app="crm"} 5; without labels the braces are left out.
  void sample(const char* name, const std::string& labels, const std::string& value) {
    mText += kPrefix;
    mText += name;
    if (!labels.empty()) mText += "{" + labels + "}";
    mText += " " + value + "\n";
  }
  void sample(const char* name, uint64_t value) { sample(name, "", std::to_string(value)); }
  const std::string& text() const { return mText; }

 private:
  std::string mText;
};

// Whole-number arithmetic keeps the decimal point independent of the locale: 1234 gives 1.234 and
// 45 gives 0.045. The value must not be negative, which the caller sees to.
std::string seconds(int64_t milliseconds) {
  char text[32];
  snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
           static_cast<long long>(milliseconds % 1000));
  return text;
}

// The endpoints as they are shown: the first kMaxEndpointSeries by appName,
// the rest summed into one.
std::vector<endpointFigures> shownEndpoints(const std::vector<endpointFigures>& all) {
  if (all.size() <= kMaxEndpointSeries) return all;
  // The list is cut in the order it came in, so the result has at most kMaxEndpointSeries + 1
  // entries. Counts and pending retries can be added up; a latency cannot, so it is left out of
  // the sum.
  std::vector<endpointFigures> shown(all.begin(), all.begin() + kMaxEndpointSeries);
  endpointFigures rest;
  rest.app = kFoldedEndpointsApp;
  for (size_t i = kMaxEndpointSeries; i < all.size(); ++i) {
    rest.attempted += all[i].attempted;
    rest.succeeded += all[i].succeeded;
    rest.failed += all[i].failed;
    rest.refused += all[i].refused;
    rest.dropped += all[i].dropped;
    rest.pendingRetries += all[i].pendingRetries;
  }
  shown.push_back(rest);
  return shown;
}

}  // namespace

std::string labelValue(const std::string& raw) {
  std::string value;
  value.reserve(raw.size());
  for (size_t at = 0; at < raw.size();) {
    size_t length = utf8SequenceAt(raw, at);
    // One bad byte becomes U+FFFD and the scan moves on by just that byte, so a valid sequence
    // right after it is kept: a, 0xFF, b comes out as a, U+FFFD, b.
    if (length == 0) {
      value += "\xef\xbf\xbd";
      ++at;
      continue;
    }
    char c = raw[at];
    // The text format needs these three characters escaped, since a bare quote or line end would
    // cut the label short. They are single bytes, so stepping on by length is right for them too.
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '"') {
      value += "\\\"";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value.append(raw, at, length);
    }
    at += length;
  }
  return value;
}

bool parseEndpointList(const std::string& body, std::vector<endpointFigures>& endpoints) {
  // With false as the last argument a malformed body throws nothing but gives a discarded value,
  // which is not an object and so fails the next test. The caller's list is cleared only once the
  // answer has proved usable.
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return false;
  auto list = answer.find("endpoints");
  if (list == answer.end() || !list->is_array()) return false;
  endpoints.clear();
  for (const nlohmann::json& item : *list) {
    endpointFigures figures;
    if (!findTextMember(item, "appName", figures.app)) continue;
    figures.attempted = decimalMember(item, "attempted");
    figures.succeeded = decimalMember(item, "posted");
    figures.failed = decimalMember(item, "failed");
    figures.refused = decimalMember(item, "refused");
    figures.dropped = decimalMember(item, "dropped");
    figures.pendingRetries = decimalMember(item, "pendingRetries");
    // A missing latency has to stay apart from a measured 0, and decimalMember would return 0 for
    // both; the field then keeps its default.
    if (!textMember(item, "lastLatencyMs").empty()) {
      figures.lastLatencyMs = static_cast<int64_t>(decimalMember(item, "lastLatencyMs"));
    }
    endpoints.push_back(std::move(figures));
  }
  return true;
}

std::string metricsText(const metricsSnapshot& snapshot) {
  exposition out;
  out.family("build_info", "gauge", "The version of plugin-host and its plug-in, as a label.");
  out.sample("build_info", "version=\"" + labelValue(snapshot.version) + "\"", "1");
  out.family("plugin_loaded", "gauge", "1 while the ssoCustomization plug-in is loaded.");
  out.sample("plugin_loaded", snapshot.pluginLoaded ? 1 : 0);
  out.family("plugin_logged_in", "gauge",
             "1 while the plug-in holds a session with the host, so that it gets key removals.");
  out.sample("plugin_logged_in", snapshot.pluginLoggedIn ? 1 : 0);
  // Without a smart-card watch the family is left out, so that a 0 means a service that does not
  // answer and not one that is unused.
  if (snapshot.pcscWatched) {
    out.family("pcsc_up", "gauge", "1 while the smart-card (PC/SC) service answers the host.");
    out.sample("pcsc_up", snapshot.pcscUp ? 1 : 0);
  }
  out.family("removals_seen_total", "counter", "Key removals the host's device sources reported.");
  out.sample("removals_seen_total", snapshot.removalsSeen);
  out.family("removals_delivered_total", "counter",
             "Key removals the plug-in took from its session with the host.");
  out.sample("removals_delivered_total", snapshot.removalsDelivered);
  out.family("removals_dropped_total", "counter",
             "Key removals a session of the host dropped: its queue held only removals and was "
             "full.");
  out.sample("removals_dropped_total", snapshot.removalsDropped);
  out.family("uploads_ordered_total", "counter", "Log uploads the plug-in accepted.");
  out.sample("uploads_ordered_total", snapshot.uploadsOrdered);
  out.family("uploads_succeeded_total", "counter", "Log uploads that ended with success.");
  out.sample("uploads_succeeded_total", snapshot.uploadsSucceeded);
  out.family("uploads_failed_total", "counter", "Log uploads that ended without success.");
  out.sample("uploads_failed_total", snapshot.uploadsFailed);
  out.family("endpoints", "gauge", "SSO endpoints configured.");
  out.sample("endpoints", snapshot.endpoints.size());

  std::vector<endpointFigures> shown = shownEndpoints(snapshot.endpoints);
  // Writes one family with a sample per shown endpoint, as the format wants the samples of a
  // family together. The header waits for the first value that is not empty, so a family without
  // samples leaves no trace.
  auto perEndpoint = [&](const char* name, const char* type, const char* help,
                         const std::function<std::string(const endpointFigures&)>& value) {
    bool any = false;
    for (const endpointFigures& endpoint : shown) {
      std::string text = value(endpoint);
      if (text.empty()) continue;
      if (!any) out.family(name, type, help);
      any = true;
      out.sample(name, "app=\"" + labelValue(endpoint.app) + "\"", text);
    }
  };
  auto count = [](uint64_t endpointFigures::*member) {
    return [member](const endpointFigures& e) { return std::to_string(e.*member); };
  };
  perEndpoint("posts_attempted_total", "counter",
              "Logout posts made to the application's endpoint (each of up to three attempts).",
              count(&endpointFigures::attempted));
  perEndpoint("posts_succeeded_total", "counter", "Logout posts the endpoint answered with 200.",
              count(&endpointFigures::succeeded));
  perEndpoint("posts_failed_total", "counter", "Logout posts that failed after their attempts.",
              count(&endpointFigures::failed));
  perEndpoint("posts_refused_total", "counter",
              "Logouts refused before any post (the plug-in's queues were full).",
              count(&endpointFigures::refused));
  perEndpoint("posts_dropped_total", "counter",
              "Logouts given up without being delivered (not kept for retry, or their retry "
              "dropped).",
              count(&endpointFigures::dropped));
  perEndpoint("post_latency_seconds", "gauge", "How long the last post's last attempt took.",
              [](const endpointFigures& e) {
                // An empty text makes perEndpoint skip the sample: a negative latency stands for
                // none measured, and the folded entry has no latency of its own.
                return e.lastLatencyMs < 0 || e.app == kFoldedEndpointsApp
                           ? std::string()
                           : seconds(e.lastLatencyMs);
              });
  perEndpoint("pending_retries", "gauge", "Logouts kept for retry, waiting for their next post.",
              count(&endpointFigures::pendingRetries));
  if (snapshot.endpoints.size() > kMaxEndpointSeries) {
    std::string help = "Endpoints past the first " + std::to_string(kMaxEndpointSeries) +
                       " (by appName), summed into the series of app=\"...\".";
    out.family("endpoints_folded", "gauge", help.c_str());
    // With 3 endpoints more than the limit this is 3, while the endpoints family above still
    // counts them all.
    out.sample("endpoints_folded", snapshot.endpoints.size() - kMaxEndpointSeries);
  }
  return out.text();
}

}  // namespace host
}  // namespace vorn
