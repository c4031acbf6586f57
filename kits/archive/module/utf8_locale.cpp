#include "kits/archive/module/utf8_locale.h"

#include <initializer_list>

namespace vantrel_archive {

ScopedUtf8Locale::ScopedUtf8Locale() {
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    locale_ = newlocale(LC_CTYPE_MASK, name, locale_t{});
    if (locale_ != locale_t{}) break;
  }
  if (locale_ != locale_t{}) previous_ = uselocale(locale_);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
  if (locale_ == locale_t{}) return;
  uselocale(previous_);
  freelocale(locale_);
}

}  // namespace vantrel_archive
