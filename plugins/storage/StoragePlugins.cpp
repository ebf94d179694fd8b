/*
 * Adds the keychain, user-presence and user-defaults plugins to the registry its caller passes in.
 */
#include "plugins/plugins.h"
#include "plugins/storage/NativeStorage.h"
#include "plugins/storage/SecureStorage.h"
#include "plugins/storage/TouchID.h"
#include "shell/VLMPluginRegistry.h"

void registerStoragePlugins(VLMPluginRegistry& registry) {
  registry.add<SecureStorage>();
  registry.add<TouchID>();
  registry.add<NativeStorage>();
}
