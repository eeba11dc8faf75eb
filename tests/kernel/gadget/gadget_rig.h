// The gadgets of the kernel checks inside the virtual machine: dummy_hcd with one UDC (and one
// root hub of one port) per drive, a configfs gadget per drive with the USB ids and strings of
// its kind and one FunctionFS function, the gadget program serving it, and the binding that
// plugs it in. Runs as root in the guest only: it loads kernel modules and mounts file systems.
//
// Gadget i (from 0) is "kx<i>" in configfs, on UDC "dummy_udc.<i>", served from
// /dev/kx-ffs<i>, logging to <log folder>/gadget<i>.log. sd and sg names change from run to
// run: a gadget's disk is found through its USB device, found by its serial.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "gadget/gadget_drive.h"

namespace kx::kernel_test {

struct RigGadget {
  GadgetDrive drive;
  std::string quirk;  // usb-storage quirk flags for the gadget's ids ("t"), or empty
};

class GadgetRig {
 public:
  GadgetRig() = default;
  // Unplugs every gadget, ends its program and takes its gadget and FunctionFS instance down
  // again, so that a later program can build its own.
  ~GadgetRig();
  GadgetRig(const GadgetRig&) = delete;
  GadgetRig& operator=(const GadgetRig&) = delete;

  // Builds and binds every gadget and waits until each has its disk. False with a message.
  bool Start(const std::vector<RigGadget>& gadgets, const std::string& program,
             const std::string& logFolder, std::string& error);

  size_t Count() const { return gadgets_.size(); }
  const GadgetDrive& Drive(size_t i) const { return gadgets_[i].drive; }
  // The gadget's USB device ("3-1"), found by its serial; empty when it is not on the bus.
  std::string UsbDevice(size_t i) const;
  // The gadget's sg node ("/dev/sg2"); empty when it has no disk.
  std::string SgNode(size_t i) const;
  // Unplugs (writes no UDC) or plugs the gadget in again.
  bool Unbind(size_t i);
  bool Bind(size_t i);
  std::string Log(size_t i) const;
  // Waits until the gadget's log holds `text` after its first `from` bytes.
  bool WaitForLog(size_t i, std::string_view text, std::chrono::milliseconds limit,
                  size_t from = 0) const;
  // Has the gadget's drive plant what a passing pre-format leaves in its loader blocks, and waits
  // until it has. Any thread may ask, for different gadgets at once.
  bool PlantPreformat(size_t i) const;

 private:
  struct Gadget {
    GadgetDrive drive;
    std::string config;  // its configfs folder
    std::string udc;
    std::string log;
    std::string mountPoint;  // of its FunctionFS instance; empty while not mounted
    pid_t pid = -1;
  };
  std::vector<Gadget> gadgets_;
};

}  // namespace kx::kernel_test
