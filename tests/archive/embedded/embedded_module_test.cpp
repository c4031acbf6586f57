// The module embedded as ("CUSTOM", 103), written out as "7za.dll" and loaded from there.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive_test_support.h"
#include "kits/archive/archive_compressor.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"
#include "platform/resources.h"

namespace {

namespace fs = std::filesystem;
using namespace archive_test;

TEST(EmbeddedModule, IsTheBuiltModuleAndWorksOnceWrittenOut) {
  // The resource is looked up by type "CUSTOM" and id 103 in the running test binary.
  auto resource = platform::FindResource("CUSTOM", 103);
  ASSERT_TRUE(resource.has_value());
  const std::string bytes(reinterpret_cast<const char*>(resource->data()), resource->size());
  // Compared with == so that a mismatch prints only the embedded size, not the module's bytes.
  ASSERT_TRUE(bytes == ReadFile(ModulePath())) << "embedded " << bytes.size() << " bytes differ";

  ScratchFolder scratch;
  const fs::path dll = scratch / "install-resources" / "7za.dll";
  // Written into a folder that does not exist yet, executable, the way an installer would write it
  // out before loading it.
  WriteFile(dll, bytes, 0755);
  archive_kit::Bit7zLibrary library(dll.string());
  // On failure the load result's message says why the library would not load.
  ASSERT_TRUE(library.IsLoaded()) << library.LoadResult().message;

  WriteFile(scratch / "Setup.exe", "#!/bin/sh\n", 0755);
  ASSERT_TRUE(archive_kit::ArchiveCompressor(library)
                  .CompressFiles({(scratch / "Setup.exe").string()}, (scratch / "c.7z").string())
                  .Ok());
  // The target is two folder levels that do not exist yet, so the extractor has to create them.
  auto result = archive_kit::ArchiveExtractor(library).Extract((scratch / "c.7z").string(),
                                                               (scratch / "Component" / "c").string());
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(ReadFile(scratch / "Component" / "c" / "Setup.exe"), "#!/bin/sh\n");
}

}  // namespace
