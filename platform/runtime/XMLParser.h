#pragma once
// A SAX-style XML reader (expat) that reports elements to a delegate, in the
// manner of the platform's event-driven XML parser.
#include <map>
#include <string>
#include <string_view>

namespace vlm {

using XMLAttributes = std::map<std::string, std::string>;

class XMLParserDelegate {
 public:
  virtual ~XMLParserDelegate() = default;
  virtual void didStartElement(const std::string& elementName, const XMLAttributes& attributes) {}
  virtual void didEndElement(const std::string& elementName) {}
  virtual void foundCharacters(std::string_view text) {}
  virtual void parseErrorOccurred(const std::string& description) {}
};

class XMLParser {
 public:
  // Parses the whole text synchronously on the calling thread. Returns false on
  // an XML error; the delegate has then seen every element up to the error and
  // got parseErrorOccurred.
  static bool parse(std::string_view xml, XMLParserDelegate& delegate);
  // False (without calling the delegate) when the file cannot be read.
  static bool parseFile(const std::string& path, XMLParserDelegate& delegate);
};

}  // namespace vlm
