/*
 * Parses the install JSON into an InstallConfig that starts from the struct's defaults; each key
 * present replaces its default. The typed readers throw BadValue on a wrong type or an
 * out-of-range number. The single catch in ParseInstallConfig turns that, or any other exception
 * such as a ParseJson syntax error, into nullopt with its message. One bad key therefore rejects
 * the whole document.
 */
#include "global_config/install_config.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/json_read.h"

namespace config {

namespace {

using json = nlohmann::json;

// A type of its own, still caught through std::exception by ParseInstallConfig.
struct BadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Out-of-range numbers void the document rather than wrap or overflow.
template <typename T>
T Integer(const json& value, std::string_view key, bool accepts_bool) {
  using Limits = std::numeric_limits<T>;
  // Booleans are accepted only where the caller allows them: true gives 1, false gives 0.
  if (accepts_bool && value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // For an int field, 4294967296 exceeds the maximum and ends in the out_of_range throw.
    if (v <= static_cast<std::uint64_t>(Limits::max())) return static_cast<T>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // A negative value for an unsigned type skips this block, so -1 for channel_id is rejected.
    if (v >= 0 || Limits::is_signed) {
      // The bounds are compared as long double so signed and unsigned limits compare without
      // conversion surprises.
      if (static_cast<long double>(v) >= static_cast<long double>(Limits::min()) &&
          static_cast<long double>(v) <= static_cast<long double>(Limits::max())) {
        return static_cast<T>(v);
      }
    }
  } else if (value.is_number_float()) {
    // Truncation is toward zero: 2.9 becomes 2 and -2.9 becomes -2. NaN and infinities fail
    // isfinite and are rejected.
    const long double v = std::trunc(static_cast<long double>(value.get<double>()));
    if (std::isfinite(v) && v >= static_cast<long double>(Limits::min()) &&
        v <= static_cast<long double>(Limits::max())) {
      return static_cast<T>(v);
    }
  } else {
    // Strings, null, arrays, objects, and booleans where they are not accepted all end here.
    throw BadValue(fmt::format("[json.exception.type_error] \"{}\" must be a number, but is {}", key,
                               value.type_name()));
  }
  // Every numeric branch that did not return falls through to this out-of-range error.
  throw BadValue(fmt::format("[json.exception.out_of_range] \"{}\" is out of range: {}", key, value.dump()));
}

std::string Text(const json& value, std::string_view key) {
  if (!value.is_string()) {
    throw BadValue(fmt::format("[json.exception.type_error] \"{}\" must be a string, but is {}", key,
                               value.type_name()));
  }
  return value.get<std::string>();
}

template <typename T>
void ReadInteger(const json& doc, const char* key, std::optional<T>& field, bool accepts_bool = false) {
  // An absent key keeps the default, but a key present with null is a type error.
  if (auto it = doc.find(key); it != doc.end()) field = Integer<T>(*it, key, accepts_bool);
}

void ReadText(const json& doc, const char* key, std::optional<std::string>& field) {
  if (auto it = doc.find(key); it != doc.end()) field = Text(*it, key);
}

}  // namespace

std::optional<InstallConfig> ParseInstallConfig(std::string_view raw, std::string* error) {
  try {
    const json doc = platform::ParseJson(raw);
    // A top-level array or scalar rejects the document.
    if (!doc.is_object()) throw BadValue(fmt::format("the document is {}, not an object", doc.type_name()));
    InstallConfig c;
    ReadInteger(doc, "channel_id", c.channel_id);
    ReadInteger(doc, "build_id", c.build_id);
    ReadText(doc, "source_trace", c.source_trace);
    ReadText(doc, "version", c.version);
    ReadInteger(doc, "client_type", c.client_type);
    ReadText(doc, "vantrel_main_version", c.vantrel_main_version);
    ReadInteger(doc, "app_type", c.app_type);
    ReadText(doc, "app_id", c.app_id);
    ReadText(doc, "display_name", c.display_name);
    ReadInteger(doc, "auto_start_market", c.auto_start_market, true);
    ReadInteger(doc, "create_desktop_link", c.create_desktop_link, true);
    ReadInteger(doc, "create_start_menu_link", c.create_start_menu_link, true);
    ReadInteger(doc, "show_tray_icon", c.show_tray_icon, true);
    ReadText(doc, "client_pseudo_protocol", c.client_pseudo_protocol);
    if (auto it = doc.find("carousel_image_url"); it != doc.end()) {
      // Any element of the array that is not a string rejects the whole document.
      if (!it->is_array()) throw BadValue("[json.exception.type_error] \"carousel_image_url\" must be an array");
      std::vector<std::string> urls;
      for (const json& url : *it) urls.push_back(Text(url, "carousel_image_url"));
      c.carousel_image_url = std::move(urls);
    }
    ReadInteger(doc, "install_mode", c.install_mode);
    ReadInteger(doc, "pullup_type", c.pullup_type);
    ReadInteger(doc, "app_pullup_type", c.app_pullup_type);
    ReadInteger(doc, "install_priority", c.install_priority);
    // report_info is kept as given, whatever its JSON type.
    if (auto it = doc.find("report_info"); it != doc.end()) c.report_info = *it;
    return c;
  } catch (const std::exception& e) {
    // The error pointer may be null; the reason is then dropped.
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace config
