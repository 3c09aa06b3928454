#pragma once

#include <map>
#include <string>
#include <vector>

// Just enough XML to check the command's SVG: well-formedness and the elements it holds.
namespace facefit::cli_test {

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
};

struct XmlDocument {
  bool well_formed = false;
  std::string problem;               // why it is not, when it is not
  std::vector<XmlElement> elements;  // every start tag, in document order
};

// Checks the XML declaration, a single root element, tags that nest and close in order, quoted
// and unique attributes, and text and attribute values free of '<' and of '&' outside the five
// predefined entities and character references.
XmlDocument parse_xml(const std::string& text);

}  // namespace facefit::cli_test
