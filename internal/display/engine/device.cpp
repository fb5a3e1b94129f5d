/*
 * Adapts a device::Manager to the engine's Device and its three optional interfaces by passing
 * every call straight to the referenced Manager, which must outlive the adapter. The as* helpers
 * find an optional interface with dynamic_cast, so they return null for a Device that does not
 * inherit it. Only DriveSpace reshapes a result: it copies free and total into driveSpace::Space
 * and passes a failure through unchanged.
 */
#include "display/engine/device.h"

namespace vantorel::display {

busyDevice* asBusy(Device* d) { return dynamic_cast<busyDevice*>(d); }
driveSpace* asDriveSpace(Device* d) { return dynamic_cast<driveSpace*>(d); }
linkDevice* asLink(Device* d) { return dynamic_cast<linkDevice*>(d); }

bool ManagerDevice::Connected() { return m_.Connected(); }
device::Info ManagerDevice::Info() { return m_.Info(); }
base::Status ManagerDevice::SendCus(std::string_view payload) { return m_.SendCus(payload); }
base::Status ManagerDevice::SendCusBatch(const std::vector<std::string>& payloads) {
  return m_.SendCusBatch(payloads);
}
base::Status ManagerDevice::SendPcs(std::string_view payload) { return m_.SendPcs(payload); }
base::Result<bool> ManagerDevice::WriteFile(std::string_view path, std::string_view data) {
  return m_.WriteFile(path, data);
}
bool ManagerDevice::Busy() { return m_.Busy(); }
device::LinkState ManagerDevice::Link() { return m_.Link(); }
base::Status ManagerDevice::DeleteFile(std::string_view path) { return m_.DeleteFile(path); }
base::Result<std::map<std::string, uint64_t>> ManagerDevice::DriveFiles(std::string_view folder) {
  return m_.DriveFiles(folder);
}
base::Result<driveSpace::Space> ManagerDevice::DriveSpace() {
  auto s = m_.DriveSpace();
  if (!s) return base::Fail(s.error());
  return Space{s->free, s->total};
}

}  // namespace vantorel::display
