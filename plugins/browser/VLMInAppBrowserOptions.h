#pragma once
// The settings of one in-app browser window, read from the option text the
// page passes to InAppBrowser.open ("location=no,toolbarposition=top,...").
//
// Each value is read by the type of its option: a boolean option takes
// yes/no, true/false or a number (non-zero is true); a text option keeps the
// text as written, so "closebuttoncolor=000000" stays a text and
// "closebuttoncaption=YES" is the caption "YES"; an empty colour means no
// tint; "beforeload" is a mode ("get", "post", "yes") or a boolean, where a
// false one ("no", "false", "0") switches interception off.
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/View.h"

struct VLMInAppBrowserOptions {
  bool location = true;
  bool toolbar = true;
  bool lefttoright = false;
  bool toolbartranslucent = true;
  bool hidenavigationbuttons = false;
  bool cleardata = false;
  bool clearcache = false;
  bool clearsessioncache = false;
  bool hidespinner = false;
  bool enableviewportscale = false;
  bool mediaplaybackrequiresuseraction = false;
  bool allowinlinemediaplayback = false;
  bool hidden = false;
  bool disallowoverscroll = false;

  std::optional<std::string> closebuttoncaption;
  std::optional<std::string> closebuttoncolor;
  std::string toolbarposition = "bottom";
  std::optional<std::string> toolbarcolor;
  std::optional<std::string> navigationbuttoncolor;
  std::optional<std::string> presentationstyle;
  std::optional<std::string> transitionstyle;
  // "" (off), "yes", "get" or "post".
  std::string beforeload;

  static VLMInAppBrowserOptions parseOptions(std::string_view text);

  bool toolbarAtTop() const { return toolbarposition == "top"; }
};

// "#rrggbb": the first character is skipped and the hexadecimal digits that
// follow are read as one number whose three low bytes give red, green and
// blue; a text with no digits there gives black. An empty text is no colour.
std::optional<vlm::ui::Color> colorFromHexString(std::string_view text);
