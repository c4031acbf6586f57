#include "platform/resources.h"

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/text.h"

namespace platform::resource_detail {

// One record per embedded file, laid out by the assembler source that
// vantrel_embed_resource generates (four 8-byte fields, 8-byte aligned).
struct ResourceRecord {
  const char* type;
  std::int64_t id;
  const std::uint8_t* begin;
  const std::uint8_t* end;
};
static_assert(sizeof(ResourceRecord) == 32 && sizeof(void*) == 8, "the generated records assume LP64");

}  // namespace platform::resource_detail

// The linker defines these around the "vantrel_resources" section; weak so that a binary
// without any resource still links (they are then null).
extern "C" {
extern const platform::resource_detail::ResourceRecord __start_vantrel_resources[] __attribute__((weak));
extern const platform::resource_detail::ResourceRecord __stop_vantrel_resources[] __attribute__((weak));
}

namespace platform {

namespace {

using resource_detail::ResourceRecord;

std::span<const ResourceRecord> Records() {
  const ResourceRecord* begin = __start_vantrel_resources;
  const ResourceRecord* end = __stop_vantrel_resources;
  if (!begin || !end || end <= begin) return {};
  return {begin, end};
}

}  // namespace

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view type, int id) {
  for (const ResourceRecord& record : Records()) {
    if (record.id == id && EqualsNoCase(record.type, type)) {
      return std::span<const std::uint8_t>(record.begin, record.end);
    }
  }
  return std::nullopt;
}

std::vector<ResourceName> ListResources() {
  std::vector<ResourceName> out;
  for (const ResourceRecord& record : Records()) out.push_back({record.type, static_cast<int>(record.id)});
  return out;
}

int WriteResourceFile(std::string_view type, int id, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return ec.value();
  const auto resource = FindResource(type, id);
  if (!resource || resource->empty()) return kNoSuchResource;
  return WriteFileAtomically(target, std::string_view(reinterpret_cast<const char*>(resource->data()), resource->size()));
}

}  // namespace platform
