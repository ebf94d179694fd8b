/*
 * Runs the base setup first, then makes any launch view opaque.
 */
#include "app/MainViewController.h"

void MainViewController::viewDidLoad() {
  VLMViewController::viewDidLoad();
  if (auto launch = launchView()) launch->setAlpha(1);
}
