#include "ssoCustomization.h"

#include <thrift/processor/TMultiplexedProcessor.h>

#include "fileSystem.h"
#include "iClock.h"
#include "pluginLog.h"
#include "pluginParts.h"
#include "rpc/ssoCustomizationServiceHandler.h"
#include "unreadableFile.h"

namespace vorn {
namespace ssoCustomization {

iPluginContext* gPluginContext = nullptr;

namespace {

// Also the name under which the RPC handler routes its requests; that file has its own copy, and
// the two must stay equal.
constexpr const char* kPluginName = "ssoCustomization";
constexpr const char* kPluginVersion = "1.10.0";
constexpr const char* kCfgFileName = "SSOconf.ini";
constexpr const char* kSettingsFileName = "settings.json";
// The seconds of the last upload archive's name.
constexpr const char* kArchiveRecordName = "SSOlastArchive";
constexpr const char* kLogoutRetryFileName = "SSOlogoutRetry.json";

// A null at any step of the chain gives a null logger instead of a crash, so the object can be
// built without a full host.
iLogger* hostLogger(iPluginContext* context) {
  if (context == nullptr) return nullptr;
  iHost* host = context->getHost();
  if (host == nullptr) return nullptr;
  iHostServices* services = host->getServices();
  return services == nullptr ? nullptr : services->getLogger();
}

}  // namespace

ssoCustomization::ssoCustomization(iPluginContext* context)
    : ssoCustomization(context, systemClock()) {}

ssoCustomization::ssoCustomization(iPluginContext* context, iClock& clock)
    : mRunning(false),
      mContext(nullptr),
      mLogger(hostLogger(context)),
      mMonitorThread(nullptr),
      mUploadThread(nullptr),
      mParts(std::make_unique<tPluginParts>(mLogger, clock, mRunning, mMapURL, mapLock)),
      mCfgFileLock(mParts->endpoints.fileLock),
      mCfgDocument(mParts->endpoints.document),
      mWaiter(mParts->waiter),
      mArchiveNames(mParts->archiveNames),
      mTransferAbort(mParts->transferAbort),
      mTransferSettings(mParts->settings),
      mDeliveryFigures(mParts->figures),
      mPostEngine(mParts->engine),
      mLogoutRetry(mParts->retry) {
  mRunning = true;
  gPluginContext = context;
  mContext = context;

  std::string cfgDir =
      getAppDataDir() + "config" + kPathSeparator + "ssoCustomization" + kPathSeparator;
  mCfgFileFullName = cfgDir + kCfgFileName;
  mSettingsFileFullName = cfgDir + kSettingsFileName;
  const std::string retryFile = cfgDir + kLogoutRetryFileName;
  // One of them there but not to be read is not damaged, only kept from this
  // user: nothing starts, nothing is set aside or written over.
  for (const std::string& file : {mSettingsFileFullName, mCfgFileFullName, retryFile}) {
    if (outcome readable = readableWhereThere(file); !readable) {
      refuseStart(unreadableFileText(file, readable.why()));
      return;
    }
  }
  mArchiveNames.open(cfgDir + kArchiveRecordName);
  mTransferSettings.setPath(mSettingsFileFullName);
  mTransferSettings.setLogger(mLogger);
  mTransferSettings.refresh();  // a setting given wrongly is named at start
  if (openToOthers(mSettingsFileFullName)) {
    SSO_ERROR(mLogger,
              "settings file is readable by other users and holds the plug-in's token: "
              "make it readable by its owner only, settingsFile = %s",
              mSettingsFileFullName.c_str());
  }
  SSO_INFO(mLogger, "mCfgFileFullName = %s", mCfgFileFullName.c_str());

  if (isPathExist(mCfgFileFullName)) {
    SSO_INFO(mLogger, "config file Exist, mCfgFileFullName = %s", mCfgFileFullName.c_str());
    if (readURLConfig(mCfgFileFullName.c_str())) {
      SSO_INFO(mLogger, "get posturl from cfg ok, mMapURL.size = %d",
               static_cast<int>(mMapURL.size()));
    } else {
      SSO_ERROR(mLogger, "get posturl from cfg failed, mCfgFileFullName = %s, mMapURL.size=%d.",
                mCfgFileFullName.c_str(), static_cast<int>(mMapURL.size()));
      // Kept from being read since the look above (readURLConfig set why).
      if (!mStartRefusal.empty()) {
        refuseStart(mStartRefusal);
        return;
      }
    }
  } else if (SSOcreatIniFile(cfgDir.c_str(), kCfgFileName, "{}") != 0) {
    SSO_ERROR(mLogger, "SSOcreatIniFile failed, mCfgFileFullName = %s", mCfgFileFullName.c_str());
  } else {
    SSO_INFO(mLogger, "SSOcreatIniFile OK, mCfgFileFullName = %s", mCfgFileFullName.c_str());
  }

  if (outcome opened = mLogoutRetry.open(retryFile); !opened) {
    refuseStart(opened.why());
    return;
  }
  mPostEngine.expectQueues(mMapURL.size());
  if (!mPostEngine.start()) SSO_ERROR(mLogger, "the SSO post engine could not be set up");
  // A logout whose retries ran out of their window, or whose application's URL
  // was emptied, is lost: counted as dropped (the figures of an application no
  // longer configured are gone with it).
  mLogoutRetry.onGivenUp([this](const retryRecord& record) {
    postUrlInfo endpoint;
    if (mParts->endpoints.find(record.appName, endpoint)) {
      mDeliveryFigures.dropped(record.appName, 0);
    }
  });
  mLogoutRetry.start();
  mParts->dispatcher.start();
  applyManagedEndpoints("start");
  mParts->policyWatch.start([this] { applyManagedEndpoints("policy change"); });

  mParts->monitor = monitorParts{mLogger,
                                 &mRunning,
                                 &mWaiter,
                                 context,
                                 mSettingsFileFullName,
                                 &mParts->endpoints,
                                 &mParts->dispatcher,
                                 &mPostEngine.lines()};
  mMonitorThread = new tThread(tThreadParam{"deviceMonitorPop", &mParts->monitor});
  SSO_INFO(mLogger, "startting devMonitorFuncPop thread...");
  mMonitorThread->start(devMonitorFuncPop);

  removeLeftoverArchives();
  uploadParts& upload = mParts->upload;
  upload.logger = mLogger;
  upload.running = &mRunning;
  upload.waiter = &mWaiter;
  upload.context = context;
  upload.pop = [this](uploadFileParams& out) { return popUploadParams(out); };
  upload.zip = [this](const std::vector<std::string>& files, std::string& archivePath) {
    return zipLogFile(files, archivePath);
  };
  upload.upload = [this](const std::string& url, const std::string& archivePath) {
    return aynsUpLoadLogFile(url, archivePath);
  };
  upload.lastFailure = &mUploadFailure;
  mUploadThread = new tThread(tThreadParam{"upLoadLogFile", &upload});
  SSO_INFO(mLogger, "startting upLoadLogFile thread...");
  mUploadThread->start(upLoadLogFileFunc);
}

ssoCustomization::~ssoCustomization() {
  mParts->policyWatch.stop();
  mWaiter.stop();
  mTransferAbort.abortAll();
  if (mMonitorThread != nullptr) {
    mMonitorThread->join();
    delete mMonitorThread;
    mMonitorThread = nullptr;
  }
  // Posts in flight end at once and are logged as failed; those cut off, and
  // those never started, go to the retry list (when retries are on), which
  // writes them to its file as it stops; then the dispatcher tells how many
  // of them the file holds and how many are lost.
  mPostEngine.stop();
  mLogoutRetry.stop();
  mParts->dispatcher.stopped();
  if (mUploadThread != nullptr) {
    mWaiter.stop();
    mUploadThread->join();
    delete mUploadThread;
    mUploadThread = nullptr;
  }
  for (auto& entry : mMapURL) delete entry.second;
  mMapURL.clear();
  for (uploadFileParams* order : mUploadQueue) delete order;
  mUploadQueue.clear();
}

void ssoCustomization::refuseStart(const std::string& why) {
  mStartRefusal = why;
  SSO_ERROR(mLogger, "%s: the plug-in does not start", why.c_str());
}

const char* ssoCustomization::getName() { return kPluginName; }

const char* ssoCustomization::getVersion() { return kPluginVersion; }

// Clients have to call the service under kPluginName, since the multiplexed processor picks the
// service by that name. Each call registers a new handler and processor; a null mux registers
// nothing and gives false.
bool ssoCustomization::registerService(apache::thrift::TMultiplexedProcessor* mux) {
  if (mux == nullptr) return false;
  mux->registerProcessor(kPluginName, com::tavi::cbb::pkimid::createServiceProcessor());
  return true;
}

bool ssoCustomization::alwaysTrue(uintptr_t /*first*/, uintptr_t /*second*/) { return true; }

bool ssoCustomization::alwaysFalse(uintptr_t /*argument*/) { return false; }

}  // namespace ssoCustomization
}  // namespace vorn
