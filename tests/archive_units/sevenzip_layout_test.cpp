// The 7z header reader over archives written byte by byte, by 7zz and by libarchive. What
// it accepts must say exactly where every entry's bytes are; everything else is nullopt,
// for libarchive to read.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kits/archive/module/lzma2_units.h"
#include "kits/archive/module/sevenzip_layout.h"
#include "sevenzip_writer.h"
#include "test_data.h"
#include "tests/support/files.h"
#include "tests/support/raw_7z.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace lzma2 = vantrel_archive::lzma2;
using namespace archive_units;
using vantrel_archive::sevenzip::Layout;
using vantrel_archive::sevenzip::ReadLayout;

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Hands the bytes to OpenFile at path and reads the layout from that descriptor and its size, so
// each refused or empty case is read from a real file.
std::optional<Layout> ReadBytes(const fs::path& path, const std::string& bytes) {
  OpenFile file(path, bytes);
  return ReadLayout(file.fd(), file.size());
}

// Each folder's whole output, decoded unit by unit as the extraction does.
std::vector<std::string> DecodeFolders(int fd, const Layout& layout, size_t* unit_count = nullptr) {
  // One string per folder, in layout order, so an entry's folder index picks its decoded output
  // directly.
  std::vector<std::string> out;
  for (const auto& folder : layout.folders) {
    std::string& bytes = out.emplace_back();
    const auto units = lzma2::SplitIntoUnits(fd, folder.pack_offset, folder.pack_size, 1);
    // A folder that will not split is recorded as a failure but keeps its empty slot in out, so
    // later folders still sit at their own index.
    if (!units) {
      ADD_FAILURE() << "the folder at " << folder.pack_offset << " does not split";
      continue;
    }
    // Counts are added to whatever the caller passed in, so callers start it at zero.
    if (unit_count != nullptr) *unit_count += units->size();
    for (const lzma2::Unit& unit : *units) {
      // Each decoded piece is appended in order and the callback returns true to keep decoding;
      // the third argument is ignored. DecodeUnit reports success as an empty string.
      const std::string error =
          lzma2::DecodeUnit(fd, unit, folder.dictionary_size, [&](const uint8_t* data, size_t size, uint64_t) {
            bytes.append(reinterpret_cast<const char*>(data), size);
            return true;
          });
      EXPECT_EQ(error, "") << "unit at " << unit.unpacked_offset;
    }
    // The pieces of all units must add up to the folder's declared unpack size, so a unit that
    // stops early or runs long fails here too.
    EXPECT_EQ(bytes.size(), folder.unpack_size);
  }
  return out;
}

// Runs 7zz; what it printed goes into the exception when it fails.
support::ToolRun SevenZip(const std::vector<std::string>& args) {
  const std::string program = support::FindOnPath("7zz");
  // A missing 7zz throws rather than skipping, so gtest reports the case as failed, with the hint
  // in the message.
  if (program.empty()) throw std::runtime_error("7zz is not on PATH: install the 7zip package (scripts/setup-deps does)");
  support::ToolRun run = support::RunTool(program, args);
  // The message carries args[0], the 7zz command letter, then stderr and stdout.
  if (run.exit_code != 0)
    throw std::runtime_error("7zz " + args[0] + " exited with " + std::to_string(run.exit_code) + ": " + run.err + run.out);
  return run;
}

void Pack(const fs::path& archive, const std::vector<std::string>& options, const std::vector<fs::path>& items) {
  // Fixed arguments first, then the caller's options, then the archive path, then the items to
  // pack.
  std::vector<std::string> args = {"a", "-t7z", "-bd", "-bso0"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(archive.string());
  for (const fs::path& item : items) args.push_back(item.string());
  SevenZip(args);
}

// ---------------------------------------------------------------------------------------
// Archives from the test writer that the reader must accept.

struct Expected {
  // The entry as handed to the writer, plus the permission bits the reader is expected to report
  // for it.
  PackedFile file;
  mode_t permissions;
};

Expected File(std::string name, std::string data, mode_t permissions = 0644,
              std::optional<uint32_t> attributes = std::nullopt) {
  // A data entry with no mtime; the test body adds times itself.
  return {PackedFile{std::move(name), std::move(data), false, false, attributes, std::nullopt}, permissions};
}

Expected Folder(std::string name, mode_t permissions = 0755, std::optional<uint32_t> attributes = std::nullopt) {
  // A folder entry: empty data with the folder flag set.
  return {PackedFile{std::move(name), {}, true, false, attributes, std::nullopt}, permissions};
}

struct AcceptedCase {
  const char* label;
  std::vector<Expected> files;
  // Zero leaves the writer's default block size; a non-zero size also makes the test require more
  // than one decoded unit.
  size_t block_size = 0;
  HeaderForm header = HeaderForm::kPlain;
  // Copied into the plan; only the no_attributes case sets it false.
  bool write_attributes = true;
  // Lets gtest name each instance by its label instead of dumping the struct.
  friend void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.label; }
};

class Accepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, EntriesAndFolderSayWhereEveryByteIs) {
  const AcceptedCase& c = GetParam();
  ArchivePlan plan;
  plan.block_size = c.block_size;
  plan.header = c.header;
  plan.write_attributes = c.write_attributes;
  // Two of three entries get a time, so the times property needs its bit vector.
  for (size_t i = 0; i < c.files.size(); ++i) {
    plan.files.push_back(c.files[i].file);
    // For the nine MixedTree entries, indexes 2, 5 and 8 get no time and must come back without
    // one.
    if (i % 3 != 2) plan.files.back().mtime = FileTimeOf(1600000000 + static_cast<int64_t>(i), 123456700);
  }
  // Built7z also reports where the writer put the packed stream and its packed and unpacked sizes,
  // which the folder checks compare against.
  const Built7z built = Write7z(plan);
  support::TempFolder folder("sevenzip-accepted");
  OpenFile file(folder / "archive.7z", built.bytes);
  const std::optional<Layout> layout = ReadLayout(file.fd(), file.size());
  ASSERT_TRUE(layout.has_value());

  // When no entry has data the writer makes no folder, so the reader must report none.
  if (built.unpack_size == 0) {
    EXPECT_TRUE(layout->folders.empty());
  } else {
    ASSERT_EQ(layout->folders.size(), 1u);
    EXPECT_EQ(layout->folders[0].pack_offset, built.pack_offset);
    EXPECT_EQ(layout->folders[0].pack_size, built.pack_size);
    EXPECT_EQ(layout->folders[0].unpack_size, built.unpack_size);
    // The reader's dictionary size must be what DictionaryFor derives from the plan's dictionary
    // property.
    EXPECT_EQ(layout->folders[0].dictionary_size, DictionaryFor(plan.dictionary_property));
  }

  size_t units = 0;
  const std::vector<std::string> output = DecodeFolders(file.fd(), *layout, &units);
  if (c.block_size != 0) {
    EXPECT_GT(units, 1u) << "the data should span several blocks";
  }

  ASSERT_EQ(layout->entries.size(), c.files.size());
  // Where the next data entry must start in folder 0's output. For MixedTree: readme.txt at 0,
  // tool at 40000, setuid at 70000, 说明.txt at 70100, the emoji name at 75100.
  uint64_t offset = 0;
  for (size_t i = 0; i < c.files.size(); ++i) {
    SCOPED_TRACE(c.files[i].file.name);
    const PackedFile& want = plan.files[i];
    const auto& got = layout->entries[i];
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.is_folder, want.folder);
    EXPECT_EQ(got.permissions, c.files[i].permissions);
    EXPECT_EQ(got.size, want.data.size());
    if (want.mtime) {
      ASSERT_TRUE(got.modified.has_value());
      EXPECT_EQ(got.modified->seconds, 1600000000 + static_cast<int64_t>(i));
      EXPECT_EQ(got.modified->nanoseconds, 123456700);
    } else {
      EXPECT_FALSE(got.modified.has_value());
    }
    // Folders and empty files have neither a checksum nor a range, and do not move offset.
    if (want.data.empty()) {
      EXPECT_FALSE(got.crc.has_value());
      continue;
    }
    EXPECT_EQ(got.folder, 0u);
    EXPECT_EQ(got.offset, offset);
    EXPECT_EQ(got.crc, Crc(want.data));
    ASSERT_FALSE(output.empty());
    // Compares the entry's slice of the decoded output with its data, so a right size at a wrong
    // offset still fails.
    EXPECT_TRUE(output[0].substr(got.offset, got.size) == want.data) << "the entry's range holds other bytes";
    offset += want.data.size();
  }
}

// Folders, an empty file, unix modes including setuid 04755, and non-ASCII names; entries without
// unix attributes expect 0644 for files and 0755 for folders.
std::vector<Expected> MixedTree() {
  return {
      Folder("docs"),
      File("docs/readme.txt", Text(40000, 1)),
      File("docs/empty.txt", ""),
      Folder("bin", 0700, UnixAttributes(S_IFDIR | 0700)),
      File("bin/tool", Noise(30000, 2), 0755, UnixAttributes(S_IFREG | 0755)),
      File("bin/setuid", Text(100, 3), 04755, UnixAttributes(S_IFREG | 04755)),
      File("文档/说明.txt", Text(5000, 4)),
      File("emoji \xF0\x9F\x98\x80.txt", "smile\n"),
      Folder("empty-folder"),
  };
}

INSTANTIATE_TEST_SUITE_P(
    Writer, Accepted,
    ::testing::Values(
        AcceptedCase{"files_folders_and_empty_files_in_blocks", MixedTree(), 16384},
        AcceptedCase{"header_packed_with_lzma2", MixedTree(), 16384, HeaderForm::kLzma2},
        AcceptedCase{"one_stream_with_the_folder_checksum", {File("only.txt", Text(1000, 5))}},
        AcceptedCase{"only_folders_and_empty_files", {Folder("a"), Folder("a/b"), File("a/empty", "")}},
        AcceptedCase{"no_attributes",
                     {Folder("d", 0777), File("d/f", "data", 0666), File("d/e", "", 0666)},
                     0, HeaderForm::kPlain, false},
        AcceptedCase{"windows_attributes_only",
                     {Folder("d", 0777, 0x10), File("d/locked", "data", 0444, 0x21), File("d/open", "x", 0666, 0x20),
                      File("d/locked-empty", "", 0444, 0x01)}}));

// ---------------------------------------------------------------------------------------
// Archives from 7zz: the reader must see what 7zz itself lists.

struct Listed {
  std::string path;
  uint64_t size = 0;
  bool folder = false;
  std::string crc;  // upper-case hex, empty when none
  // Taken from the last word of the Attributes line by ModeBits.
  mode_t permissions = 0;
};

// "drwxr-x---" and the like, as 7zz shows unix modes.
mode_t ModeBits(const std::string& text) {
  mode_t mode = 0;
  // Characters 1 to 9 map to bits 8 down to 0, the first character is ignored and anything but '-'
  // sets its bit. "drwxr-x---" gives 0400|0200|0100|040|010 = 0750.
  for (size_t i = 1; i < 10 && i < text.size(); ++i)
    if (text[i] != '-') mode |= mode_t{1} << (9 - i);
  return mode;
}

std::vector<Listed> ListWithSevenZip(const fs::path& archive) {
  const std::string out = SevenZip({"l", "-slt", archive.string()}).out;
  // Everything before the dashed separator, 12 characters with both newlines, is ignored.
  std::istringstream lines(out.substr(out.find("\n----------\n") + 12));
  std::vector<Listed> listed;
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 3);
    // A Path line opens a new entry; keys seen before the first Path are skipped by the next line.
    if (key == "Path") listed.push_back({value});
    if (listed.empty()) continue;
    if (key == "Size") listed.back().size = std::stoull(value);
    if (key == "CRC") listed.back().crc = value;
    if (key == "Attributes") {
      // A folder when the first word of the Attributes value contains 'D'.
      listed.back().folder = value.substr(0, value.find(' ')).find('D') != std::string::npos;
      listed.back().permissions = ModeBits(value.substr(value.rfind(' ') + 1));
    }
  }
  return listed;
}

struct SourceNode {
  const char* name;
  const char* kind;  // "file" or "folder"
  mode_t mode;
  // Produces a file's contents; nullptr for folders, which WriteSourceTree never calls.
  std::function<std::string()> data;
};

// Files and folders to pack; parents before children.
const std::vector<SourceNode>& SourceTree() {
  // Static, so every call returns the same vector; each node's position is also the index
  // SourceTime uses for it.
  static const std::vector<SourceNode> tree = {
      {"pkg", "folder", 0755, nullptr},
      {"pkg/readme.txt", "file", 0644, [] { return Text(20000, 1); }},
      {"pkg/bin", "folder", 0700, nullptr},
      {"pkg/bin/tool", "file", 0755, [] { return Noise(100000, 2); }},
      {"pkg/empty.txt", "file", 0644, [] { return std::string(); }},
      {"pkg/empty-folder", "folder", 0755, nullptr},
      {"pkg/locked.txt", "file", 0444, [] { return Text(3000, 3); }},
      {"pkg/文档", "folder", 0755, nullptr},
      {"pkg/文档/说明.txt", "file", 0600, [] { return std::string("内容\n"); }},
      {"pkg/big.txt", "file", 0644, [] { return Text(3 << 20, 4); }},
  };
  return tree;
}

timespec SourceTime(size_t index) { return {1600000000 + static_cast<time_t>(index), 123456700}; }

void WriteSourceTree(const fs::path& root) {
  const auto& tree = SourceTree();
  for (const SourceNode& node : tree) {
    const fs::path path = root / node.name;
    if (std::string(node.kind) == "folder") {
      // The parent already exists because SourceTree lists parents first.
      fs::create_directory(path);
    } else if (!support::WriteFile(path, node.data())) {
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  // Modes and times last, deepest first, so nothing written later changes them.
  for (size_t i = tree.size(); i-- > 0;) {
    const fs::path path = root / tree[i].name;
    if (chmod(path.c_str(), tree[i].mode) != 0) throw std::runtime_error("cannot chmod " + path.string());
    // Access and modification times get the same value, distinct per node by its index.
    const timespec times[2] = {SourceTime(i), SourceTime(i)};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot set the time of " + path.string());
  }
}

struct SevenZipCase {
  const char* label;
  std::vector<std::string> options;
  bool blocks;  // several LZMA2 blocks expected
  friend void PrintTo(const SevenZipCase& c, std::ostream* os) { *os << c.label; }
};

class FromSevenZip : public ::testing::TestWithParam<SevenZipCase> {};

TEST_P(FromSevenZip, EntriesMatchWhatSevenZipLists) {
  support::TempFolder folder("sevenzip-7zz");
  // Only pkg is packed, and the entry names are later looked up in SourceTree, which names
  // everything under pkg.
  WriteSourceTree(folder.path());
  const fs::path archive = folder / "archive.7z";
  Pack(archive, GetParam().options, {folder / "pkg"});
  const std::vector<Listed> listed = ListWithSevenZip(archive);

  OpenFile file(archive);
  const std::optional<Layout> layout = ReadLayout(file.fd(), file.size());
  ASSERT_TRUE(layout.has_value());
  // The reader must see every entry 7zz lists, and 7zz must list the whole tree.
  ASSERT_EQ(layout->entries.size(), listed.size());
  ASSERT_EQ(layout->entries.size(), SourceTree().size());
  size_t units = 0;
  const std::vector<std::string> output = DecodeFolders(file.fd(), *layout, &units);
  if (GetParam().blocks) {
    EXPECT_GT(units, 1u);
  }

  std::map<std::string, size_t> source_index;
  for (size_t i = 0; i < SourceTree().size(); ++i) source_index[SourceTree()[i].name] = i;
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& entry = layout->entries[i];
    SCOPED_TRACE(listed[i].path);
    // Entries are compared by position, so the reader must keep 7zz's listing order.
    EXPECT_EQ(entry.name, listed[i].path);
    EXPECT_EQ(entry.is_folder, listed[i].folder);
    EXPECT_EQ(entry.permissions, listed[i].permissions);
    // Sizes are compared for files only.
    if (!entry.is_folder) {
      EXPECT_EQ(entry.size, listed[i].size);
    }
    // Empty when there is no checksum, otherwise eight upper-case hex digits, the same form
    // Listed::crc holds.
    char crc[9] = "";
    if (entry.crc) snprintf(crc, sizeof crc, "%08X", *entry.crc);
    EXPECT_EQ(crc, listed[i].crc);

    // The name must be one of SourceTree's, which gives the index for the expected time.
    ASSERT_TRUE(source_index.contains(entry.name));
    const size_t index = source_index[entry.name];
    ASSERT_TRUE(entry.modified.has_value());
    EXPECT_EQ(entry.modified->seconds, SourceTime(index).tv_sec);
    EXPECT_EQ(entry.modified->nanoseconds, SourceTime(index).tv_nsec);
    // Folders and empty files have no bytes to compare.
    if (entry.is_folder || entry.size == 0) continue;
    ASSERT_LT(entry.folder, output.size());
    // Compared with the file on disk, which is exactly what 7zz packed.
    EXPECT_TRUE(output[entry.folder].substr(entry.offset, entry.size) == support::ReadFile(folder / entry.name))
        << "the entry's range holds other bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, FromSevenZip,
    ::testing::Values(SevenZipCase{"packed_header_one_thread", {"-m0=LZMA2", "-mx1", "-mmt1"}, false},
                      SevenZipCase{"plain_header", {"-m0=LZMA2", "-mx1", "-mmt1", "-mhc=off"}, false},
                      SevenZipCase{"blocks_from_two_threads", {"-m0=LZMA2", "-mx1", "-mmt2"}, true},
                      SevenZipCase{"larger_dictionary", {"-m0=LZMA2", "-mx5", "-mmt2"}, false}));

// ---------------------------------------------------------------------------------------
// Archives the reader leaves to libarchive.

ArchivePlan BasePlan() {
  // Two data files and a folder; each refused case changes one thing in it.
  ArchivePlan plan;
  plan.files = {PackedFile{"a.txt", Text(5000, 1)}, PackedFile{"b.txt", Text(3000, 2)},
                PackedFile{"dir", {}, true}};
  return plan;
}

// Applies change to a fresh BasePlan, so cases never share a modified plan.
std::string Changed(const std::function<void(ArchivePlan&)>& change) {
  ArchivePlan plan = BasePlan();
  change(plan);
  return Write7z(plan).bytes;
}

std::string Base() { return Write7z(BasePlan()).bytes; }

// Folder definitions of a single LZMA2 coder each.
void Folders(HeaderBytes& h, const std::vector<uint64_t>& unpack_sizes) {
  // The folder count and a zero byte, then the same one-coder definition with a single property
  // byte for each folder, then every unpack size in order and the closing id.
  h.Byte(id::kUnpackInfo).Byte(id::kFolder).Number(unpack_sizes.size()).Byte(0);
  for (size_t i = 0; i < unpack_sizes.size(); ++i) h.Number(1).Byte(0x21).Byte(0x21).Number(1).Byte(8);
  h.Byte(id::kCodersUnpackSize);
  for (uint64_t size : unpack_sizes) h.Number(size);
  h.Byte(id::kEnd);
}

void Names(HeaderBytes& h, const std::vector<std::string>& names) {
  h.Byte(id::kFilesInfo).Number(names.size());
  HeaderBytes property;
  // A zero byte leads the name property, before the UTF-16 names.
  property.Byte(0);
  for (const std::string& name : names) property.Append(Utf16Name(name));
  h.Property(id::kName, property.str());
  h.Byte(id::kEnd);
}

struct RefusedCase {
  const char* label;
  // Builds the bytes; the folder is for cases that need 7zz or libarchive to write files first.
  std::function<std::string(const fs::path& folder)> archive;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, GivesNullopt) {
  support::TempFolder folder("sevenzip-refused");
  const std::string bytes = GetParam().archive(folder.path());
  const std::optional<Layout> layout = ReadBytes(folder / "refused.7z", bytes);
  // gtest evaluates the streamed message only when the assertion fails, that is when layout has a
  // value, so the lambda dereferences layout only then.
  ASSERT_FALSE(layout.has_value()) << [&] {
    std::ostringstream shown;
    shown << "accepted: " << layout->folders.size() << " folders;";
    for (const auto& e : layout->entries)
      shown << " '" << e.name << "' folder " << e.folder << " at " << e.offset << " size " << e.size << ";";
    for (const auto& f : layout->folders) shown << " folder unpack size " << f.unpack_size << ";";
    return shown.str();
  }();
}

INSTANTIATE_TEST_SUITE_P(
    Archives, Refused,
    ::testing::Values(
        RefusedCase{"lzma_coder", [](const fs::path&) { return Changed([](ArchivePlan& s) { s.method = {0x03, 0x01, 0x01}; }); }},
        RefusedCase{"libarchive_default_coder",
                    [](const fs::path& folder) {
                      const fs::path path = folder / "libarchive.7z";
                      // WriteRaw7z returns an error text on failure and nullopt on success.
                      if (auto error = support::WriteRaw7z(path, {{"a.txt", S_IFREG, 0644, Text(5000, 1), {}}}))
                        throw std::runtime_error(*error);
                      return support::ReadFile(path);
                    }},
        RefusedCase{"bcj_before_lzma2_from_7zz",
                    [](const fs::path& folder) {
                      support::WriteFile(folder / "tool", Noise(20000, 1));
                      // A chain of two coders, BCJ before LZMA2.
                      Pack(folder / "bcj.7z", {"-m0=BCJ", "-m1=LZMA2", "-mx1"}, {folder / "tool"});
                      return support::ReadFile(folder / "bcj.7z");
                    }},
        RefusedCase{"symlink_from_7zz",
                    [](const fs::path& folder) {
                      support::WriteFile(folder / "target.txt", Text(100, 1));
                      fs::create_symlink("target.txt", folder / "link");
                      // -snl makes 7zz store the link as a link rather than the file it points to.
                      Pack(folder / "links.7z", {"-m0=LZMA2", "-mx1", "-snl"}, {folder / "target.txt", folder / "link"});
                      return support::ReadFile(folder / "links.7z");
                    }},
        RefusedCase{"symlink_mode_on_a_file_with_data",
                    [](const fs::path&) {
                      // Gives the second data file, b.txt, a symlink mode although it has data.
                      return Changed([](ArchivePlan& s) { s.files[1].attributes = UnixAttributes(S_IFLNK | 0777); });
                    }},
        RefusedCase{"symlink_mode_on_an_empty_entry",
                    [](const fs::path&) {
                      return Changed([](ArchivePlan& s) {
                        s.files.push_back({"link", {}, false, false, UnixAttributes(S_IFLNK | 0777)});
                      });
                    }},
        RefusedCase{"fifo_mode_on_an_empty_entry",
                    [](const fs::path&) {
                      return Changed([](ArchivePlan& s) {
                        s.files.push_back({"pipe", {}, false, false, UnixAttributes(S_IFIFO | 0644)});
                      });
                    }},
        RefusedCase{"directory_attribute_on_a_file_with_data",
                    [](const fs::path&) { return Changed([](ArchivePlan& s) { s.files[0].attributes = 0x10; }); }},
        RefusedCase{"anti_item",
                    [](const fs::path&) {
                      // Flags the added empty entry as an anti-item.
                      return Changed([](ArchivePlan& s) { s.files.push_back({"gone.txt", {}, false, true}); });
                    }},
        RefusedCase{"substream_sizes_beyond_the_folder",
                    [](const fs::path&) { return Changed([](ArchivePlan& s) { s.first_size_delta = 3001; }); }},
        RefusedCase{"header_checksum_mismatch",
                    [](const fs::path&) { return Changed([](ArchivePlan& s) { s.bad_header_crc = true; }); }},
        RefusedCase{"start_header_checksum_mismatch",
                    [](const fs::path&) { return Changed([](ArchivePlan& s) { s.bad_start_crc = true; }); }},
        RefusedCase{"packed_stream_reaching_into_the_header",
                    [](const fs::path&) { return Changed([](ArchivePlan& s) { s.pack_size_delta = 1; }); }},
        RefusedCase{"file_ending_one_byte_early", [](const fs::path&) { return Base().substr(0, Base().size() - 1); }},
        RefusedCase{"file_ending_inside_the_packed_data", [](const fs::path&) { return Base().substr(0, 40); }},
        RefusedCase{"file_ending_inside_the_signature_header", [](const fs::path&) { return Base().substr(0, 20); }},
        RefusedCase{"major_version_1",
                    [](const fs::path&) {
                      std::string bytes = Base();
                      // Overwrites byte 6, which the case label calls the major version, with 1.
                      bytes[6] = 1;
                      return bytes;
                    }},
        // Three folders get their substreams, then the folder list is read again with one:
        // the entries still point into the two folders that are gone.
        RefusedCase{"folders_read_again_after_their_substreams",
                    [](const fs::path&) {
                      // One packed stream holding 100 encoded bytes, shared by both hand-built
                      // cases.
                      const std::string packed = EncodeLzma2(Text(100, 1));
                      HeaderBytes h;
                      h.Byte(id::kHeader).Byte(id::kMainStreamsInfo);
                      // One packed stream at position 0 of packed.size() bytes.
                      h.Byte(id::kPackInfo).Number(0).Number(1).Byte(id::kSize).Number(packed.size()).Byte(id::kEnd);
                      Folders(h, {100, 100, 100});
                      // An empty substream section, so each of the three folders counts as one
                      // substream, one per name.
                      h.Byte(id::kSubStreamsInfo).Byte(id::kEnd);
                      Folders(h, {100});
                      h.Byte(id::kEnd);
                      Names(h, {"a", "b", "c"});
                      h.Byte(id::kEnd);
                      return Assemble(packed, h.str());
                    }},
        // The substreams are measured against a folder of 300 bytes, which then shrinks to
        // 100: two entries lie past its end.
        RefusedCase{"folder_shrunk_after_its_substreams",
                    [](const fs::path&) {
                      const std::string packed = EncodeLzma2(Text(100, 1));
                      HeaderBytes h;
                      h.Byte(id::kHeader).Byte(id::kMainStreamsInfo);
                      h.Byte(id::kPackInfo).Number(0).Number(1).Byte(id::kSize).Number(packed.size()).Byte(id::kEnd);
                      Folders(h, {300});
                      // Three substreams with two explicit sizes of 100; the third takes what is
                      // left of 300, also 100.
                      h.Byte(id::kSubStreamsInfo).Byte(id::kNumUnpackStream).Number(3);
                      h.Byte(id::kSize).Number(100).Number(100).Byte(id::kEnd);
                      Folders(h, {100});
                      h.Byte(id::kEnd);
                      Names(h, {"a", "b", "c"});
                      h.Byte(id::kEnd);
                      return Assemble(packed, h.str());
                    }}));

// ---------------------------------------------------------------------------------------
// Empty archives.

TEST(EmptyArchive, GivesAnEmptyLayout) {
  support::TempFolder folder("sevenzip-empty");
  const fs::path libarchive = folder / "libarchive.7z";
  // An archive from libarchive with no entries; nullopt means it was written.
  ASSERT_EQ(support::WriteRaw7z(libarchive, {}), std::nullopt);
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"signature header only", Assemble("", "")},
      {"header without streams or files", Assemble("", std::string{id::kHeader, id::kEnd})},
      {"packed header without streams or files", AssembleEncoded("", std::string{id::kHeader, id::kEnd})},
      {"written by libarchive", support::ReadFile(libarchive)},
  };
  // The same path serves every case; each iteration hands ReadBytes fresh bytes.
  for (const auto& c : cases) {
    const std::optional<Layout> layout = ReadBytes(folder / "empty.7z", c.bytes);
    ASSERT_TRUE(layout.has_value()) << c.label;
    EXPECT_TRUE(layout->entries.empty()) << c.label;
    EXPECT_TRUE(layout->folders.empty()) << c.label;
  }
}

// ---------------------------------------------------------------------------------------
// A small archive must not make the reader set aside memory far beyond its size.

uint64_t AddressSpaceInUse() {
  // The first field of statm is the total program size in pages; times the page size it gives
  // bytes.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Reads the archive in a child whose address space is capped 256 MiB above what it uses
// now, and says how that went.
std::string ReadWithCappedMemory(const OpenFile& file) {
  constexpr uint64_t kHeadroom = uint64_t{256} << 20;
  // Measured in the parent before fork, so the child starts at the same usage and gets 256 MiB
  // above it.
  const uint64_t limit = AddressSpaceInUse() + kHeadroom;
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    const rlimit cap{limit, limit};
    // Exit statuses 0 to 4 index the outcomes array below; 4 means the cap could not be set.
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(4);
    try {
      // _exit skips destructors and exit handlers inherited from the parent, so the child never
      // runs gtest's teardown.
      _exit(ReadLayout(file.fd(), file.size()) ? 1 : 0);
    } catch (const std::bad_alloc&) {
      _exit(2);
    } catch (...) {
      _exit(3);
    }
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return "waitpid failed";
  // A child ended by a signal has no exit status to look up.
  if (!WIFEXITED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  const char* const outcomes[] = {"nullopt", "a layout", "std::bad_alloc: it asked for more than 256 MiB",
                                  "another exception", "setrlimit failed"};
  // std::min keeps any other status inside the five entries.
  return outcomes[std::min(WEXITSTATUS(status), 4)];
}

// Counts in a header promise items; the reader must find the bytes missing before it
// makes room for millions of them.
struct ClaimCase {
  const char* label;
  std::function<std::string()> archive;
  friend void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.label; }
};

class LargeClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(LargeClaims, RefusedWithoutHugeAllocations) {
  support::TempFolder folder("sevenzip-claims");
  const std::string bytes = GetParam().archive();
  // The archive stays under 64 KiB, so an allocation near the 256 MiB cap is far out of proportion
  // to its size.
  ASSERT_LT(bytes.size(), 64u << 10);
  OpenFile file(folder / "claims.7z", bytes);
  EXPECT_EQ(ReadWithCappedMemory(file), "nullopt") << "for a " << bytes.size() << "-byte archive";
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LargeClaims,
    ::testing::Values(
        // 1000 folders of 65536 substreams each, with 8 KiB left for their sizes.
        ClaimCase{"substream_counts_in_a_plain_header",
                  [] {
                    HeaderBytes h;
                    h.Byte(id::kHeader).Byte(id::kMainStreamsInfo);
                    // 1000 folders of unpack size 1 each.
                    Folders(h, std::vector<uint64_t>(1000, 1));
                    h.Byte(id::kSubStreamsInfo).Byte(id::kNumUnpackStream);
                    // 1000 × 65536 = 65,536,000 substreams are claimed, far more than 8192 bytes
                    // of sizes can describe.
                    for (int i = 0; i < 1000; ++i) h.Number(65536);
                    h.Byte(id::kSize).Append(std::string(8192, '\0'));
                    return Assemble("", h.str());
                  }},
        // Eight million files in an 8 MiB header of zeros, which packs to a few KiB.
        ClaimCase{"file_count_in_a_packed_header", [] {
                    HeaderBytes h;
                    // 8u << 20 is 8,388,608 files, followed by as many zero bytes.
                    h.Byte(id::kHeader).Byte(id::kFilesInfo).Number(8u << 20).Append(std::string(8u << 20, '\0'));
                    return AssembleEncoded("", h.str());
                  }}));

// The header's coder may declare a dictionary far larger than the header; the header
// never refers back further than its own length, so that costs no more memory.
TEST(PackedHeader, LargeDeclaredDictionaryIsReadWithinModestMemory) {
  ArchivePlan plan = BasePlan();
  const Built7z plain = Write7z(plan);
  // The plain header is everything from header_offset to the end of the written bytes.
  const std::string header = plain.bytes.substr(plain.header_offset);
  constexpr uint8_t k3GiB = 39;
  support::TempFolder folder("sevenzip-dictionary");
  // The same packed data and header, with the header now encoded and declaring the dictionary
  // property k3GiB.
  OpenFile file(folder / "dictionary.7z", AssembleEncoded(plain.packed, header, k3GiB));
  const std::optional<Layout> layout = ReadLayout(file.fd(), file.size());
  ASSERT_TRUE(layout.has_value()) << "the archive is valid";
  EXPECT_EQ(layout->entries.size(), plan.files.size());
  // The same read inside the capped child must still return a layout.
  EXPECT_EQ(ReadWithCappedMemory(file), "a layout");
}

}  // namespace
