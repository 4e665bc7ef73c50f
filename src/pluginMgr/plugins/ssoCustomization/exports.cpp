// The library's entry points.
#include "platform/pluginExport.h"
#include "ssoCustomization.h"

// The object comes from this library's new, so it goes back through
// ssoCustomization_releasePlugin.
SSO_PLUGIN_EXPORT vorn::iPlugin* ssoCustomization_createPlugin(vorn::iPluginContext* context) {
  return new vorn::ssoCustomization::ssoCustomization(context);
}

// A null plugin, or one of another class, casts to null, and deleting null does nothing.
SSO_PLUGIN_EXPORT void ssoCustomization_releasePlugin(vorn::iPlugin* plugin) {
  auto* object = dynamic_cast<vorn::ssoCustomization::ssoCustomization*>(plugin);
  delete object;
}
