/*
 * Keeps one locale per module load, with only the character type set, made from the first of three
 * names that newlocale accepts. ScopedUtf8Locale installs it on the calling thread and restores
 * the thread's previous locale when it ends.
 */
#include "kits/archive/module/utf8_locale.h"

#include <initializer_list>

namespace vantrel_archive {

namespace {

// Lives as long as the module is loaded; freed when it is unloaded.
class SharedUtf8Locale {
 public:
  SharedUtf8Locale() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_ = newlocale(LC_CTYPE_MASK, name, locale_t{});
      if (locale_ != locale_t{}) break;
    }
  }
  ~SharedUtf8Locale() {
    if (locale_ != locale_t{}) freelocale(locale_);
  }
  SharedUtf8Locale(const SharedUtf8Locale&) = delete;
  SharedUtf8Locale& operator=(const SharedUtf8Locale&) = delete;

  locale_t Get() const { return locale_; }

 private:
  locale_t locale_{};
};

locale_t Utf8Locale() {
  static const SharedUtf8Locale shared;
  return shared.Get();
}

}  // namespace

ScopedUtf8Locale::ScopedUtf8Locale() : locale_(Utf8Locale()) {
  // uselocale returns the thread's prior setting, which may be the global locale, so scopes must
  // end in reverse order of creation.
  if (locale_ != locale_t{}) previous_ = uselocale(locale_);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
  if (locale_ != locale_t{}) uselocale(previous_);
}

}  // namespace vantrel_archive
