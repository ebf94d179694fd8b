/*
 * Declares the functions through which each plugin folder adds itself to a registry, so that
 * start-up code needs only a forward-declared registry type and no plugin's own header.
 */
#pragma once
class VLMPluginRegistry;
// One registration function per plugin folder.
void registerDemoPlugins(VLMPluginRegistry& registry);
void registerFilesPlugins(VLMPluginRegistry& registry);
void registerStoragePlugins(VLMPluginRegistry& registry);
void registerHttpPlugins(VLMPluginRegistry& registry);
void registerBrowserPlugins(VLMPluginRegistry& registry);
void registerLocationPlugins(VLMPluginRegistry& registry);
void registerDevicePlugins(VLMPluginRegistry& registry);
void registerPushPlugins(VLMPluginRegistry& registry);
void registerMediaPlugins(VLMPluginRegistry& registry);
