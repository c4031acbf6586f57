#pragma once
// The packages of the report protocol in the tagged encoding: what a report request
// carries (one event per request) and what the report service answers. Both directions
// are here because the testbed's report service reads what the client writes and writes
// what the client reads.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevox {

using Record = std::map<std::string, std::string>;

// event.EventRecord: one event, written as a struct.
struct EventRecord {
  std::string event_code;       // tag 3
  Record params;                // tag 5, values escaped by the request build
  std::int64_t event_time = 0;  // tag 7, milliseconds since 1970

  bool operator==(const EventRecord&) const = default;
};

// common.RequestPackage, written as fields at top level. The constants are read back by
// the service; the client always writes them as they stand here.
struct RequestPackage {
  std::int32_t version = 2;                 // tag 0
  std::string app_key;                      // tag 1
  std::string sdk_version = "1.1.2.3";      // tag 3
  std::vector<EventRecord> events;          // tag 4, exactly one when sent
  std::string platform = "win";             // tag 10

  bool operator==(const RequestPackage&) const = default;
};

std::string EncodeRequestPackage(const RequestPackage& package);
bool DecodeRequestPackage(std::string_view bytes, RequestPackage* out, std::string* error);

// common.SocketRequestPackage: the header map and the compressed, encrypted body.
struct SocketRequestPackage {
  std::vector<std::pair<std::string, std::string>> header;  // tag 0, in this order
  std::string body;                                         // tag 1

  bool operator==(const SocketRequestPackage&) const = default;
};

// The header entries of a request, in the order they are sent.
std::vector<std::pair<std::string, std::string>> RequestHeader(std::string_view encrypted_session_key);

std::string EncodeSocketRequestPackage(const SocketRequestPackage& package);
bool DecodeSocketRequestPackage(std::string_view bytes, SocketRequestPackage* out, std::string* error);

// common.SocketResponsePackage, the reply.
struct SocketResponsePackage {
  std::int32_t code = 0;    // tag 0, required
  Record header;            // tag 1, required
  std::string body;         // tag 2: compressed, encrypted envelope
  std::string message;      // tag 3, optional

  bool operator==(const SocketResponsePackage&) const = default;
};

std::string EncodeSocketResponsePackage(const SocketResponsePackage& package);
bool DecodeSocketResponsePackage(std::string_view bytes, SocketResponsePackage* out, std::string* error);

// The envelope inside a reply body: a 4-byte length prefix, then these fields.
struct ResponseEnvelope {
  std::int16_t version = 3;        // tag 1, required
  std::int8_t packet_type = 0;     // tag 2
  std::int32_t message_type = 0;   // tag 3
  std::int32_t request_id = 0;     // tag 4, required
  std::string service_name;        // tag 5, required
  std::string function_name;       // tag 6, required
  std::string buffer;              // tag 7: a map from string to byte list (tag 0)
  std::int32_t timeout = 0;        // tag 8
  Record context;                  // tag 9
  Record status;                   // tag 10

  bool operator==(const ResponseEnvelope&) const = default;
};

std::string EncodeResponseEnvelope(const ResponseEnvelope& envelope);
bool DecodeResponseEnvelope(std::string_view bytes, ResponseEnvelope* out, std::string* error);

// common.ResponsePackage, the value of the first entry of the envelope's buffer map.
struct ResponsePackage {
  std::int32_t result = 0;  // tag 0, required; -1 means rejected
  std::string message;      // tag 1, required
  std::int64_t time = 0;    // tag 2, optional
  std::string detail;       // tag 3, required

  bool operator==(const ResponsePackage&) const = default;
};

// The buffer of an envelope holding `package` under `name`, as the service writes it
// (the package as a struct with tag 0).
std::string EncodeResponseBuffer(const std::string& name, const ResponsePackage& package);
// Reads the first entry of the buffer map as a ResponsePackage, written either as a
// struct with tag 0 or as bare fields.
bool DecodeResponseBuffer(std::string_view buffer, ResponsePackage* out, std::string* error);

}  // namespace brevox
