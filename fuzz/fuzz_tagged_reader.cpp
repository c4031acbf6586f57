// The tagged binary reader, through every package the report protocol reads. The reader
// must stop cleanly on any input with a short error text, and a package it accepts must
// read back equal once written again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "report/report_packages.h"
#include "report/tagged_reader.h"

namespace {

using namespace brevox;

template <typename Package, typename Decode, typename Encode>
void RoundTrip(std::string_view bytes, Decode decode, Encode encode) {
  Package first;
  std::string error;
  if (!decode(bytes, &first, &error)) {
    FUZZ_CHECK(!error.empty(), "a refused package says why");
    return;
  }
  const std::string written = encode(first);
  Package again;
  FUZZ_CHECK(decode(written, &again, &error), "a written package reads again");
  FUZZ_CHECK(again == first, "a written package reads back equal");
  FUZZ_CHECK(encode(again) == written, "writing is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  RoundTrip<RequestPackage>(bytes, DecodeRequestPackage, EncodeRequestPackage);
  RoundTrip<SocketRequestPackage>(bytes, DecodeSocketRequestPackage, EncodeSocketRequestPackage);
  RoundTrip<SocketResponsePackage>(bytes, DecodeSocketResponsePackage, EncodeSocketResponsePackage);
  RoundTrip<ResponseEnvelope>(bytes, DecodeResponseEnvelope, EncodeResponseEnvelope);
  RoundTrip<ResponsePackage>(
      bytes, DecodeResponseBuffer,
      [](const ResponsePackage& package) { return EncodeResponseBuffer("rsp", package); });

  // The reader on its own: one read of each kind in tag order; its error is one short text.
  TaggedReader reader(bytes);
  std::int8_t c = 0;
  std::int16_t s = 0;
  std::int32_t i = 0;
  std::int64_t l = 0;
  std::string text;
  std::map<std::string, std::string> map;
  const bool ok = reader.ReadInt8(0, &c, false) && reader.ReadInt16(1, &s, false) &&
                  reader.ReadInt32(2, &i, false) && reader.ReadInt64(3, &l, false) &&
                  reader.ReadString(4, &text, false) && reader.ReadBytes(5, &text, false) &&
                  reader.ReadStringMap(6, &map, false) && reader.ReadBytesMap(7, &map, false) &&
                  reader.ReadStruct(8, false, [](TaggedReader& r) {
                    std::string inner;
                    return r.ReadString(0, &inner, false);
                  }) &&
                  reader.ReadStructList(9, false, [](TaggedReader&) { return true; }) &&
                  reader.ReadInt32(200, &i, true);
  FUZZ_CHECK(ok == reader.ok(), "a failed read leaves an error, a good one none");
  FUZZ_CHECK(reader.error().size() <= 31, "the error text is at most 31 characters");
  FUZZ_CHECK(reader.position() <= bytes.size(), "the reader stays inside its buffer");
  return 0;
}
