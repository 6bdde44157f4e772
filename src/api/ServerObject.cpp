// Construction and disposal of the server object, and the public operations,
// each handed to the layer that serves it.
#include <utility>

#include "link/BusLocks.h"
#include "operations/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

// Delegates to the constructor below with the library's default USB layer, so both ways of
// building the object share one setup path.
Ravlon::Ravlon() : Ravlon(defaultUsbIo()) {}

// The caller's share of the USB layer is moved on into the Server, which this object owns alone
// through a unique_ptr. A caller that still needs the layer keeps its own shared_ptr copy.
Ravlon::Ravlon(std::shared_ptr<UsbIo> usb)
    : server_(std::make_unique<internal::Server>(std::move(usb), oldDongle)) {}

// Defaulted here and not in the class, because the unique_ptr's deleter needs internal::Server as
// a complete type, which operations/Server.h gives this file.
Ravlon::~Ravlon() = default;

// Disposes of what the Server manages but leaves server_ itself in place, so the pointer the other
// methods go through stays non-null until destruction.
void Ravlon::Dispose() { server_->dispose(); }

Status Ravlon::OpenPort() {
    // A named local, so it lives until the function ends: the link's result is formed before the
    // hold is released. An unnamed temporary would end at its own semicolon and cover nothing.
    internal::OperationHold hold;
    return server_->link.open(true);
}
void Ravlon::selectAdapter(AdapterSelector selector) {
    internal::OperationHold hold;
    // The selector came by value and is moved into the link; it must not be read after this line.
    server_->link.select(std::move(selector));
}
AdapterSelector Ravlon::selectedAdapter() const {
    internal::OperationHold hold;
    // Returned by value, and the return value is built before the hold ends, so the caller does
    // not look into the link's state afterwards.
    return server_->link.selection();
}
// The optional may be empty, so callers test it before reading the adapter's details.
std::optional<AdapterInfo> Ravlon::openedAdapter() const {
    internal::OperationHold hold;
    return server_->link.adapter();
}
// The timeout belongs to the link and is set under the same hold as the open and the selection.
void Ravlon::setLockTimeout(std::chrono::milliseconds timeout) {
    internal::OperationHold hold;
    server_->link.setLockTimeout(timeout);
}
std::chrono::milliseconds Ravlon::lockTimeout() const {
    internal::OperationHold hold;
    return server_->link.lockTimeout();
}
// SmbusCore reads this right after a transfer that was diagnosed as AdapterBusy, to name the
// holder in the Python error message.
std::optional<AdapterLockHolder> Ravlon::lastLockHolder() const {
    internal::OperationHold hold;
    return server_->link.lastHolder();
}
// The result is fixed at Successful, whatever the link had open, so it tells nothing about the
// adapter's state. The forwards from here on take no OperationHold of their own.
Status Ravlon::Reset() {
    server_->link.forget();
    return Successful;
}
bool Ravlon::getHID() const { return server_->link.hid(); }
Status Ravlon::get_Status() { return server_->operations.get_Status(); }
Status Ravlon::getLastStatus() const { return server_->operations.getLastStatus(); }
// The version comes back through the reference; the return value is only the status, to be checked
// first.
Status Ravlon::get_Version(std::uint32_t& version) {
    return server_->operations.get_Version(version);
}
Status Ravlon::get_Parallel(std::uint32_t& val) { return server_->operations.get_Parallel(val); }
Status Ravlon::put_Parallel(std::uint32_t v) { return server_->operations.put_Parallel(v); }
Status Ravlon::get_DongleVer(std::uint32_t& val) { return server_->operations.get_DongleVer(val); }
void Ravlon::CheckStartingPages() { server_->operations.CheckStartingPages(); }
// The mode lives in the transactions layer, not in this object. SmbusCore passes 1 or 0 here, both
// when it attaches a server and when its pec property changes.
void Ravlon::setPecOption(std::int32_t pecOption) { server_->transactions.setPecOption(pecOption); }
std::int32_t Ravlon::getPecOption() const { return server_->transactions.getPecOption(); }
std::uint8_t Ravlon::getRxPec() const { return server_->transactions.getRxPec(); }
// The slave address is the 7-bit one shifted left by one, as SmbusCore passes it: device 0x40
// arrives as 0x80. SmbusCore uses `val` only when the status is Successful.
Status Ravlon::get_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                        std::uint32_t& val) {
    return server_->operations.get_Data(protocol, uAddress, uSlaveAddr, val);
}
// For a Send Byte, SmbusCore puts the byte in uAddress and leaves newVal at 0: write_byte(0x40, 3)
// arrives as uAddress 3, uSlaveAddr 0x80, newVal 0. It passes false for bGroup and 0 for iDelay.
Status Ravlon::put_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                        std::uint32_t newVal, bool bGroup, std::int32_t iDelay) {
    return server_->operations.put_Data(protocol, uAddress, uSlaveAddr, newVal, bGroup, iDelay);
}
Status Ravlon::put_ControlByte(std::uint32_t uSlaveAddr) {
    return server_->operations.put_ControlByte(uSlaveAddr);
}
// The `pec` argument has no effect: the PEC variant follows the PEC mode, as
// for every other operation.
Status Ravlon::get_Block(bool /*pec*/, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                         std::int32_t& iBytes, std::span<std::uint8_t> data) {
    // iBytes goes down as a non-const reference, so the operations layer can change the caller's
    // count.
    return server_->operations.get_Block(uAddress, uSlaveAddr, iBytes, data);
}
Status Ravlon::get_LongBlock(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t& iBytes,
                             std::span<std::uint8_t> data) {
    return server_->operations.get_LongBlock(uAddress, uSlaveAddr, iBytes, data);
}
// The span owns nothing: the caller's message array must stay alive for the whole call.
Status Ravlon::transferMessages(std::span<const I2cMessage> messages) {
    return server_->operations.transferMessages(messages);
}
// Here the count goes by value and the data is const, so neither can come back changed, unlike in
// get_Block.
Status Ravlon::put_Block(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t iBytes,
                         std::span<const std::uint8_t> data, bool Group) {
    return server_->operations.put_Block(uAddress, uSlaveAddr, iBytes, data, Group);
}
// The build calls go straight to the transactions layer, past the operations layer that get_Data
// uses. Their addresses are 16 bits wide, so a caller holding 32-bit values narrows them first, as
// blockProcessCall does.
Status Ravlon::buildReadHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                            std::uint32_t& uData, std::uint16_t wData) {
    return server_->transactions.buildReadHID(protocol, uAddress, uSlaveAddr, uData, wData);
}
// In the build family the caller chooses PEC by the method it calls; blockProcessCall picks
// between such a pair by its own pec_ flag.
Status Ravlon::buildReadHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                                   std::uint16_t uSlaveAddr, std::uint32_t& uData,
                                   std::uint16_t wData) {
    return server_->transactions.buildReadHIDwithPEC(protocol, uAddress, uSlaveAddr, uData, wData);
}
Status Ravlon::buildWriteHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                             std::uint32_t uData, bool bGroup) {
    return server_->transactions.buildWriteHID(protocol, uAddress, uSlaveAddr, uData, bGroup);
}
Status Ravlon::buildWriteHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                                    std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup) {
    return server_->transactions.buildWriteHIDwithPEC(protocol, uAddress, uSlaveAddr, uData,
                                                      bGroup);
}
Status Ravlon::buildReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                 std::int32_t& iBytes, std::span<std::uint8_t> data) {
    return server_->transactions.buildReadBlockHID(uAddress, uSlaveAddr, iBytes, data);
}
Status Ravlon::buildReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                        std::int32_t& iBytes, std::span<std::uint8_t> data) {
    return server_->transactions.buildReadBlockHIDwithPEC(uAddress, uSlaveAddr, iBytes, data);
}
// The count is a const reference: it is input only here, while the block reads above can write to
// theirs.
Status Ravlon::buildWriteBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                  const std::int32_t& iBytes, std::span<const std::uint8_t> data,
                                  bool bGroup) {
    return server_->transactions.buildWriteBlockHID(uAddress, uSlaveAddr, iBytes, data, bGroup);
}
Status Ravlon::buildWriteBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                         const std::int32_t& iBytes,
                                         std::span<const std::uint8_t> data, bool bGroup) {
    return server_->transactions.buildWriteBlockHIDwithPEC(uAddress, uSlaveAddr, iBytes, data,
                                                           bGroup);
}
// `data` and `iBytes` serve both directions: on entry the bytes to write and their count, on
// success the answer and its length. Writing 2 bytes and getting 5 back turns iBytes from 2 into
// 5, with the answer in data[0] to data[4].
Status Ravlon::buildWriteBlockReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                           std::int32_t& iBytes, std::span<std::uint8_t> data,
                                           bool bGroup) {
    return server_->transactions.buildWriteBlockReadBlockHID(uAddress, uSlaveAddr, iBytes, data,
                                                             bGroup);
}
// The received PEC lands just after the answer, where blockProcessCall picks it up: with 5 answer
// bytes it is data[5]. The buffer therefore needs room for one byte more than the answer.
Status Ravlon::buildWriteBlockReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                                  std::int32_t& iBytes,
                                                  std::span<std::uint8_t> data, bool bGroup) {
    return server_->transactions.buildWriteBlockReadBlockHIDwithPEC(uAddress, uSlaveAddr, iBytes,
                                                                    data, bGroup);
}
// The slave address comes first here and the command second, the reverse of the build calls above.
// Both are 16-bit integers, so swapped arguments compile without complaint.
Status Ravlon::WRITE_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command,
                                   const std::uint16_t& mask_byte) {
    return server_->transactions.WRITE_SMBALERT_MASK(uSlaveAddr, command, mask_byte);
}
Status Ravlon::READ_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command,
                                  std::uint16_t& mask_byte) {
    return server_->transactions.READ_SMBALERT_MASK(uSlaveAddr, command, mask_byte);
}
bool Ravlon::setBundle(bool enable) { return server_->bundle.setBundle(enable); }
// The bool is the bundle layer's own answer; the status is a separate output, for callers that
// need it too.
bool Ravlon::setBundle(bool enable, Status& lastStatus) {
    return server_->bundle.setBundle(enable, lastStatus);
}
// The index is a reference into the caller's state, so the bundle layer can move it on as it
// stores results in `data`.
bool Ravlon::setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    return server_->bundle.setBundle(enable, data, nextIndex);
}
bool Ravlon::setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex,
                       Status& lastStatus) {
    return server_->bundle.setBundle(enable, data, nextIndex, lastStatus);
}
bool Ravlon::getBundle() const { return server_->bundle.active(); }
// There is no single output value as in get_Data; the array and the index take its place.
Status Ravlon::get_DataBundle(BusProtocol protocol, std::uint16_t uAddress,
                              std::uint16_t uSlaveAddr, std::span<std::uint32_t> data,
                              std::int32_t& nextIndex) {
    return server_->operations.get_DataBundle(protocol, uAddress, uSlaveAddr, data, nextIndex);
}
// iBytes is passed by value, so a differing length cannot be reported back through it.
Status Ravlon::get_BlockBundle(std::uint16_t uAddress, std::uint32_t uSlaveAddr,
                               std::int32_t iBytes, std::span<std::uint32_t> data,
                               std::int32_t& nextIndex) {
    return server_->operations.get_BlockBundle(uAddress, uSlaveAddr, iBytes, data, nextIndex);
}
Status Ravlon::get_QueryBundle(std::uint8_t command, std::uint32_t uSlaveAddr,
                               std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    return server_->operations.get_QueryBundle(command, uSlaveAddr, data, nextIndex);
}
// The bundle form of buildReadHID, again handled by the transactions layer, where get_DataBundle
// goes through operations.
Status Ravlon::buildReadHID_Bundle(BusProtocol protocol, std::uint16_t uAddress,
                                   std::uint16_t uSlaveAddr, std::span<std::uint32_t> data,
                                   std::int32_t& nextIndex) {
    return server_->transactions.buildReadHID_Bundle(protocol, uAddress, uSlaveAddr, data,
                                                     nextIndex);
}
Status Ravlon::buildReadBlockHID_Bundle(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                        std::int32_t iBytes, std::span<std::uint32_t> data,
                                        std::int32_t& nextIndex) {
    return server_->transactions.buildReadBlockHID_Bundle(uAddress, uSlaveAddr, iBytes, data,
                                                          nextIndex);
}
// This form has nowhere to put read results; the next one takes an array and index for them.
Status Ravlon::flushOutputBuf() { return server_->bundle.flush(); }
Status Ravlon::flushOutputBuf_Bundle(std::span<std::uint32_t> data, std::int32_t& nextIndex) {
    return server_->bundle.flushInto(data, nextIndex);
}
void Ravlon::PushPlaceholder() { server_->bundle.pushPlaceholder(); }
// Returns no status, so a caller learns nothing here about what was still queued.
void Ravlon::clearQueues() { server_->bundle.clearQueues(); }
// Hands back both the converted number and the raw value. The protocol comes last here, not first
// as in get_Data.
Status Ravlon::get_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                           std::uint32_t& rawval, BusProtocol protocol) {
    return server_->operations.get_Literal(uAddress, uSlaveAddr, val, rawval, protocol);
}
Status Ravlon::put_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal,
                           bool bGroup, BusProtocol protocol) {
    return server_->operations.put_Literal(uAddress, uSlaveAddr, newVal, bGroup, protocol);
}
// The parameter list equals get_Literal's, so calling the wrong one of the two compiles; the
// choice must match the register's number format.
Status Ravlon::get_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                          std::uint32_t& rawval, BusProtocol protocol) {
    return server_->operations.get_Linear(uAddress, uSlaveAddr, val, rawval, protocol);
}
Status Ravlon::put_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal,
                          bool bGroup, BusProtocol protocol) {
    return server_->operations.put_Linear(uAddress, uSlaveAddr, newVal, bGroup, protocol);
}

}  // namespace Korvane::Ravlon
