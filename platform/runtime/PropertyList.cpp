/*
 * Turns an XML property list into one Json value, using expat's callbacks and a stack of open
 * elements. start() checks that an element may stand where it is and pushes a frame, text()
 * gathers its characters, and end() pops the frame, converts it and stores the result in its
 * parent. Closing <plist> moves the value into `result`. The first violation sets `failed` and
 * stops the parser, and the whole document is then refused; no partial value is returned.
 */
#include "platform/runtime/PropertyList.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/runtime/Base64.h"

namespace vlm {
namespace {

enum class Kind { Plist, Dict, Array, Key, String, Date, Integer, Real, True, False, Data };

bool kindForTag(std::string_view tag, Kind& kind) {
  static const std::pair<std::string_view, Kind> kTags[] = {
      {"dict", Kind::Dict},       {"array", Kind::Array}, {"key", Kind::Key},   {"string", Kind::String},
      {"date", Kind::Date},       {"integer", Kind::Integer}, {"real", Kind::Real}, {"true", Kind::True},
      {"false", Kind::False},     {"data", Kind::Data}};
  for (const auto& [name, k] : kTags) {
    if (name == tag) {
      kind = k;
      return true;
    }
  }
  return false;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// One open element. Containers build up `value`, while scalars and keys collect `text` and are
// converted when they close. `key` and `hasKey` matter for a dict only, between a closed <key> and
// the value that follows it.
struct Frame {
  Kind kind;
  Json value;
  std::string text;
  std::string key;
  bool hasKey = false;
  bool hasValue = false;  // for <plist>: it holds exactly one value
};

struct Reader {
  XML_Parser parser = nullptr;
  std::vector<Frame> stack;
  std::optional<Json> result;
  bool failed = false;

  void fail() {
    if (failed) return;
    failed = true;
    // XML_FALSE makes the stop final, so XML_Parse reports an error. Expat may still deliver a
    // callback after this, which is why start(), text() and end() check `failed` first.
    XML_StopParser(parser, XML_FALSE);
  }

  static bool isContainer(Kind k) { return k == Kind::Plist || k == Kind::Dict || k == Kind::Array; }

  void start(std::string_view tag) {
    if (failed) return;
    if (stack.empty()) {
      if (tag != "plist" || result) return fail();
      stack.push_back(Frame{Kind::Plist, Json(), {}, {}, false, false});
      return;
    }
    Kind kind;
    if (!kindForTag(tag, kind)) return fail();
    Frame& parent = stack.back();
    if (!isContainer(parent.kind)) return fail();
    if (kind == Kind::Key) {
      // Keys and values must alternate: <key>a</key><key>b</key> fails here, because the first key
      // still waits for its value.
      if (parent.kind != Kind::Dict || parent.hasKey) return fail();
    } else if (parent.kind == Kind::Dict && !parent.hasKey) {
      return fail();  // a dict value without its key
    } else if (parent.kind == Kind::Plist && parent.hasValue) {
      return fail();
    }
    Json initial;
    if (kind == Kind::Dict) initial = Json::object();
    if (kind == Kind::Array) initial = Json::array();
    stack.push_back(Frame{kind, std::move(initial), {}, {}, false, false});
  }

  void text(std::string_view chunk) {
    if (failed || stack.empty()) return;
    Frame& top = stack.back();
    if (isContainer(top.kind)) {
      // Indentation between child elements is allowed in a container; other characters there
      // refuse the document.
      if (!trim(chunk).empty()) fail();
      return;
    }
    // Expat may deliver one run of text in several calls, for example around an entity such as
    // &amp; or at a chunk boundary, so the pieces are joined and converted only in end().
    top.text.append(chunk);
  }

  bool scalarValue(Frame& frame, Json& out) {
    switch (frame.kind) {
      case Kind::String:
      case Kind::Date:
        // Strings and dates keep their text exactly, surrounding whitespace included; a date is
        // not checked or converted.
        out = std::move(frame.text);
        return true;
      case Kind::True:
      case Kind::False:
        if (!trim(frame.text).empty()) return false;
        out = frame.kind == Kind::True;
        return true;
      case Kind::Integer: {
        std::string_view s = trim(frame.text);
        // from_chars accepts neither leading whitespace nor a plus sign, so both go first: " +42 "
        // becomes "42".
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        if (s.empty()) return false;
        std::int64_t i = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
        if (ec == std::errc() && p == s.data() + s.size()) {
          out = i;
          return true;
        }
        // For example, 18446744073709551615 is out of range above and is stored as unsigned here.
        // A number below the int64 minimum fails both attempts, since the unsigned parse takes no
        // minus sign.
        std::uint64_t u = 0;  // values beyond int64 but within uint64
        auto [pu, ecu] = std::from_chars(s.data(), s.data() + s.size(), u);
        if (ecu == std::errc() && pu == s.data() + s.size()) {
          out = u;
          return true;
        }
        return false;
      }
      case Kind::Real: {
        std::string_view s = trim(frame.text);
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        if (s.empty()) return false;
        double d = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec != std::errc() || p != s.data() + s.size()) return false;
        out = d;
        return true;
      }
      case Kind::Data: {
        // Writers wrap long data across lines and indent it.
        std::string compact;
        compact.reserve(frame.text.size());
        for (char c : frame.text) {
          if (!isXmlSpace(c)) compact += c;
        }
        auto bytes = base64Decode(compact);
        if (!bytes) return false;
        out = Json::binary(std::move(*bytes));
        return true;
      }
      default:
        return false;
    }
  }

  void end() {
    if (failed || stack.empty()) return;
    // Moved out before the pop, so that stack.back() is then the parent.
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (frame.kind == Kind::Plist) {
      // An empty <plist> is valid and gives a JSON null, which callers can tell from the nullopt
      // of a failed parse.
      result = frame.hasValue ? std::move(frame.value) : Json();
      return;
    }
    Frame& parent = stack.back();
    if (frame.kind == Kind::Key) {
      parent.key = std::move(frame.text);
      parent.hasKey = true;
      return;
    }
    Json value;
    if (frame.kind == Kind::Dict) {
      if (frame.hasKey) return fail();  // a key left without a value
      value = std::move(frame.value);
    } else if (frame.kind == Kind::Array) {
      value = std::move(frame.value);
    } else if (!scalarValue(frame, value)) {
      return fail();
    }
    switch (parent.kind) {
      case Kind::Dict:
        // A repeated key overwrites the earlier value but keeps its first position in the ordered
        // map. Clearing hasKey afterwards makes the next child have to be a <key>.
        parent.value[parent.key] = std::move(value);
        parent.key.clear();
        parent.hasKey = false;
        break;
      case Kind::Array:
        parent.value.push_back(std::move(value));
        break;
      // Only <plist> gets here, because start() refuses children inside anything but the three
      // containers.
      default:
        parent.value = std::move(value);
        parent.hasValue = true;
        break;
    }
  }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
  static_cast<Reader*>(data)->start(name);
}
void XMLCALL onEnd(void* data, const XML_Char*) { static_cast<Reader*>(data)->end(); }
void XMLCALL onText(void* data, const XML_Char* s, int len) {
  static_cast<Reader*>(data)->text(std::string_view(s, static_cast<std::size_t>(len)));
}

}  // namespace

std::optional<Json> parsePropertyList(std::string_view xml) {
  Reader reader;
  reader.parser = XML_ParserCreate(nullptr);
  if (!reader.parser) return std::nullopt;
  XML_SetUserData(reader.parser, &reader);
  XML_SetElementHandler(reader.parser, onStart, onEnd);
  XML_SetCharacterDataHandler(reader.parser, onText);

  // Expat takes an int length; feed large documents in pieces.
  constexpr std::size_t kChunk = 1 << 20;
  bool ok = true;
  std::size_t offset = 0;
  // The body runs at least once, so empty input still reaches expat as a final piece and is
  // refused for having no root element. A 2.5 MiB document goes in as 1048576, 1048576 and 524288
  // bytes, with only the last marked final.
  do {
    const std::size_t n = std::min(kChunk, xml.size() - offset);
    const bool last = offset + n == xml.size();
    if (XML_Parse(reader.parser, xml.data() + offset, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      ok = false;
      break;
    }
    offset += n;
  } while (offset < xml.size());
  XML_ParserFree(reader.parser);

  if (!ok || reader.failed || !reader.stack.empty()) return std::nullopt;
  return reader.result;
}

std::optional<Json> readPropertyListFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file sets eof, not bad; bad means the read itself broke, and the text
  // gathered so far is then discarded.
  if (in.bad()) return std::nullopt;
  return parsePropertyList(text);
}

}  // namespace vlm
