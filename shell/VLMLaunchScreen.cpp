/*
 * Lets the page show or hide the launch screen by passing both actions on to the view controller;
 * without a controller they do nothing.
 */
#include "shell/VLMLaunchScreen.h"

#include "shell/VLMViewController.h"

const VLMActionTable& VLMLaunchScreen::actions() const {
  // Built on the first call and shared by all instances.
  static const VLMActionTable table =
      VLMActionTable::of<VLMLaunchScreen>({{"show", &VLMLaunchScreen::show}, {"hide", &VLMLaunchScreen::hide}});
  return table;
}

void VLMLaunchScreen::show(const VLMInvokedUrlCommand&) {
  if (auto controller = viewController()) controller->showLaunchScreen(true);
}

void VLMLaunchScreen::hide(const VLMInvokedUrlCommand&) {
  if (auto controller = viewController()) controller->showLaunchScreen(false);
}
