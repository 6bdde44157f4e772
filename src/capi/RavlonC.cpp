// The C interface over the Ravlon server object. Each function checks its
// handle and pointers, turns (pointer, length) pairs into spans, calls the
// server and returns its Status as a plain integer. Nothing the C++ side
// throws (only a failed allocation can) leaves a function.
#include "ravlon/ravlon_c.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>

#include "ravlon/Adapters.h"
#include "ravlon/Ravlon.h"

using namespace Korvane::Ravlon;

struct ravlon_server {
    Ravlon server;
};

namespace {

static_assert(RAVLON_SUCCESSFUL == Successful && RAVLON_TIMEOUT == Timeout &&
              RAVLON_FAILED == Failed && RAVLON_NO_USB == NoUSB && RAVLON_NO_CHIP == NoChip &&
              RAVLON_BUNDLE == Bundle && RAVLON_BAD_PEC == BadPEC && RAVLON_BUSY == Busy);
static_assert(RAVLON_SEND_BYTE == SendByte && RAVLON_READ_WRITE_WORD == ReadWriteWord &&
              RAVLON_READ_WRITE_BLOCK4 == ReadWriteBlock4 && RAVLON_RECEIVE_BYTE == ReceiveByte &&
              RAVLON_PAGE_PLUS_WRITE_WORD_WITH_PEC == PagePlusWriteWordWithPEC);

// A caller's array as a span; nothing when the pointer is null but a length
// is claimed.
template <class T>
bool asSpan(T* data, std::size_t length, std::span<T>& out) {
    if (data == nullptr && length != 0) return false;
    out = data == nullptr ? std::span<T>() : std::span<T>(data, length);
    return true;
}

// `text` into out[0..capacity-1], cut to fit and terminated.
void copyTerminated(const std::string& text, char* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

template <std::size_t N>
void copyTerminated(const std::string& text, char (&out)[N]) {
    copyTerminated(text, out, N);
}

ravlon_status code(Status status) { return static_cast<ravlon_status>(status); }

BusProtocol protocolOf(ravlon_protocol protocol) { return static_cast<BusProtocol>(protocol); }

// A scaled read: the value where the caller asked, the raw word where it
// asked for it too.
template <class Read>
ravlon_status scaledRead(ravlon_server* server, double* value, uint32_t* raw, Read&& read) {
    if (server == nullptr || value == nullptr) return RAVLON_FAILED;
    std::uint32_t word = 0;
    const Status status = read(server->server, *value, word);
    if (raw != nullptr) *raw = word;
    return code(status);
}

}  // namespace

extern "C" {

void ravlon_library_version(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision) {
    const LibraryVersion v = Ravlon::get();
    if (major != nullptr) *major = v.major;
    if (minor != nullptr) *minor = v.minor;
    if (build != nullptr) *build = v.build;
    if (revision != nullptr) *revision = v.revision;
}

const char* ravlon_status_name(ravlon_status status) {
    return statusName(static_cast<Status>(status));
}

ravlon_status ravlon_create(ravlon_server** server) {
    if (server == nullptr) return RAVLON_FAILED;
    *server = nullptr;
    try {
        *server = new ravlon_server{};
    } catch (...) {  // only a failed allocation throws
        return RAVLON_FAILED;
    }
    return RAVLON_SUCCESSFUL;
}

void ravlon_destroy(ravlon_server* server) { delete server; }

ravlon_status ravlon_list_adapters(ravlon_adapter_info* adapters, size_t capacity, size_t* count) {
    if (count == nullptr || (adapters == nullptr && capacity != 0)) return RAVLON_FAILED;
    try {
        const std::vector<AdapterInfo> found = listAdapters();
        *count = found.size();
        for (std::size_t i = 0; i < found.size() && i < capacity; ++i) {
            ravlon_adapter_info& out = adapters[i];
            out.kind =
                found[i].kind == AdapterKind::Hid ? RAVLON_ADAPTER_HID : RAVLON_ADAPTER_LEGACY;
            out.vendor_id = found[i].vendorId;
            out.product_id = found[i].productId;
            copyTerminated(found[i].path, out.path);
            copyTerminated(found[i].serialNumber, out.serial_number);
            copyTerminated(found[i].manufacturer, out.manufacturer);
            copyTerminated(found[i].product, out.product);
        }
    } catch (...) {  // only a failed allocation throws
        return RAVLON_FAILED;
    }
    return RAVLON_SUCCESSFUL;
}

ravlon_status ravlon_select_adapter(ravlon_server* server, const char* selector) {
    if (server == nullptr) return RAVLON_FAILED;
    try {
        const std::optional<AdapterSelector> chosen =
            selector == nullptr ? AdapterSelector::first() : AdapterSelector::parse(selector);
        if (!chosen) return RAVLON_FAILED;
        server->server.selectAdapter(*chosen);
    } catch (...) {
        return RAVLON_FAILED;
    }
    return RAVLON_SUCCESSFUL;
}

ravlon_status ravlon_set_lock_timeout(ravlon_server* server, int32_t milliseconds) {
    if (server == nullptr || milliseconds < 0) return RAVLON_FAILED;
    server->server.setLockTimeout(std::chrono::milliseconds(milliseconds));
    return RAVLON_SUCCESSFUL;
}

ravlon_status ravlon_last_lock_holder(const ravlon_server* server, int64_t* pid, char* program,
                                      size_t capacity) {
    if (server == nullptr || pid == nullptr) return RAVLON_FAILED;
    try {
        const std::optional<AdapterLockHolder> holder = server->server.lastLockHolder();
        if (!holder) return RAVLON_FAILED;
        *pid = holder->pid;
        copyTerminated(holder->program, program, capacity);
    } catch (...) {
        return RAVLON_FAILED;
    }
    return RAVLON_SUCCESSFUL;
}

void ravlon_set_adapter_lock_name(const char* name) {
    if (name == nullptr) return;
    try {
        setAdapterLockName(name);
    } catch (...) {  // the name stays as it was
    }
}

ravlon_status ravlon_set_legacy_allowed(ravlon_server* server, int32_t allowed) {
    if (server == nullptr) return RAVLON_FAILED;
    server->server.oldDongle = allowed != 0;
    return RAVLON_SUCCESSFUL;
}

ravlon_status ravlon_open_port(ravlon_server* server) {
    return server != nullptr ? code(server->server.OpenPort()) : RAVLON_FAILED;
}

ravlon_status ravlon_reset(ravlon_server* server) {
    return server != nullptr ? code(server->server.Reset()) : RAVLON_FAILED;
}

ravlon_status ravlon_dispose(ravlon_server* server) {
    if (server == nullptr) return RAVLON_FAILED;
    server->server.Dispose();
    return RAVLON_SUCCESSFUL;
}

int32_t ravlon_is_hid(const ravlon_server* server) {
    return server != nullptr && server->server.getHID() ? 1 : 0;
}

ravlon_status ravlon_get_status(ravlon_server* server) {
    return server != nullptr ? code(server->server.get_Status()) : RAVLON_FAILED;
}

ravlon_status ravlon_last_status(const ravlon_server* server) {
    return server != nullptr ? code(server->server.getLastStatus()) : RAVLON_FAILED;
}

ravlon_status ravlon_get_version(ravlon_server* server, uint32_t* version) {
    if (server == nullptr || version == nullptr) return RAVLON_FAILED;
    return code(server->server.get_Version(*version));
}

ravlon_status ravlon_get_dongle_version(ravlon_server* server, uint32_t* version) {
    if (server == nullptr || version == nullptr) return RAVLON_FAILED;
    return code(server->server.get_DongleVer(*version));
}

ravlon_status ravlon_check_firmware_version(uint32_t* min_version) {
    if (min_version == nullptr) return RAVLON_FAILED;
    return code(Ravlon::checkFirmwareVersion(*min_version));
}

ravlon_status ravlon_get_parallel(ravlon_server* server, uint32_t* value) {
    if (server == nullptr || value == nullptr) return RAVLON_FAILED;
    return code(server->server.get_Parallel(*value));
}

ravlon_status ravlon_put_parallel(ravlon_server* server, uint32_t value) {
    return server != nullptr ? code(server->server.put_Parallel(value)) : RAVLON_FAILED;
}

ravlon_status ravlon_check_starting_pages(ravlon_server* server) {
    if (server == nullptr) return RAVLON_FAILED;
    server->server.CheckStartingPages();
    return RAVLON_SUCCESSFUL;
}

ravlon_status ravlon_set_pec_option(ravlon_server* server, int32_t option) {
    if (server == nullptr) return RAVLON_FAILED;
    server->server.setPecOption(option);
    return RAVLON_SUCCESSFUL;
}

int32_t ravlon_get_pec_option(const ravlon_server* server) {
    return server != nullptr ? server->server.getPecOption() : 0;
}

uint8_t ravlon_get_rx_pec(const ravlon_server* server) {
    return server != nullptr ? server->server.getRxPec() : 0;
}

ravlon_status ravlon_get_data(ravlon_server* server, ravlon_protocol protocol, uint32_t command,
                              uint32_t slave_address, uint32_t* value) {
    if (server == nullptr || value == nullptr) return RAVLON_FAILED;
    return code(server->server.get_Data(protocolOf(protocol), command, slave_address, *value));
}

ravlon_status ravlon_put_data(ravlon_server* server, ravlon_protocol protocol, uint32_t command,
                              uint32_t slave_address, uint32_t value, int32_t group,
                              int32_t delay_ms) {
    if (server == nullptr) return RAVLON_FAILED;
    return code(server->server.put_Data(protocolOf(protocol), command, slave_address, value,
                                        group != 0, delay_ms));
}

ravlon_status ravlon_put_control_byte(ravlon_server* server, uint32_t slave_address) {
    return server != nullptr ? code(server->server.put_ControlByte(slave_address)) : RAVLON_FAILED;
}

ravlon_status ravlon_get_block(ravlon_server* server, int32_t pec, uint32_t command,
                               uint32_t slave_address, int32_t* bytes, uint8_t* data,
                               size_t capacity) {
    std::span<std::uint8_t> buffer;
    if (server == nullptr || bytes == nullptr || !asSpan(data, capacity, buffer))
        return RAVLON_FAILED;
    return code(server->server.get_Block(pec != 0, command, slave_address, *bytes, buffer));
}

ravlon_status ravlon_put_block(ravlon_server* server, uint32_t command, uint32_t slave_address,
                               int32_t bytes, const uint8_t* data, size_t length, int32_t group) {
    std::span<const std::uint8_t> buffer;
    if (server == nullptr || !asSpan(data, length, buffer)) return RAVLON_FAILED;
    return code(server->server.put_Block(command, slave_address, bytes, buffer, group != 0));
}

ravlon_status ravlon_get_long_block(ravlon_server* server, uint32_t command, uint32_t slave_address,
                                    int32_t* bytes, uint8_t* data, size_t capacity) {
    std::span<std::uint8_t> buffer;
    if (server == nullptr || bytes == nullptr || !asSpan(data, capacity, buffer))
        return RAVLON_FAILED;
    return code(server->server.get_LongBlock(command, slave_address, *bytes, buffer));
}

ravlon_status ravlon_block_process_call(ravlon_server* server, uint32_t command,
                                        uint32_t slave_address, int32_t* bytes, uint8_t* data,
                                        size_t capacity, int32_t pec) {
    std::span<std::uint8_t> buffer;
    if (server == nullptr || bytes == nullptr || !asSpan(data, capacity, buffer))
        return RAVLON_FAILED;
    // The builders take 16-bit command codes and addresses: wider ones are refused, not cut.
    if (command > 0xFFFF || slave_address > 0xFFFF) return RAVLON_FAILED;
    const auto c = static_cast<std::uint16_t>(command);
    const auto sa = static_cast<std::uint16_t>(slave_address);
    return code(
        pec != 0 ? server->server.buildWriteBlockReadBlockHIDwithPEC(c, sa, *bytes, buffer, false)
                 : server->server.buildWriteBlockReadBlockHID(c, sa, *bytes, buffer, false));
}

ravlon_status ravlon_transfer(ravlon_server* server, const ravlon_i2c_message* messages,
                              size_t count) {
    if (server == nullptr || (messages == nullptr && count != 0)) return RAVLON_FAILED;
    // More messages than a transfer carries: refused, as the server refuses them.
    if (count > kI2cMaxMessages) return RAVLON_FAILED;
    std::array<I2cMessage, kI2cMaxMessages> converted{};
    for (std::size_t i = 0; i < count; ++i) {
        std::span<std::uint8_t> data;
        if (!asSpan(messages[i].data, messages[i].length, data)) return RAVLON_FAILED;
        converted[i] = I2cMessage{messages[i].slave_address, messages[i].read != 0, data};
    }
    return code(
        server->server.transferMessages(std::span<const I2cMessage>(converted.data(), count)));
}

ravlon_status ravlon_write_smbalert_mask(ravlon_server* server, uint32_t slave_address,
                                         uint32_t command, uint16_t mask) {
    if (server == nullptr || command > 0xFFFF || slave_address > 0xFFFF) return RAVLON_FAILED;
    return code(server->server.WRITE_SMBALERT_MASK(static_cast<std::uint16_t>(slave_address),
                                                   static_cast<std::uint16_t>(command), mask));
}

ravlon_status ravlon_read_smbalert_mask(ravlon_server* server, uint32_t slave_address,
                                        uint32_t command, uint16_t* mask) {
    if (server == nullptr || mask == nullptr || command > 0xFFFF || slave_address > 0xFFFF)
        return RAVLON_FAILED;
    return code(server->server.READ_SMBALERT_MASK(static_cast<std::uint16_t>(slave_address),
                                                  static_cast<std::uint16_t>(command), *mask));
}

ravlon_status ravlon_set_bundle(ravlon_server* server, int32_t enable, uint32_t* results,
                                size_t capacity, int32_t* next_index, int32_t* was_enabled) {
    std::span<std::uint32_t> data;
    if (server == nullptr || !asSpan(results, capacity, data)) return RAVLON_FAILED;
    if (results != nullptr && next_index == nullptr) return RAVLON_FAILED;
    Status last = Successful;
    const bool before = results != nullptr
                            ? server->server.setBundle(enable != 0, data, *next_index, last)
                            : server->server.setBundle(enable != 0, last);
    if (was_enabled != nullptr) *was_enabled = before ? 1 : 0;
    return code(last);
}

int32_t ravlon_get_bundle(const ravlon_server* server) {
    return server != nullptr && server->server.getBundle() ? 1 : 0;
}

ravlon_status ravlon_get_data_bundle(ravlon_server* server, ravlon_protocol protocol,
                                     uint32_t command, uint32_t slave_address, uint32_t* results,
                                     size_t capacity, int32_t* next_index) {
    std::span<std::uint32_t> data;
    if (server == nullptr || next_index == nullptr || !asSpan(results, capacity, data))
        return RAVLON_FAILED;
    if (command > 0xFFFF || slave_address > 0xFFFF) return RAVLON_FAILED;
    return code(server->server.get_DataBundle(
        protocolOf(protocol), static_cast<std::uint16_t>(command),
        static_cast<std::uint16_t>(slave_address), data, *next_index));
}

ravlon_status ravlon_get_block_bundle(ravlon_server* server, uint32_t command,
                                      uint32_t slave_address, int32_t bytes, uint32_t* results,
                                      size_t capacity, int32_t* next_index) {
    std::span<std::uint32_t> data;
    if (server == nullptr || next_index == nullptr || !asSpan(results, capacity, data))
        return RAVLON_FAILED;
    if (command > 0xFFFF) return RAVLON_FAILED;
    return code(server->server.get_BlockBundle(static_cast<std::uint16_t>(command), slave_address,
                                               bytes, data, *next_index));
}

ravlon_status ravlon_push_placeholder(ravlon_server* server) {
    if (server == nullptr) return RAVLON_FAILED;
    server->server.PushPlaceholder();
    return RAVLON_SUCCESSFUL;
}

ravlon_status ravlon_clear_queues(ravlon_server* server) {
    if (server == nullptr) return RAVLON_FAILED;
    server->server.clearQueues();
    return RAVLON_SUCCESSFUL;
}

ravlon_status ravlon_flush(ravlon_server* server, uint32_t* results, size_t capacity,
                           int32_t* next_index) {
    std::span<std::uint32_t> data;
    if (server == nullptr || !asSpan(results, capacity, data)) return RAVLON_FAILED;
    if (results == nullptr) return code(server->server.flushOutputBuf());
    if (next_index == nullptr) return RAVLON_FAILED;
    return code(server->server.flushOutputBuf_Bundle(data, *next_index));
}

ravlon_status ravlon_get_literal(ravlon_server* server, uint32_t command, uint32_t slave_address,
                                 ravlon_protocol protocol, double* value, uint32_t* raw) {
    return scaledRead(server, value, raw, [&](Ravlon& s, double& v, std::uint32_t& w) {
        return s.get_Literal(command, slave_address, v, w, protocolOf(protocol));
    });
}

ravlon_status ravlon_put_literal(ravlon_server* server, uint32_t command, uint32_t slave_address,
                                 ravlon_protocol protocol, double value, int32_t group) {
    if (server == nullptr) return RAVLON_FAILED;
    return code(server->server.put_Literal(command, slave_address, value, group != 0,
                                           protocolOf(protocol)));
}

ravlon_status ravlon_get_linear(ravlon_server* server, uint32_t command, uint32_t slave_address,
                                ravlon_protocol protocol, double* value, uint32_t* raw) {
    return scaledRead(server, value, raw, [&](Ravlon& s, double& v, std::uint32_t& w) {
        return s.get_Linear(command, slave_address, v, w, protocolOf(protocol));
    });
}

ravlon_status ravlon_put_linear(ravlon_server* server, uint32_t command, uint32_t slave_address,
                                ravlon_protocol protocol, double value, int32_t group) {
    if (server == nullptr) return RAVLON_FAILED;
    return code(
        server->server.put_Linear(command, slave_address, value, group != 0, protocolOf(protocol)));
}

}  // extern "C"
