/*
 * Marks are integer values named after the mark, under the engine kind's key plus "\Mark" in the
 * current user's hive. SetMark writes 1, and IsMarkSet treats any non-zero value as set and a
 * missing one as 0.
 */
#include "common/base/marks.h"

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"

namespace base {
namespace {

std::string MarkKey() { return ProductSettings::Get().KeyOfType(kKindEngine) + "\\Mark"; }

}  // namespace

bool SetMark(std::string_view name) { return RegWriteInteger(Hive::CurrentUser, MarkKey(), name, 1); }

bool IsMarkSet(std::string_view name) { return RegReadInteger(Hive::CurrentUser, MarkKey(), name, 0) != 0; }

}  // namespace base
