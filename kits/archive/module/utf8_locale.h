#pragma once
// libarchive converts entry names between UTF-16 (inside 7z) and the multibyte charset of
// the calling thread's locale. Under the default "C" locale every non-ASCII name comes out
// damaged, so each entry point switches its own thread to a UTF-8 character type for the
// duration of the call. The process-wide locale of the host program stays untouched.
// The UTF-8 locale is made once per load of the module and shared by every thread: glibc
// makes and frees locales under a lock of its own, and switching needs none.

#include <locale.h>

namespace vantrel_archive {

class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale();
  ~ScopedUtf8Locale();
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

  // False when no UTF-8 locale exists on this machine; names outside ASCII then fail.
  bool Active() const { return locale_ != locale_t{}; }

 private:
  locale_t locale_{};
  locale_t previous_{};
};

}  // namespace vantrel_archive
