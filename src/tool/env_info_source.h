#pragma once
// Where the client information gets the values that the analytics client and the
// environment probes own: device identity, virtualisation, graphics and processor. Those
// modules plug their own source in; until they do, the stand-in below answers with the
// fixed defaults the probes give when they cannot tell.

#include <cstdint>
#include <memory>
#include <string>

namespace tool {

class EnvInfoSource {
 public:
  virtual ~EnvInfoSource() = default;
  virtual std::string DeviceId() = 0;        // the analytics device identifier
  virtual std::string DovraId() = 0;         // empty without the identity library
  virtual std::int64_t VtState() = 0;        // -1 when it cannot be determined
  virtual std::int64_t HyperVState() = 0;
  virtual std::string GraphicsModel() = 0;
  virtual std::string GraphicsVendor() = 0;  // vendor class
  virtual std::string CpuVendor() = 0;
  virtual std::string CpuModel() = 0;
};

// Stand-in until the telemetry and probe modules land: every value is the probe's
// "cannot tell" answer.
class DefaultEnvInfoSource : public EnvInfoSource {
 public:
  std::string DeviceId() override { return {}; }
  std::string DovraId() override { return {}; }
  std::int64_t VtState() override { return -1; }
  std::int64_t HyperVState() override { return 0; }
  std::string GraphicsModel() override { return {}; }
  std::string GraphicsVendor() override { return "UNKNOWN"; }
  std::string CpuVendor() override { return "Unknown"; }
  std::string CpuModel() override { return {}; }
};

// The process-wide source (the stand-in until one is set). Set it before the first
// request: the device id and processor values are read once per process.
std::shared_ptr<EnvInfoSource> CurrentEnvInfoSource();
void SetEnvInfoSource(std::shared_ptr<EnvInfoSource> source);

}  // namespace tool
