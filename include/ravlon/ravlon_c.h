/* The library's C interface: plain C99, callable from any compiler and any
 * language that calls C (C#'s P/Invoke, Python's ctypes, LabVIEW, ...).
 *
 * A server is an opaque handle made by ravlon_create and freed by
 * ravlon_destroy. Every function returns a status code (the values of the
 * C++ Status) or a plain value; none throws, none allocates memory for the
 * caller: arrays are the caller's, passed with their lengths, and nothing is
 * read or written past them. A null handle or a null pointer where a result
 * goes makes the call return RAVLON_FAILED and touch nothing.
 *
 * Addresses are 8-bit slave addresses (bit 0 clear), as in the C++ API. */
#ifndef RAVLON_RAVLON_C_H
#define RAVLON_RAVLON_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(RAVLON_STATIC)
#define RAVLON_C_API
#elif defined(RAVLON_BUILDING_LIBRARY)
#define RAVLON_C_API __declspec(dllexport)
#else
#define RAVLON_C_API __declspec(dllimport)
#endif
#else
#define RAVLON_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: equal to the C++ enum Status. */
typedef int32_t ravlon_status;
#define RAVLON_SUCCESSFUL 0
#define RAVLON_TIMEOUT 1
#define RAVLON_FAILED 2
#define RAVLON_NO_USB 3
#define RAVLON_NO_CHIP 4
#define RAVLON_BUNDLE 5
#define RAVLON_BAD_PEC 6
#define RAVLON_BUSY 7

/* Transaction kinds: equal to the C++ enum BusProtocol. */
typedef int32_t ravlon_protocol;
#define RAVLON_SEND_BYTE 1
#define RAVLON_READ_WRITE_BYTE 2
#define RAVLON_READ_WRITE_WORD 3
#define RAVLON_READ_WRITE_BLOCK 4
#define RAVLON_READ_WRITE_EXTENDED 5
#define RAVLON_READ_WRITE_BLOCK1 6
#define RAVLON_READ_WRITE_BLOCK2 7
#define RAVLON_READ_WRITE_BLOCK4 8
#define RAVLON_SEND_CONTROL_BYTE 9
#define RAVLON_SPECIAL_PROTOCOL1 10
#define RAVLON_SPECIAL_PROTOCOL2 11
#define RAVLON_SEND_BYTE_WITH_PEC 12
#define RAVLON_RECEIVE_BYTE 13
#define RAVLON_RECEIVE_BYTE_WITH_PEC 14
#define RAVLON_READ_WRITE_BYTE_WITH_PEC 15
#define RAVLON_READ_WRITE_WORD_WITH_PEC 16
#define RAVLON_PAGE_PLUS_READ_BYTE 17
#define RAVLON_PAGE_PLUS_READ_BYTE_WITH_PEC 18
#define RAVLON_PAGE_PLUS_READ_WORD 19
#define RAVLON_PAGE_PLUS_READ_WORD_WITH_PEC 20
#define RAVLON_PAGE_PLUS_WRITE_BYTE 21
#define RAVLON_PAGE_PLUS_WRITE_BYTE_WITH_PEC 22
#define RAVLON_PAGE_PLUS_WRITE_WORD 23
#define RAVLON_PAGE_PLUS_WRITE_WORD_WITH_PEC 24

typedef struct ravlon_server ravlon_server;

/* One message of a combined I2C transfer: written from or read into
 * data[0..length-1]. */
typedef struct ravlon_i2c_message {
    uint32_t slave_address;
    int32_t read; /* nonzero: a read */
    uint8_t* data;
    size_t length;
} ravlon_i2c_message;

/* One adapter present: its kind (RAVLON_ADAPTER_HID or RAVLON_ADAPTER_LEGACY),
 * ids and strings (UTF-8, cut to fit and terminated; empty where it has none). */
#define RAVLON_ADAPTER_HID 0
#define RAVLON_ADAPTER_LEGACY 1
typedef struct ravlon_adapter_info {
    int32_t kind;
    uint16_t vendor_id;
    uint16_t product_id;
    char path[256];
    char serial_number[128];
    char manufacturer[128];
    char product[128];
} ravlon_adapter_info;

/* The library: its version, and the name of a status ("Successful",
 * "Timeout", ...; "unknown" for a value that is none). */
RAVLON_C_API void ravlon_library_version(int32_t* major, int32_t* minor, int32_t* build,
                                         int32_t* revision);
RAVLON_C_API const char* ravlon_status_name(ravlon_status status);

/* A server on the process's default USB access layer (a real adapter, or
 * the layer the program installed); *server is null when it fails. */
RAVLON_C_API ravlon_status ravlon_create(ravlon_server** server);
RAVLON_C_API void ravlon_destroy(ravlon_server* server);

/* The adapters the process's default USB access layer finds: the first
 * `capacity` go into adapters[], *count receives how many there are (also
 * when that is more than capacity). */
RAVLON_C_API ravlon_status ravlon_list_adapters(ravlon_adapter_info* adapters, size_t capacity,
                                                size_t* count);
/* Which adapter the server opens from its next open on: "auto" or null (the
 * first found), "hid:SERIAL", "legacy:SERIAL", or a path as listed.
 * RAVLON_FAILED, and the selection unchanged, for a text that names none. */
RAVLON_C_API ravlon_status ravlon_select_adapter(ravlon_server* server, const char* selector);
/* How long an operation waits for an adapter another process holds before it
 * fails with RAVLON_BUSY as the last status. */
RAVLON_C_API ravlon_status ravlon_set_lock_timeout(ravlon_server* server, int32_t milliseconds);
/* The process that held the adapter when the last operation was RAVLON_BUSY:
 * RAVLON_FAILED when there was none; program may be null. */
RAVLON_C_API ravlon_status ravlon_last_lock_holder(const ravlon_server* server, int64_t* pid,
                                                   char* program, size_t capacity);
/* The name this process shows to others that wait for an adapter it holds. */
RAVLON_C_API void ravlon_set_adapter_lock_name(const char* name);

/* The adapter. */
RAVLON_C_API ravlon_status ravlon_set_legacy_allowed(ravlon_server* server, int32_t allowed);
RAVLON_C_API ravlon_status ravlon_open_port(ravlon_server* server);
RAVLON_C_API ravlon_status ravlon_reset(ravlon_server* server);
RAVLON_C_API ravlon_status ravlon_dispose(ravlon_server* server);
/* 1 when the HID adapter is in use, 0 otherwise (also for a null handle). */
RAVLON_C_API int32_t ravlon_is_hid(const ravlon_server* server);
RAVLON_C_API ravlon_status ravlon_get_status(ravlon_server* server);
/* What lay behind the last guarded operation. */
RAVLON_C_API ravlon_status ravlon_last_status(const ravlon_server* server);
RAVLON_C_API ravlon_status ravlon_get_version(ravlon_server* server, uint32_t* version);
RAVLON_C_API ravlon_status ravlon_get_dongle_version(ravlon_server* server, uint32_t* version);
RAVLON_C_API ravlon_status ravlon_check_firmware_version(uint32_t* min_version);
RAVLON_C_API ravlon_status ravlon_get_parallel(ravlon_server* server, uint32_t* value);
RAVLON_C_API ravlon_status ravlon_put_parallel(ravlon_server* server, uint32_t value);
/* Prints "SA=B0 Page=00" for every device that answers (standard output). */
RAVLON_C_API ravlon_status ravlon_check_starting_pages(ravlon_server* server);

/* PEC: 0 off, 1 on, 2 on with the complemented code. */
RAVLON_C_API ravlon_status ravlon_set_pec_option(ravlon_server* server, int32_t option);
RAVLON_C_API int32_t ravlon_get_pec_option(const ravlon_server* server);
RAVLON_C_API uint8_t ravlon_get_rx_pec(const ravlon_server* server);

/* Registers. */
RAVLON_C_API ravlon_status ravlon_get_data(ravlon_server* server, ravlon_protocol protocol,
                                           uint32_t command, uint32_t slave_address,
                                           uint32_t* value);
RAVLON_C_API ravlon_status ravlon_put_data(ravlon_server* server, ravlon_protocol protocol,
                                           uint32_t command, uint32_t slave_address, uint32_t value,
                                           int32_t group, int32_t delay_ms);
RAVLON_C_API ravlon_status ravlon_put_control_byte(ravlon_server* server, uint32_t slave_address);

/* Blocks: *bytes is the count asked for (get_block) or, after get_long_block,
 * the device's count; data holds capacity bytes. */
RAVLON_C_API ravlon_status ravlon_get_block(ravlon_server* server, int32_t pec, uint32_t command,
                                            uint32_t slave_address, int32_t* bytes, uint8_t* data,
                                            size_t capacity);
RAVLON_C_API ravlon_status ravlon_put_block(ravlon_server* server, uint32_t command,
                                            uint32_t slave_address, int32_t bytes,
                                            const uint8_t* data, size_t length, int32_t group);
RAVLON_C_API ravlon_status ravlon_get_long_block(ravlon_server* server, uint32_t command,
                                                 uint32_t slave_address, int32_t* bytes,
                                                 uint8_t* data, size_t capacity);
/* Block write-block read process call: data holds the bytes written and
 * receives the bytes read; *bytes is the count written, then the count read. */
RAVLON_C_API ravlon_status ravlon_block_process_call(ravlon_server* server, uint32_t command,
                                                     uint32_t slave_address, int32_t* bytes,
                                                     uint8_t* data, size_t capacity, int32_t pec);

/* Raw I2C: the messages joined by repeated STARTs, one STOP at the end. */
RAVLON_C_API ravlon_status ravlon_transfer(ravlon_server* server,
                                           const ravlon_i2c_message* messages, size_t count);

/* SMBALERT_MASK of `command` at a device. */
RAVLON_C_API ravlon_status ravlon_write_smbalert_mask(ravlon_server* server, uint32_t slave_address,
                                                      uint32_t command, uint16_t mask);
RAVLON_C_API ravlon_status ravlon_read_smbalert_mask(ravlon_server* server, uint32_t slave_address,
                                                     uint32_t command, uint16_t* mask);

/* Bundle mode. Every queued read and the flush take the same result array
 * (results, capacity) and the same *next_index. Switching off with a result
 * array delivers the batch into it; results may be null (capacity 0, and
 * next_index may then be null) to drop the values. Returns the batch's last
 * status (RAVLON_FAILED when batched work was lost or a slot fell outside
 * the array); *was_enabled, when not null, receives the mode before the call. */
RAVLON_C_API ravlon_status ravlon_set_bundle(ravlon_server* server, int32_t enable,
                                             uint32_t* results, size_t capacity,
                                             int32_t* next_index, int32_t* was_enabled);
RAVLON_C_API int32_t ravlon_get_bundle(const ravlon_server* server);
RAVLON_C_API ravlon_status ravlon_get_data_bundle(ravlon_server* server, ravlon_protocol protocol,
                                                  uint32_t command, uint32_t slave_address,
                                                  uint32_t* results, size_t capacity,
                                                  int32_t* next_index);
RAVLON_C_API ravlon_status ravlon_get_block_bundle(ravlon_server* server, uint32_t command,
                                                   uint32_t slave_address, int32_t bytes,
                                                   uint32_t* results, size_t capacity,
                                                   int32_t* next_index);
RAVLON_C_API ravlon_status ravlon_push_placeholder(ravlon_server* server);
RAVLON_C_API ravlon_status ravlon_clear_queues(ravlon_server* server);
RAVLON_C_API ravlon_status ravlon_flush(ravlon_server* server, uint32_t* results, size_t capacity,
                                        int32_t* next_index);

/* Scaled access: LINEAR11 (literal) and LINEAR16 by VOUT_MODE (linear).
 * raw may be null. */
RAVLON_C_API ravlon_status ravlon_get_literal(ravlon_server* server, uint32_t command,
                                              uint32_t slave_address, ravlon_protocol protocol,
                                              double* value, uint32_t* raw);
RAVLON_C_API ravlon_status ravlon_put_literal(ravlon_server* server, uint32_t command,
                                              uint32_t slave_address, ravlon_protocol protocol,
                                              double value, int32_t group);
RAVLON_C_API ravlon_status ravlon_get_linear(ravlon_server* server, uint32_t command,
                                             uint32_t slave_address, ravlon_protocol protocol,
                                             double* value, uint32_t* raw);
RAVLON_C_API ravlon_status ravlon_put_linear(ravlon_server* server, uint32_t command,
                                             uint32_t slave_address, ravlon_protocol protocol,
                                             double value, int32_t group);

#ifdef __cplusplus
}
#endif

#endif /* RAVLON_RAVLON_C_H */
