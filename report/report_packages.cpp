/*
 * Encodes and decodes the tagged packages of the report exchange: the request with its event list,
 * the socket request and response that carry it, the response envelope with a 4-byte length
 * prefix, and the response buffer holding a named result. Encoders write fixed tags in order, with
 * empty or constant values in tags the program does not fill. Each decoder chains reads with && so
 * the first failed read stops it, then asks Done for the reader's state and writes to *out only on
 * success, leaving it untouched otherwise.
 */
#include "report/report_packages.h"

#include "report/tagged_reader.h"
#include "report/tagged_writer.h"

namespace brevox {
namespace {

// Writes tags 0 to 10 in order; only 3 (event code), 5 (params) and 7 (time) carry event data, the
// rest are fixed values.
void WriteEventRecordFields(TaggedWriter& w, const EventRecord& event) {
  w.WriteString(0, "");
  w.WriteString(1, "");
  w.WriteString(2, "");
  w.WriteString(3, event.event_code);
  w.WriteInt(4, 0);
  w.WriteStringMap(5, event.params);
  w.WriteBytes(6, "");
  w.WriteInt(7, event.event_time);
  w.WriteBool(8, true);
  w.WriteInt(9, 1);
  w.WriteString(10, "");
}

bool ReadEventRecordFields(TaggedReader& r, EventRecord* event) {
  return r.ReadString(3, &event->event_code, true) && r.ReadStringMap(5, &event->params, true) &&
         r.ReadInt64(7, &event->event_time, true);
}

// The && chain's own value is discarded by the decoders; success is judged by the reader's ok(),
// and its error text is copied only when the caller passed somewhere to put it.
bool Done(const TaggedReader& r, std::string* error) {
  if (r.ok()) return true;
  if (error) *error = r.error();
  return false;
}

bool ReadResponseFields(TaggedReader& r, ResponsePackage* out) {
  return r.ReadInt32(0, &out->result, true) && r.ReadString(1, &out->message, true) &&
         r.ReadInt64(2, &out->time, false) && r.ReadString(3, &out->detail, true);
}

}  // namespace

std::string EncodeRequestPackage(const RequestPackage& package) {
  TaggedWriter w;
  w.WriteInt(0, package.version);
  w.WriteString(1, package.app_key);
  w.WriteString(2, "");
  w.WriteString(3, package.sdk_version);
  // The count precedes the events, each written as a struct with tag 0.
  w.BeginList(4, static_cast<std::int32_t>(package.events.size()));
  for (const EventRecord& event : package.events) {
    w.BeginStruct(0);
    WriteEventRecordFields(w, event);
    w.EndStruct();
  }
  w.WriteString(5, "");
  w.WriteStringMap(6, Record{});
  w.WriteString(7, "");
  w.WriteString(8, "");
  w.WriteString(9, "");
  w.WriteString(10, package.platform);
  return w.Take();
}

bool DecodeRequestPackage(std::string_view bytes, RequestPackage* out, std::string* error) {
  TaggedReader r(bytes);
  // Cleared so the decoded values come only from the bytes and never from any initial values of
  // the struct.
  RequestPackage package;
  package.sdk_version.clear();
  package.platform.clear();
  r.ReadInt32(0, &package.version, true) && r.ReadString(1, &package.app_key, true) &&
      r.ReadString(3, &package.sdk_version, true) &&
      r.ReadStructList(4, true, [&](TaggedReader& fields) {
        EventRecord event;
        if (!ReadEventRecordFields(fields, &event)) return false;
        package.events.push_back(std::move(event));
        return true;
      }) &&
      r.ReadString(10, &package.platform, true);
  if (!Done(r, error)) return false;
  *out = std::move(package);
  return true;
}

std::vector<std::pair<std::string, std::string>> RequestHeader(std::string_view encrypted_session_key) {
  // Only bvx_key varies; it carries the encrypted session key as given.
  return {{"sdk_platform", "2"}, {"encr_type", "rsapost"},
          {"version", "v2"},     {"cmd", "request_v2"},
          {"bvx_key", std::string(encrypted_session_key)},
          {"wup_version", "3.0"}, {"TYPE_COMPRESS", "2"}};
}

std::string EncodeSocketRequestPackage(const SocketRequestPackage& package) {
  TaggedWriter w;
  w.WriteStringMap(0, package.header);
  w.WriteBytes(1, package.body);
  return w.Take();
}

bool DecodeSocketRequestPackage(std::string_view bytes, SocketRequestPackage* out, std::string* error) {
  TaggedReader r(bytes);
  // The header is read into a Record and then copied into the package's own header container.
  Record header;
  SocketRequestPackage package;
  r.ReadStringMap(0, &header, true) && r.ReadBytes(1, &package.body, true);
  if (!Done(r, error)) return false;
  package.header.assign(header.begin(), header.end());
  *out = std::move(package);
  return true;
}

std::string EncodeSocketResponsePackage(const SocketResponsePackage& package) {
  TaggedWriter w;
  w.WriteInt(0, package.code);
  w.WriteStringMap(1, package.header);
  w.WriteBytes(2, package.body);
  w.WriteString(3, package.message);
  return w.Take();
}

bool DecodeSocketResponsePackage(std::string_view bytes, SocketResponsePackage* out, std::string* error) {
  TaggedReader r(bytes);
  SocketResponsePackage package;
  r.ReadInt32(0, &package.code, true) && r.ReadStringMap(1, &package.header, true) &&
      r.ReadBytes(2, &package.body, false) && r.ReadString(3, &package.message, false);
  if (!Done(r, error)) return false;
  *out = std::move(package);
  return true;
}

std::string EncodeResponseEnvelope(const ResponseEnvelope& envelope) {
  TaggedWriter w;
  w.WriteInt(1, envelope.version);
  w.WriteInt(2, envelope.packet_type);
  w.WriteInt(3, envelope.message_type);
  w.WriteInt(4, envelope.request_id);
  w.WriteString(5, envelope.service_name);
  w.WriteString(6, envelope.function_name);
  w.WriteBytes(7, envelope.buffer);
  w.WriteInt(8, envelope.timeout);
  w.WriteStringMap(9, envelope.context);
  w.WriteStringMap(10, envelope.status);
  const std::string fields = w.Take();
  // The prefix counts itself.
  const auto total = static_cast<std::uint32_t>(fields.size() + 4);
  std::string out;
  // Big-endian, high byte first: 20 bytes of fields give total 24, written 00 00 00 18.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((total >> shift) & 0xFF);
  return out + fields;
}

bool DecodeResponseEnvelope(std::string_view bytes, ResponseEnvelope* out, std::string* error) {
  if (bytes.size() < 4) {
    if (error) *error = "envelope shorter than its prefix";
    return false;
  }
  // The prefix is skipped, not compared with the real size.
  TaggedReader r(bytes.substr(4));
  ResponseEnvelope envelope;
  r.ReadInt16(1, &envelope.version, true) && r.ReadInt8(2, &envelope.packet_type, false) &&
      r.ReadInt32(3, &envelope.message_type, false) && r.ReadInt32(4, &envelope.request_id, true) &&
      r.ReadString(5, &envelope.service_name, true) && r.ReadString(6, &envelope.function_name, true) &&
      r.ReadBytes(7, &envelope.buffer, false) && r.ReadInt32(8, &envelope.timeout, false) &&
      r.ReadStringMap(9, &envelope.context, false) && r.ReadStringMap(10, &envelope.status, false);
  if (!Done(r, error)) return false;
  *out = std::move(envelope);
  return true;
}

std::string EncodeResponseBuffer(const std::string& name, const ResponsePackage& package) {
  TaggedWriter value;
  value.BeginStruct(0);
  value.WriteInt(0, package.result);
  value.WriteString(1, package.message);
  value.WriteInt(2, package.time);
  value.WriteString(3, package.detail);
  value.EndStruct();
  TaggedWriter w;
  // The struct goes in as the bytes value under `name`, inside a one-entry map at tag 0.
  w.WriteBytesMap(0, {{name, value.Take()}});
  return w.Take();
}

bool DecodeResponseBuffer(std::string_view buffer, ResponsePackage* out, std::string* error) {
  TaggedReader r(buffer);
  std::map<std::string, std::string> entries;
  if (!r.ReadBytesMap(0, &entries, true)) return Done(r, error);
  if (entries.empty()) {
    if (error) *error = "empty response buffer";
    return false;
  }
  // Only the first entry in key order is read and its name is ignored; with entries "a" and "b",
  // "a" is used.
  const std::string& value = entries.begin()->second;
  ResponsePackage package;
  TaggedReader fields(value);
  // A struct head with tag 0 opens the package; anything else starts its bare fields.
  const bool as_struct = !value.empty() && static_cast<std::uint8_t>(value[0]) == 0x0A;
  if (as_struct) {
    fields.ReadStruct(0, true, [&](TaggedReader& inner) { return ReadResponseFields(inner, &package); });
  } else {
    ReadResponseFields(fields, &package);
  }
  // Errors from either shape reach the caller through this reader.
  if (!Done(fields, error)) return false;
  *out = std::move(package);
  return true;
}

}  // namespace brevox
