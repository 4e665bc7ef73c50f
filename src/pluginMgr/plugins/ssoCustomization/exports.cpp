// The library's entry points.
#include "platform/pluginExport.h"
#include "ssoCustomization.h"

SSO_PLUGIN_EXPORT vorn::iPlugin* ssoCustomization_createPlugin(vorn::iPluginContext* context) {
  auto* plugin = new vorn::ssoCustomization::ssoCustomization(context);
  // A plug-in that could not read a file it must read tells its host so,
  // rather than serve without what the file holds (its line says which).
  if (!plugin->startRefusal().empty()) {
    delete plugin;
    return nullptr;
  }
  return plugin;
}

// A null plugin, or one of another class, casts to null, and deleting null does nothing.
SSO_PLUGIN_EXPORT void ssoCustomization_releasePlugin(vorn::iPlugin* plugin) {
  auto* object = dynamic_cast<vorn::ssoCustomization::ssoCustomization*>(plugin);
  delete object;
}
