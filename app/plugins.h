#pragma once
class VLMPluginRegistry;
// Registers every plugin class of the build under its class name.
void registerApplicationPlugins(VLMPluginRegistry& registry);
