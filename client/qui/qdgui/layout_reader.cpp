/*
 * Reads an XML layout into a tree of LayoutNode and parses the number lists and colors that
 * attribute text can hold. ReadLayout walks the XML events with a stack of open nodes: a start tag
 * adds a child to the innermost one and an end tag pops it. Unknown elements, stray text, document
 * types and anything over the size, count or depth limits end the reading, and the root is then
 * left empty.
 */
#include "client/qui/qdgui/layout_reader.h"

#include <QXmlStreamReader>

#include <cctype>
#include <cstdlib>

namespace {

// The dialect's elements. Containers place their children by "pos"
// relative to themselves; the layouts' element names are DuiLib's.
constexpr const char* kElements[] = {
    "Window", "Font",  "Image",          "Container", "VerticalLayout",
    "HorizontalLayout", "Control", "Label", "Text", "Button", "FadeButton",
    "Edit", "RichEdit",
};

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  // Both must end together, so "Text" does not match a longer name such as "TextBox".
  return i == a.size() && !b[i];
}

}  // namespace

std::string LayoutNode::Get(const std::string& name,
                            const std::string& fallback) const {
  auto it = attributes.find(name);
  return it == attributes.end() ? fallback : it->second;
}

bool IsLayoutElement(const std::string& element) {
  for (const char* e : kElements) {
    if (EqualsNoCase(element, e))
      return true;
  }
  return false;
}

bool ReadLayout(const uint8_t* data,
                size_t size,
                LayoutNode* root,
                std::string* error) {
  *root = LayoutNode();
  auto fail = [&](const std::string& why) {
    *root = LayoutNode();
    if (error)
      *error = why;
    return false;
  };
  if (size > kMaxLayoutBytes)
    return fail("layout larger than " + std::to_string(kMaxLayoutBytes));
  // The bytes are not copied, so `data` must stay valid until the reader is done.
  QXmlStreamReader xml(QByteArray::fromRawData(
      reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  // No DTD may define entities: outside declarations are refused.
  std::vector<LayoutNode*> open;
  size_t nodes = 0;
  bool have_root = false;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        const std::string name = xml.name().toString().toStdString();
        if (!IsLayoutElement(name))
          return fail("unknown element <" + name + ">");
        if (++nodes > kMaxLayoutNodes)
          return fail("too many elements");
        // The stack holds the ancestors of the new element, so exactly kMaxLayoutDepth levels are
        // accepted, the root included.
        if (static_cast<int>(open.size()) >= kMaxLayoutDepth)
          return fail("nesting deeper than " +
                      std::to_string(kMaxLayoutDepth));
        LayoutNode* node;
        if (open.empty()) {
          if (have_root)
            return fail("a second root element");
          if (!EqualsNoCase(name, "Window"))
            return fail("the root is not <Window>");
          have_root = true;
          node = root;
        } else {
          // Growing this list can move only closed siblings; no pointer in `open` refers to them.
          open.back()->children.emplace_back();
          node = &open.back()->children.back();
        }
        node->element = name;
        for (const QXmlStreamAttribute& a : xml.attributes()) {
          node->attributes[a.name().toString().toStdString()] =
              a.value().toString().toStdString();
        }
        open.push_back(node);
        break;
      }
      case QXmlStreamReader::EndElement:
        if (!open.empty())
          open.pop_back();
        break;
      case QXmlStreamReader::Characters:
        // Indentation and line breaks between the tags are let through.
        if (!xml.isWhitespace())
          return fail("text outside attributes");
        break;
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
        return fail("document type declarations are not read");
      default:
        break;
    }
  }
  // An error also ends the loop, so input that is cut short is caught here.
  if (xml.hasError())
    return fail("malformed layout: " + xml.errorString().toStdString());
  if (!have_root)
    return fail("no <Window> element");
  return true;
}

// Reads exactly `count` integers split by commas, with spaces allowed around them: "10, 20" with a
// count of 2 gives 10 and 20, while "10,20," fails on the last comma. After a failure `out` may be
// partly filled.
bool ParseInts(const std::string& text, int count, int* out) {
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    while (*p == ' ')
      ++p;
    if (!*p)
      return false;
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // strtol returns its extreme value on overflow, so the range test refuses that too, before the
    // narrowing to int.
    if (end == p || v < -100000 || v > 100000)
      return false;
    out[i] = static_cast<int>(v);
    p = end;
    while (*p == ' ')
      ++p;
    if (i + 1 < count) {
      if (*p != ',')
        return false;
      ++p;
    }
  }
  return *p == '\0';
}

// "#102030" has no alpha digits and becomes opaque, 0xFF102030; "#80102030" is taken as it stands,
// 0x80102030. `out` is left alone on failure.
bool ParseColor(const std::string& text, uint32_t* out) {
  if (text.size() != 7 && text.size() != 9)
    return false;
  if (text[0] != '#')
    return false;
  uint32_t v = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Each digit shifts in four bits, so the longest form, eight digits, just fills the 32 bits.
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = text.size() == 7 ? (0xFF000000u | v) : v;
  return true;
}
