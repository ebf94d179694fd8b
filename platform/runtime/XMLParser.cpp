#include "platform/runtime/XMLParser.h"

#include <expat.h>
#include <glib.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <string>

namespace vlm {
namespace {

// Expat is C: an exception must not unwind through its frames. Callbacks catch
// it, stop the parser and the exception is rethrown once XML_Parse returns.
struct Session {
  XML_Parser parser;
  XMLParserDelegate& delegate;
  std::exception_ptr failure;
};

template <typename Fn>
void guarded(void* userData, Fn&& fn) {
  auto* session = static_cast<Session*>(userData);
  if (session->failure) return;
  try {
    fn(session->delegate);
  } catch (...) {
    session->failure = std::current_exception();
    XML_StopParser(session->parser, XML_FALSE);
  }
}

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** attrs) {
  guarded(userData, [&](XMLParserDelegate& delegate) {
    XMLAttributes attributes;
    for (const XML_Char** a = attrs; a && a[0]; a += 2) {
      // Expat rejects duplicate attributes, so the first value is the only one.
      attributes.emplace(a[0], a[1] ? a[1] : "");
    }
    delegate.didStartElement(name, attributes);
  });
}

void XMLCALL onEnd(void* userData, const XML_Char* name) {
  guarded(userData, [&](XMLParserDelegate& delegate) { delegate.didEndElement(name); });
}

void XMLCALL onCharacters(void* userData, const XML_Char* text, int length) {
  guarded(userData, [&](XMLParserDelegate& delegate) {
    delegate.foundCharacters(std::string_view(text, static_cast<std::size_t>(length)));
  });
}

std::string describeError(XML_Parser parser) {
  const XML_LChar* message = XML_ErrorString(XML_GetErrorCode(parser));
  std::string description = message ? message : "unknown XML error";
  description += " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(parser));
  return description;
}

}  // namespace

bool XMLParser::parse(std::string_view xml, XMLParserDelegate& delegate) {
  // No namespace processing: element and attribute names arrive as written.
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    delegate.parseErrorOccurred("out of memory");
    return false;
  }
  Session session{parser, delegate, nullptr};
  XML_SetUserData(parser, &session);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onCharacters);

  // XML_Parse takes an int length, so very large inputs go in slices.
  constexpr std::size_t kSlice = INT_MAX / 2;
  bool ok = true;
  std::size_t offset = 0;
  do {
    std::size_t length = std::min(kSlice, xml.size() - offset);
    bool last = offset + length == xml.size();
    if (XML_Parse(parser, xml.data() + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) ==
        XML_STATUS_ERROR) {
      ok = false;
      break;
    }
    offset += length;
  } while (offset < xml.size());

  std::string description;
  if (!ok && !session.failure) description = describeError(parser);
  XML_ParserFree(parser);

  if (session.failure) std::rethrow_exception(session.failure);
  if (!ok) delegate.parseErrorOccurred(description);
  return ok;
}

bool XMLParser::parseFile(const std::string& path, XMLParserDelegate& delegate) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return false;
  std::string text(contents, length);
  g_free(contents);
  return parse(text, delegate);
}

}  // namespace vlm
