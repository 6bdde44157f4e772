// Construction and disposal of the server object, and the public operations,
// each handed to the object's Server.
#include <utility>

#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

namespace internal {

// Touches no adapter: the handles hold 0 ("never opened") until OpenPort.
Server::Server(Ravlon& owner, std::shared_ptr<UsbIo> usb) : m_usb(std::move(usb)), owner_(owner) {}

// Closes the connection but leaves the waiting batch alone, unlike Dispose. A destructor is
// noexcept by default, so an exception that got past the catch would end the program through
// std::terminate.
Server::~Server() {
    try {
        CloseConnection();
    } catch (...) {
        // A destructor must not throw; the handles are gone with the object.
    }
}

// m_bUsbHID also picks the transport: readPlain and writePlain take the HID register functions
// when it is true and buildRead or buildWrite otherwise. This reads the flag directly, without a
// guard, so asking never opens the adapter.
bool Server::getHID() const { return m_bUsbHID; }

// A batch still waiting is dropped with the connection: the next open starts
// out of bundle mode with empty queues.
void Server::Dispose() {
    // There is no catch here, unlike in the destructor: an exception from CloseConnection reaches
    // the caller, and dropBatch is then not run.
    CloseConnection();
    dropBatch();
}

}  // namespace internal

// Delegates, so that both ways of constructing the object share one path and differ only in where
// the UsbIo comes from.
Ravlon::Ravlon() : Ravlon(defaultUsbIo()) {}

// Server receives a reference to an object still under construction. Its constructor only stores
// that reference, and must not call through it. The pointer to the UsbIo is moved along, while the
// caller may keep a share of its own.
Ravlon::Ravlon(std::shared_ptr<UsbIo> usb)
    : server_(std::make_unique<internal::Server>(*this, std::move(usb))) {}

// Defaulted here, where link/Server.h is included, because unique_ptr needs the complete Server
// type to delete it. Destroying server_ closes the connection.
Ravlon::~Ravlon() = default;

// server_ itself stays in place, so the forwarding calls below still have a Server to reach
// afterwards.
void Ravlon::Dispose() { server_->Dispose(); }

// The first open has to be asked for: a guarded operation opens on demand only when its handle
// holds -1, and a new object's handles hold 0.
Status Ravlon::OpenPort() { return server_->OpenPort(); }
Status Ravlon::Reset() { return server_->Reset(); }
bool Ravlon::getHID() const { return server_->getHID(); }
Status Ravlon::get_Status() { return server_->get_Status(); }
// Guarded operations report only Successful or Failed, so the detail has to be fetched here: a
// BadPEC comes back as Failed, and a Bundle as Successful. The next guarded operation overwrites
// it, so read it straight after the call in question.
Status Ravlon::getLastStatus() const { return server_->getLastStatus(); }
Status Ravlon::get_Version(std::uint32_t& version) { return server_->get_Version(version); }
Status Ravlon::get_Parallel(std::uint32_t& val) { return server_->get_Parallel(val); }
Status Ravlon::put_Parallel(std::uint32_t v) { return server_->put_Parallel(v); }
Status Ravlon::get_DongleVer(std::uint32_t& val) { return server_->get_DongleVer(val); }
void Ravlon::CheckStartingPages() { server_->CheckStartingPages(); }
// The four scaled operations, get_Literal to put_Linear, ignore this option because they always
// use the plain builders.
void Ravlon::setPecOption(std::int32_t pecOption) { server_->setPecOption(pecOption); }
std::int32_t Ravlon::getPecOption() const { return server_->getPecOption(); }
std::uint8_t Ravlon::getRxPec() const { return server_->getRxPec(); }
// No lock is taken at this level. The operation lock covers one guarded call, so in a get_Data
// followed by a put_Data another thread's operation may come between the two unless the caller
// holds an ExclusiveBus.
Status Ravlon::get_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::uint32_t& val) { return server_->get_Data(protocol, uAddress, uSlaveAddr, val); }
Status Ravlon::put_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::uint32_t newVal, bool bGroup, std::int32_t iDelay) { return server_->put_Data(protocol, uAddress, uSlaveAddr, newVal, bGroup, iDelay); }
Status Ravlon::put_ControlByte(std::uint32_t uSlaveAddr) { return server_->put_ControlByte(uSlaveAddr); }
Status Ravlon::get_Block(bool pec, std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t& iBytes, std::span<std::uint8_t> data) { return server_->get_Block(pec, uAddress, uSlaveAddr, iBytes, data); }
Status Ravlon::get_LongBlock(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t& iBytes, std::span<std::uint8_t> data) { return server_->get_LongBlock(uAddress, uSlaveAddr, iBytes, data); }
Status Ravlon::transferMessages(std::span<const I2cMessage> messages) { return server_->transferMessages(messages); }
Status Ravlon::put_Block(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t iBytes, std::span<const std::uint8_t> data, bool Group) { return server_->put_Block(uAddress, uSlaveAddr, iBytes, data, Group); }
Status Ravlon::buildReadHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::uint32_t& uData, std::uint16_t wData) { return server_->buildReadHID(protocol, uAddress, uSlaveAddr, uData, wData); }
Status Ravlon::buildReadHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::uint32_t& uData, std::uint16_t wData) { return server_->buildReadHIDwithPEC(protocol, uAddress, uSlaveAddr, uData, wData); }
Status Ravlon::buildWriteHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup) { return server_->buildWriteHID(protocol, uAddress, uSlaveAddr, uData, bGroup); }
Status Ravlon::buildWriteHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup) { return server_->buildWriteHIDwithPEC(protocol, uAddress, uSlaveAddr, uData, bGroup); }
Status Ravlon::buildReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes, std::span<std::uint8_t> data) { return server_->buildReadBlockHID(uAddress, uSlaveAddr, iBytes, data); }
Status Ravlon::buildReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes, std::span<std::uint8_t> data) { return server_->buildReadBlockHIDwithPEC(uAddress, uSlaveAddr, iBytes, data); }
Status Ravlon::buildWriteBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, const std::int32_t& iBytes, std::span<const std::uint8_t> data, bool bGroup) { return server_->buildWriteBlockHID(uAddress, uSlaveAddr, iBytes, data, bGroup); }
Status Ravlon::buildWriteBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr, const std::int32_t& iBytes, std::span<const std::uint8_t> data, bool bGroup) { return server_->buildWriteBlockHIDwithPEC(uAddress, uSlaveAddr, iBytes, data, bGroup); }
Status Ravlon::buildWriteBlockReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes, std::span<std::uint8_t> data, bool bGroup) { return server_->buildWriteBlockReadBlockHID(uAddress, uSlaveAddr, iBytes, data, bGroup); }
Status Ravlon::buildWriteBlockReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes, std::span<std::uint8_t> data, bool bGroup) { return server_->buildWriteBlockReadBlockHIDwithPEC(uAddress, uSlaveAddr, iBytes, data, bGroup); }
Status Ravlon::WRITE_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command, const std::uint16_t& mask_byte) { return server_->WRITE_SMBALERT_MASK(uSlaveAddr, command, mask_byte); }
Status Ravlon::READ_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command, std::uint16_t& mask_byte) { return server_->READ_SMBALERT_MASK(uSlaveAddr, command, mask_byte); }
bool Ravlon::setBundle(bool enable) { return server_->setBundle(enable); }
bool Ravlon::setBundle(bool enable, Status& lastStatus) { return server_->setBundle(enable, lastStatus); }
bool Ravlon::setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex) { return server_->setBundle(enable, data, nextIndex); }
bool Ravlon::setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex, Status& lastStatus) { return server_->setBundle(enable, data, nextIndex, lastStatus); }
bool Ravlon::getBundle() const { return server_->getBundle(); }
// The span carries a pointer and a length, not the elements, and nextIndex refers to the caller's
// own variable, so both must stay alive for as long as the Server uses them.
Status Ravlon::get_DataBundle(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::span<std::uint32_t> data, std::int32_t& nextIndex) { return server_->get_DataBundle(protocol, uAddress, uSlaveAddr, data, nextIndex); }
Status Ravlon::get_BlockBundle(std::uint16_t uAddress, std::uint32_t uSlaveAddr, std::int32_t iBytes, std::span<std::uint32_t> data, std::int32_t& nextIndex) { return server_->get_BlockBundle(uAddress, uSlaveAddr, iBytes, data, nextIndex); }
Status Ravlon::buildReadHID_Bundle(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::span<std::uint32_t> data, std::int32_t& nextIndex) { return server_->buildReadHID_Bundle(protocol, uAddress, uSlaveAddr, data, nextIndex); }
Status Ravlon::buildReadBlockHID_Bundle(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t iBytes, std::span<std::uint32_t> data, std::int32_t& nextIndex) { return server_->buildReadBlockHID_Bundle(uAddress, uSlaveAddr, iBytes, data, nextIndex); }
Status Ravlon::flushOutputBuf() { return server_->flushOutputBuf(); }
Status Ravlon::flushOutputBuf_Bundle(std::span<std::uint32_t> data, std::int32_t& nextIndex) { return server_->flushOutputBuf_Bundle(data, nextIndex); }
void Ravlon::PushPlaceholder() { server_->PushPlaceholder(); }
void Ravlon::clearQueues() { server_->clearQueues(); }
// Decodes a LINEAR11 word: 0xF819 has exponent -1 and mantissa 25, giving 12.5. val and rawval are
// left untouched when the read fails. Addresses are cut to 16 bits, so 0x10020 acts as 0x0020.
Status Ravlon::get_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val, std::uint32_t& rawval, BusProtocol protocol) { return server_->get_Literal(uAddress, uSlaveAddr, val, rawval, protocol); }
// Encodes with the finest exponent whose mantissa still fits: 12.5 scales by 64 to 800 and is
// written as 0xD320. Values out of range saturate. NaN returns Failed before the guard is entered,
// so getLastStatus still shows the operation before it.
Status Ravlon::put_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal, bool bGroup, BusProtocol protocol) { return server_->put_Literal(uAddress, uSlaveAddr, newVal, bGroup, protocol); }
// Reads VOUT_MODE first, then the register, under one hold of the lock. With a mode of 0x17 the
// exponent is -9, so 0x0A00 (2560) gives 5.0. If either read fails, both outputs keep their old
// values.
Status Ravlon::get_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val, std::uint32_t& rawval, BusProtocol protocol) { return server_->get_Linear(uAddress, uSlaveAddr, val, rawval, protocol); }
// Needs the VOUT_MODE read to succeed before anything is written. At exponent -9, 5.0 becomes 2560
// and is written as 0x0A00, while 200.0 would need 102400, which exceeds 0xFFFF, so it returns
// Failed with the register unwritten.
Status Ravlon::put_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal, bool bGroup, BusProtocol protocol) { return server_->put_Linear(uAddress, uSlaveAddr, newVal, bGroup, protocol); }

}  // namespace Korvane::Ravlon
