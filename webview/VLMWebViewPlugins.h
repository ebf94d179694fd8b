#pragma once
// The web view engine's plugin classes: the engine, the navigation filter,
// cookie injection and the app launcher.
class VLMPluginRegistry;

void registerWebViewPlugins(VLMPluginRegistry& registry);
