// The engine's view of the pad, and the adapter over the pad link's Manager.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "device/manager.h"

namespace vantorel::display {

// What the engine needs of the pad. The pad link's Manager answers it through ManagerDevice;
// tests use FakeDevice.
class Device {
 public:
  virtual ~Device() = default;
  virtual bool Connected() = 0;
  virtual device::Info Info() = 0;
  virtual base::Status SendCus(std::string_view payload) = 0;
  virtual base::Status SendCusBatch(const std::vector<std::string>& payloads) = 0;
  virtual base::Status SendPcs(std::string_view payload) = 0;
  // false when an identical file was already there.
  virtual base::Result<bool> WriteFile(std::string_view path, std::string_view data) = 0;
};

// Asked of a Device by a type test: the pad is still taking in the last frame.
class busyDevice {
 public:
  virtual ~busyDevice() = default;
  virtual bool Busy() = 0;
};

// Asked of a Device by a type test: the drive's listing, clean-up and space.
class driveSpace {
 public:
  virtual ~driveSpace() = default;
  virtual base::Status DeleteFile(std::string_view path) = 0;
  virtual base::Result<std::map<std::string, uint64_t>> DriveFiles(std::string_view folder) = 0;
  struct Space {
    uint64_t free = 0;
    uint64_t total = 0;
  };
  virtual base::Result<Space> DriveSpace() = 0;
};

// Asked of a Device by a type test: the link's sessions, so the step tells a port the program
// closed on request from the pad going away, and sees a new session it never saw the pad leave.
class linkDevice {
 public:
  virtual ~linkDevice() = default;
  virtual device::LinkState Link() = 0;
};

// The optional interfaces of a device, or null.
busyDevice* asBusy(Device* d);
driveSpace* asDriveSpace(Device* d);
linkDevice* asLink(Device* d);

// The pad link as the engine's Device.
class ManagerDevice : public Device, public busyDevice, public driveSpace, public linkDevice {
 public:
  explicit ManagerDevice(device::Manager& m) : m_(m) {}

  bool Connected() override;
  device::Info Info() override;
  base::Status SendCus(std::string_view payload) override;
  base::Status SendCusBatch(const std::vector<std::string>& payloads) override;
  base::Status SendPcs(std::string_view payload) override;
  base::Result<bool> WriteFile(std::string_view path, std::string_view data) override;

  bool Busy() override;
  device::LinkState Link() override;

  base::Status DeleteFile(std::string_view path) override;
  base::Result<std::map<std::string, uint64_t>> DriveFiles(std::string_view folder) override;
  base::Result<Space> DriveSpace() override;

 private:
  device::Manager& m_;
};

}  // namespace vantorel::display
