// The plug-in object: reports key removals to SSO endpoints and uploads logs.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iPlugin.h"
#include "tLocker.h"
#include "tThread.h"
#include "urlEntry.h"
#include "uploadOrder.h"

namespace vorn {

class iClock;

namespace ssoCustomization {

class tArchiveNames;
class tConfigDocument;
class tDeliveryFigures;
class tLogoutRetry;
class tPauseWaiter;
class tSettingsSnapshot;
class tTransferAbort;
class tTransferEngine;
struct configWrite;
struct tPluginParts;

// The designed plug-in class: its surface and members, and one owner of the
// parts that do the work (pluginParts.h); its member functions forward to them.
class ssoCustomization final : public virtual iPlugin {
 public:
  explicit ssoCustomization(iPluginContext* context);
  // With the clock its pauses and time limits are measured on (tests lend their own).
  ssoCustomization(iPluginContext* context, iClock& clock);
  ~ssoCustomization();

  const char* getName() override;
  const char* getVersion() override;
  bool registerService(apache::thrift::TMultiplexedProcessor* mux) override;
  bool onRequest(tSessionTicket* pSession, tMsgRequest* request, tMsgResponse* response) override;
  bool alwaysTrue(uintptr_t first, uintptr_t second) override;
  bool alwaysFalse(uintptr_t argument) override;

  // Request operations (msgType 16 and 17).
  bool setURL(tSessionTicket* pSession, tMsgRequest* request, tMsgResponse* response);
  bool uploadLogFile(tSessionTicket* pSession, tMsgRequest* request, tMsgResponse* response);
  // Our additions (msgType 20 and 21): remove an application's endpoint; list
  // the endpoints with their delivery figures.
  bool removeURL(tSessionTicket* pSession, tMsgRequest* request, tMsgResponse* response);
  bool listURL(tSessionTicket* pSession, tMsgRequest* request, tMsgResponse* response);
  // Ours too (msgType 22): read SSOconf.ini again as at start (the host's reload).
  bool reloadURL(tSessionTicket* pSession, tMsgRequest* request, tMsgResponse* response);
  // Applies the endpoints of Group Policy and the drop-in folder into
  // SSOconf.ini and the map (occasion names when, for the lines); false
  // when the file could not take them.
  bool applyManagedEndpoints(const char* occasion);

  // Configuration file and endpoint map.
  int SSOcreatIniFile(const char* directory, const char* fileName, const char* content);
  bool readURLConfig(const char* path);
  // beforeChange, when given, runs just before the change is made (under the
  // file's lock, so in the order of the changes); a change that would take
  // the file past what it may be read back at is not made, with tooLarge
  // set to the bytes it would have taken. A write that finds the file
  // changed by someone else since it was last looked at writes nothing: the
  // change is made again (pass 2) to the file as it is then.
  // why, when given, says what kept the change from the file.
  bool js_setini_string(const char* filePath, const char* title, std::string strJsonValue,
                        const std::function<void()>& beforeChange = nullptr,
                        long long* tooLarge = nullptr, std::string* why = nullptr, int pass = 1);
  // Keeps a configuration file that cannot be used aside (with the time in its
  // name, and a counter when that name is taken) and writes a fresh one holding the endpoints in
  // memory, durably.
  bool setAsideDamagedConfig(const char* path, const std::string& why);
  // Removes the top-level member title from the file, durably; why as for js_setini_string.
  bool removeIniMember(const char* filePath, const std::string& title, std::string* why = nullptr,
                       int pass = 1);
  // Waits for the write carrying the change, with the lines of how it went
  // (none for a stale one, whose change is made again).
  bool commitConfig(const char* filePath, const std::shared_ptr<configWrite>& change,
                    std::string* why = nullptr);
  void updateURLMap(std::string appName, std::string url, int32_t isHttps);
  void copyURLMap(std::map<std::string, postUrlInfo>& out);

  // Upload queue, archive and transfer.
  bool pushUploadParams(uploadFileParams* item);
  bool popUploadParams(uploadFileParams& out);
  bool zipLogFile(std::vector<std::string> upLoadFiles, std::string& zipFilePath);
  // One line for the listed files that do not exist: the path, or how many with the first and last.
  void logMissingFiles(const std::vector<std::string>& missing);
  bool aynsUpLoadLogFile(const std::string& url, const std::string& filePath);

  // One SSO form post with up to three attempts, waited for; the library's result code.
  int SSOcurlPost(const char* url, const char* header, const char* body, long& status,
                  int32_t isHttps);

  // Deletes archives that an earlier run left behind (it was ended while packing or sending).
  void removeLeftoverArchives();

  // Why construction stopped before anything started: a file it must read
  // (settings, configuration, retries) is there but cannot be read. Empty
  // when it started; ssoCustomization_createPlugin then answers null.
  const std::string& startRefusal() const { return mStartRefusal; }

  std::atomic<bool> mRunning;
  iPluginContext* mContext;
  iLogger* mLogger;
  tThread* mMonitorThread;
  tThread* mUploadThread;
  std::string mCfgFileFullName;
  std::map<std::string, postUrlInfo*> mMapURL;
  tLocker mapLock;
  std::deque<uploadFileParams*> mUploadQueue;
  tLocker queueLock;

 private:
  // Takes an application's endpoint out of the map, with its queued logouts
  // and retries (how many retries were dropped) and its figures.
  size_t forgetEndpoint(const std::string& appName);
  // The deployment's settings file beside the configuration file.
  std::string mSettingsFileFullName;
  // Why the last upload attempt failed, for the status message (upload thread only).
  std::string mUploadFailure;
  std::string mStartRefusal;
  // Keeps why and says it: nothing is started.
  void refuseStart(const std::string& why);
  std::unique_ptr<tPluginParts> mParts;
  // The parts the member functions use, by the names they use them.
  tLocker& mCfgFileLock;
  tConfigDocument& mCfgDocument;
  tPauseWaiter& mWaiter;
  tArchiveNames& mArchiveNames;
  tTransferAbort& mTransferAbort;
  tSettingsSnapshot& mTransferSettings;
  tDeliveryFigures& mDeliveryFigures;
  tTransferEngine& mPostEngine;
  tLogoutRetry& mLogoutRetry;
};

// Worker thread bodies; the argument is the tThread, whose parameter is the
// thread's parts (monitorParts, uploadParts in workerParts.h).
unsigned __stdcall devMonitorFuncPop(void* thread);
unsigned __stdcall upLoadLogFileFunc(void* thread);

// The context of the most recently constructed plug-in; the RPC handler reaches the host through
// it.
extern iPluginContext* gPluginContext;

}  // namespace ssoCustomization
}  // namespace vorn
