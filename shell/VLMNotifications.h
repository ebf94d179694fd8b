/*
 * Gives page loads, opened URLs, web view resets and view lifecycle steps one shared spelling in
 * the notification center, so that poster and observer match.
 */
#pragma once
// Notification names the shell posts and plugins observe.

inline constexpr const char* VLMPageDidLoadNotification = "VLMPageDidLoadNotification";
// VLMPlugin parses a string payload as the URL and ignores a payload of another kind.
inline constexpr const char* VLMPluginHandleOpenURLNotification = "VLMPluginHandleOpenURLNotification";
inline constexpr const char* VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification =
    "VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification";
// VLMPlugin observes this for its engine's web view as sender, so post it with that web view.
inline constexpr const char* VLMPluginResetNotification = "VLMPluginResetNotification";
inline constexpr const char* VLMViewWillAppearNotification = "VLMViewWillAppearNotification";
inline constexpr const char* VLMViewDidAppearNotification = "VLMViewDidAppearNotification";
inline constexpr const char* VLMViewWillDisappearNotification = "VLMViewWillDisappearNotification";
inline constexpr const char* VLMViewDidDisappearNotification = "VLMViewDidDisappearNotification";
inline constexpr const char* VLMViewWillLayoutSubviewsNotification = "VLMViewWillLayoutSubviewsNotification";
inline constexpr const char* VLMViewDidLayoutSubviewsNotification = "VLMViewDidLayoutSubviewsNotification";
// The payload is an object holding the new "width" and "height".
inline constexpr const char* VLMViewWillTransitionToSizeNotification = "VLMViewWillTransitionToSizeNotification";
