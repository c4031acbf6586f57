/*
 * Turns a layout XML text into a Layout. ParseLayout reads the attributes of the <Window> element,
 * its <Font> children and one root control tree, and Builder does the work per element, logging
 * each unknown or bad attribute and each unknown element. ReadControl recurses through element
 * children, creates controls by element name and lets each control parse its own attributes; only
 * a Container may hold children. LoadLayout fetches the file from the current skin and passes its
 * bytes to ParseLayout.
 */
#include "kits/ui/layout.h"

#include <pugixml.hpp>

#include "kits/ui/attribute_values.h"
#include "kits/ui/controls.h"
#include "kits/ui/kit_log.h"
#include "kits/ui/skin.h"

namespace ui {
namespace {

class Builder {
 public:
  explicit Builder(std::string_view file) : file_(file) {}

  void ReadWindow(const pugi::xml_node& node, WindowAttributes& window) {
    for (const auto& attr : node.attributes()) {
      const std::string_view name = attr.name();
      const std::string_view value = attr.value();
      bool ok = true;
      bool known = true;
      // Set leaves the field unchanged when the value does not parse, so the default or an earlier
      // value survives a bad attribute.
      if (name == "size") ok = Set(ParseSize(value), window.size);
      else if (name == "caption") ok = Set(ParseEdges(value), window.caption);
      else if (name == "roundcorner") ok = Set(ParseSize(value), window.round_corner);
      else if (name == "mininfo") ok = Set(ParseSize(value), window.min_size);
      else if (name == "maxinfo") ok = Set(ParseSize(value), window.max_size);
      else if (name == "showshadow") ok = Set(ParseBool(value), window.show_shadow);
      else if (name == "shadowsize") ok = Set(ParseInt(value), window.shadow_size);
      else if (name == "shadowcolor") ok = Set(ParseColor(value), window.shadow_color);
      else if (name == "shadowdarkness") ok = Set(ParseInt(value), window.shadow_darkness);
      else if (name == "icon") window.icon = value;
      else if (name == "defaultbutton") window.default_button = value;
      else if (name == "cancelbutton") window.cancel_button = value;
      else known = false;
      // One report per attribute: Applied writes nothing, Unknown and BadValue write one line
      // each.
      Report(known ? (ok ? AttributeResult::Applied : AttributeResult::BadValue) : AttributeResult::Unknown, "Window",
             name, value);
    }
  }

  void ReadFont(const pugi::xml_node& node, WindowAttributes& window) {
    FontSpec font;
    // A font without an id attribute gets its position among the fonts read so far, e.g. the third
    // <Font> becomes id 2; an explicit id can equal such a position.
    font.id = static_cast<int>(window.fonts.size());
    for (const auto& attr : node.attributes()) {
      const std::string_view name = attr.name();
      const std::string_view value = attr.value();
      bool ok = true;
      bool known = true;
      if (name == "id") ok = Set(ParseInt(value), font.id);
      else if (name == "name") font.name = value;
      else if (name == "size") ok = Set(ParseInt(value), font.size) && font.size > 0;
      else if (name == "bold") ok = Set(ParseBool(value), font.bold);
      else if (name == "underline") ok = Set(ParseBool(value), font.underline);
      else if (name == "italic") ok = Set(ParseBool(value), font.italic);
      else if (name == "default") ok = Set(ParseBool(value), font.is_default);
      else known = false;
      Report(known ? (ok ? AttributeResult::Applied : AttributeResult::BadValue) : AttributeResult::Unknown, "Font",
             name, value);
    }
    if (font.size <= 0) font.size = 14;
    window.fonts.push_back(std::move(font));
  }

  std::unique_ptr<Control> ReadControl(const pugi::xml_node& node) {
    // An unknown element is dropped together with its whole subtree; its children are never read.
    std::unique_ptr<Control> control = Make(node.name());
    if (!control) {
      UI_LOG("layout {}: unknown element <{}> left out", file_, node.name());
      return nullptr;
    }
    for (const auto& attr : node.attributes()) {
      Report(control->SetAttribute(attr.name(), attr.value()), node.name(), attr.name(), attr.value());
    }
    auto* container = dynamic_cast<Container*>(control.get());
    for (const auto& child : node.children()) {
      // Text and comment nodes between elements are skipped.
      if (child.type() != pugi::node_element) continue;
      if (!container) {
        UI_LOG("layout {}: <{}> cannot hold <{}>; left out", file_, node.name(), child.name());
        continue;
      }
      // A child that cannot be built is skipped; the others keep their order.
      if (auto built = ReadControl(child)) container->Add(std::move(built));
    }
    return control;
  }

 private:
  static std::unique_ptr<Control> Make(std::string_view element) {
    if (element == "VerticalLayout") return std::make_unique<VerticalLayout>();
    if (element == "HorizontalLayout") return std::make_unique<HorizontalLayout>();
    if (element == "Control") return std::make_unique<Control>();
    if (element == "Label" || element == "Text") return std::make_unique<Label>();
    if (element == "Button") return std::make_unique<Button>();
    if (element == "Option") return std::make_unique<Option>();
    if (element == "Progress") return std::make_unique<Progress>();
    if (element == "Edit") return std::make_unique<Edit>();
    return nullptr;
  }

  template <typename T, typename U>
  static bool Set(const std::optional<T>& parsed, U& slot) {
    if (!parsed) return false;
    slot = *parsed;
    return true;
  }

  void Report(AttributeResult result, std::string_view element, std::string_view name, std::string_view value) {
    if (result == AttributeResult::Unknown) {
      UI_LOG("layout {}: unknown attribute {} on <{}> ignored", file_, name, element);
    } else if (result == AttributeResult::BadValue) {
      UI_LOG("layout {}: bad value \"{}\" of {} on <{}> ignored", file_, value, name, element);
    }
  }

  std::string file_;
};

}  // namespace

std::optional<Layout> ParseLayout(std::string_view file_name, std::string_view xml) {
  pugi::xml_document doc;
  // The buffer is read as UTF-8, so face names such as "微软雅黑" stay as written.
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    UI_LOG("layout {} does not parse: {} at byte {}", file_name, parsed.description(), parsed.offset);
    return std::nullopt;
  }
  // Only the first top-level <Window> element is read.
  const pugi::xml_node window = doc.child("Window");
  if (!window) {
    UI_LOG("layout {} has no <Window> element", file_name);
    return std::nullopt;
  }
  Builder builder(file_name);
  Layout layout;
  builder.ReadWindow(window, layout.window);
  for (const auto& child : window.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    // <Font> elements count wherever they stand among the children, before or after the root.
    if (name == "Font") {
      builder.ReadFont(child, layout.window);
      continue;
    }
    // Only the first control that builds becomes the root: an unknown first element leaves root
    // empty, so the next element can still take its place.
    if (layout.root) {
      UI_LOG("layout {}: a second root <{}> left out", file_name, name);
      continue;
    }
    auto control = builder.ReadControl(child);
    if (!control) continue;
    // Ownership of a container root moves from the Control pointer to the Container pointer
    // without copying the object.
    if (auto* container = dynamic_cast<Container*>(control.get())) {
      control.release();
      layout.root.reset(container);
    } else {
      // A plain control is wrapped in a vertical layout, so the root is always a Container.
      layout.root = std::make_unique<VerticalLayout>();
      layout.root->Add(std::move(control));
    }
  }
  // A <Window> without a usable control still gets an empty root, so a returned layout never has a
  // null root.
  if (!layout.root) layout.root = std::make_unique<VerticalLayout>();
  return layout;
}

std::optional<Layout> LoadLayout(std::string_view file_name) {
  const auto skin = CurrentSkin();
  // Find points into the archive, which the local shared pointer keeps alive until parsing has
  // finished.
  const Bytes* xml = skin->Find(file_name);
  if (!xml) {
    UI_LOG("layout {} is not in the skin; the window opens without it", file_name);
    return std::nullopt;
  }
  return ParseLayout(file_name, std::string_view(reinterpret_cast<const char*>(xml->data()), xml->size()));
}

}  // namespace ui
