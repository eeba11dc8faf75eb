// The maker's own USB device: the controller speaks USB mass storage itself and takes vendor
// packets directly as 12-byte FF 04 <sub-opcode> command blocks (only bytes 0..11 arrive).
//
// What the device does where nothing outside fixes it:
// - Vendor mode is always on: there is no SATA side to switch.
// - A vendor block whose byte 1 is not 0x04, whose sub-opcode the controller does not know, whose
//   data goes the wrong way, or that the controller refuses gives CHECK CONDITION, ILLEGAL
//   REQUEST, invalid field; the data of a refused data-in command is left cleared.
// - A 12-byte all-zero block with data in answers the SMART data block (the same 512 bytes as
//   SMART READ DATA); without data it is TEST UNIT READY.
// - INQUIRY is a loader check of the controller: in loader mode bytes 8..31 carry the loader's
//   text. A firmware booted from a downloaded image names the drive as the image's header page
//   does (the USB image's layout): the vendor identification is its 8 bytes at 118, the product
//   identification its 16 bytes at 126; the factory firmware answers the configured identity.
// - Any ATA pass-through block is an invalid command: there is no ATA device to reach. The one
//   exception is the loader-exit read (a vendor-marked read, LBA mid/high 0x34/0x12, LBA low 0xFF,
//   one sector or more in), which the station sends on every kind of port: the controller answers
//   it (controller.h), or it is an invalid field while the loader runs.
#pragma once

#include "platform/device_io.h"
#include "sim/controller.h"
#include "sim/drive_data.h"
#include "sim/mass_storage.h"

namespace kx::sim {

platform::PassThroughResult UsbDeviceScsi(ScsiCall& call, const InquiryIdentity& identity,
                                          Controller& controller, const SmartState& smart,
                                          UserArea& userArea);

}  // namespace kx::sim
