// Where key-device events come from. The host starts its sources in the order
// they were added, once the plug-in is attached, and stops them in reverse
// before anything they deliver to goes away.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn {
namespace host {

class iDeviceSource {
 public:
  virtual ~iDeviceSource() = default;
  // Its name as --devices gives it.
  virtual const char* name() const = 0;
  virtual void start() = 0;
  // Ends the source within a second: true once it has. False when it could
  // not (a call that cannot be interrupted): the object is then kept to the
  // end of the process.
  virtual bool stop() = 0;
  // What it is doing, for the host's status.
  virtual std::string state() = 0;
};

// The state of a name that has no source.
constexpr const char* kDeviceSourceNotUsed = "not used";

class deviceSources {
 public:
  deviceSources() = default;
  ~deviceSources();

  void add(std::unique_ptr<iDeviceSource> source);
  void startAll();
  // Stops them in reverse order. The list itself stays as it is until the
  // destructor, so states() may be called from other threads meanwhile.
  void stopAll();
  // {name: state} for each of the names, in their order: "not used" for a
  // name without a source.
  nlohmann::ordered_json states(const std::vector<std::string>& names);

  deviceSources(const deviceSources&) = delete;
  deviceSources& operator=(const deviceSources&) = delete;

 private:
  std::vector<std::unique_ptr<iDeviceSource>> mSources;  // fixed once started
  std::vector<bool> mLeftBehind;                         // by mSources' index; main thread only
  bool mStarted = false;
};

}  // namespace host
}  // namespace vorn
