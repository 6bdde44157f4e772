// The ready-made board of the examples and tools, written in the board
// description format so that it doubles as a worked example of it.
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {

namespace {

constexpr std::string_view kDefaultBoard =
    R"(# Default simulated board: two dual-output regulators, a power monitor and a
# four-rail lab regulator.

# Dual-output core regulator: page 0 = 1.2 V core rail, page 1 = 3.3 V I/O rail.
device 0xB0 pages 2 name core-regulator
  byte 0x01 0x80              # OPERATION: on
  byte 0x02 0x17              # ON_OFF_CONFIG
  send 0x03                   # CLEAR_FAULTS
  byte 0x10 0x00              # WRITE_PROTECT
  byte 0x19 0xB0 ro           # CAPABILITY: PEC, 400 kHz, SMBALERT#
  byte 0x78 0x00 ro           # STATUS_BYTE
  word 0x79 0x0000 ro         # STATUS_WORD
  byte 0x7A 0x00 ro           # STATUS_VOUT
  byte 0x7B 0x00 ro           # STATUS_IOUT
  byte 0x7C 0x00 ro           # STATUS_INPUT
  byte 0x7D 0x00 ro           # STATUS_TEMPERATURE
  byte 0x7E 0x00 ro           # STATUS_CML
  linear11 0x46 40.0          # IOUT_OC_FAULT_LIMIT, A
  linear11 0x4F 125.0         # OT_FAULT_LIMIT, degrees C
  linear11 0x88 12.0 ro       # READ_VIN, V
  byte 0x98 0x33 ro           # PMBUS_REVISION 1.3
  block 0x99 "KORVANE"        # MFR_ID
  block 0x9A "KV-2R40"        # MFR_MODEL
  block 0x9B "A2"             # MFR_REVISION
  block 0x9E "SIM-000123" rw  # MFR_SERIAL
  process 0xE0 reverse        # MFR process call: answers the bytes reversed
  extended 0x10 word 0x1234   # extended command behind 0xFE
  extended 0x11 byte 0x5A ro
  wide 0x0042 0xBEEF          # 16-bit register space behind 0xD0
  wide 0x1234 0xCAFE
  page 0
  vout_mode -9                # VOUT_MODE 0x17
  linear16 0x21 1.2           # VOUT_COMMAND
  linear16 0x24 1.5           # VOUT_MAX
  linear16 0x8B 1.199 ro      # READ_VOUT
  linear11 0x8C 15.25 ro      # READ_IOUT, A
  linear11 0x8D 45.5 ro       # READ_TEMPERATURE_1, degrees C
  linear11 0x96 18.3 ro       # READ_POUT, W
  page 1
  vout_mode -12               # VOUT_MODE 0x14
  linear16 0x21 3.3
  linear16 0x24 3.6
  linear16 0x8B 3.301 ro
  linear11 0x8C 4.5 ro
  linear11 0x8D 41.0 ro
  linear11 0x96 14.85 ro

# Dual-output memory regulator: page 0 = 1.1 V, page 1 = 1.8 V.
device 0xB4 pages 2 name memory-regulator
  byte 0x01 0x80              # OPERATION
  send 0x03                   # CLEAR_FAULTS
  byte 0x19 0xB0 ro           # CAPABILITY
  byte 0x78 0x00 ro           # STATUS_BYTE
  word 0x79 0x0000 ro         # STATUS_WORD
  linear11 0x88 12.1 ro       # READ_VIN
  byte 0x98 0x33 ro           # PMBUS_REVISION
  block 0x99 "KORVANE"        # MFR_ID
  block 0x9A "KV-2M20"        # MFR_MODEL
  page 0
  vout_mode -10               # VOUT_MODE 0x16
  linear16 0x21 1.1
  linear16 0x8B 1.1 ro
  linear11 0x8C 8.0 ro
  linear11 0x8D 39.5 ro
  linear11 0x96 8.8 ro
  page 1
  vout_mode -11               # VOUT_MODE 0x15
  linear16 0x21 1.8
  linear16 0x8B 1.8 ro
  linear11 0x8C 2.25 ro
  linear11 0x8D 38.0 ro
  linear11 0x96 4.05 ro

# Single-page input power monitor.
device 0x40 name input-monitor
  send 0x03                   # CLEAR_FAULTS
  byte 0x78 0x00 ro           # STATUS_BYTE
  vout_mode -8                # VOUT_MODE 0x18
  linear16 0x8B 12.0 ro       # READ_VOUT (the monitored bus)
  linear11 0x88 12.05 ro      # READ_VIN
  linear11 0x89 3.2 ro        # READ_IIN
  linear11 0x97 38.5 ro       # READ_PIN
  linear11 0x8D 36.0 ro       # READ_TEMPERATURE_1
  byte 0x98 0x33 ro           # PMBUS_REVISION
  block 0x99 "KORVANE"        # MFR_ID
  block 0x9A "KV-PM1"         # MFR_MODEL

# Four-rail lab regulator: what the simulator models beyond plain registers.
# Readings with noise and drift, limits that STATUS_ bits follow, faults that
# appear after a number of reads or at a time, STATUS_CML flags, text blocks
# longer than 32 bytes, and VOUT_MODE in each mode: page 0 linear (a 48 V
# rail), page 1 direct (with COEFFICIENTS), page 2 IEEE half, page 3 VID.
# A power stage: OPERATION switches and margins the outputs (ramping on the
# device's clock), POUT follows VOUT x IOUT, faults act as their responses
# say, WRITE_PROTECT guards the registers and STORE_USER_ALL keeps them.
device 0xB8 pages 4 seed 7 name lab-regulator
  byte 0x01 0x80              # OPERATION: on, nominal
  byte 0x02 0x1A              # ON_OFF_CONFIG: OPERATION switches the output
  send 0x03                   # CLEAR_FAULTS
  byte 0x10 0x00              # WRITE_PROTECT: writes allowed
  send 0x15                   # STORE_USER_ALL
  send 0x16                   # RESTORE_USER_ALL
  byte 0x19 0xB0 ro           # CAPABILITY
  byte 0x78 0x00 ro           # STATUS_BYTE
  word 0x79 0x0000 ro         # STATUS_WORD
  byte 0x7A 0x00 ro           # STATUS_VOUT
  byte 0x7B 0x00 ro           # STATUS_IOUT
  byte 0x7C 0x00 ro           # STATUS_INPUT
  byte 0x7D 0x00 ro           # STATUS_TEMPERATURE
  byte 0x7E 0x00 ro           # STATUS_CML
  byte 0x98 0x33 ro           # PMBUS_REVISION
  block 0x99 "Korvane Power Systems, Laboratory Instruments Division"        # MFR_ID
  block 0x9A "KV-4L48 quad-rail laboratory regulator with digital telemetry" # MFR_MODEL
  block 0x9B "C3"             # MFR_REVISION
  block 0x9E "SIM-LAB-000042-2026-12-REV-C3-QUAD-RAIL" rw                     # MFR_SERIAL
  block 0x9D "261201"         # MFR_DATE
  linear11 0x88 48.0 ro       # READ_VIN, V
  noise 0x88 0.05
  linear11 0x55 56.0          # VIN_OV_FAULT_LIMIT
  linear11 0x57 54.0          # VIN_OV_WARN_LIMIT
  linear11 0x58 42.0          # VIN_UV_WARN_LIMIT
  linear11 0x59 40.0          # VIN_UV_FAULT_LIMIT
  linear11 0x46 30.0          # IOUT_OC_FAULT_LIMIT, A
  linear11 0x4A 25.0          # IOUT_OC_WARN_LIMIT
  linear11 0x4F 110.0         # OT_FAULT_LIMIT, degrees C
  linear11 0x51 95.0          # OT_WARN_LIMIT
  byte 0x41 0x80              # VOUT_OV_FAULT_RESPONSE: shut down, latch off
  byte 0x45 0x00              # VOUT_UV_FAULT_RESPONSE: ignore
  byte 0x47 0xC0              # IOUT_OC_FAULT_RESPONSE: off while it lasts
  byte 0x50 0x00              # OT_FAULT_RESPONSE: ignore
  byte 0x5A 0xC0              # VIN_UV_FAULT_RESPONSE: off while it lasts
  linear11 0x27 1.0           # VOUT_TRANSITION_RATE, V/ms
  linear11 0x60 5.0           # TON_DELAY, ms
  linear11 0x61 10.0          # TON_RISE, ms
  linear11 0x64 0.0           # TOFF_DELAY, ms
  linear11 0x65 5.0           # TOFF_FALL, ms
  power_stage                 # output, margins, ramps, fault responses, user store
  page 0
  vout_mode -10               # VOUT_MODE 0x16: LINEAR16, unsigned mantissa
  linear16 0x21 48.0          # VOUT_COMMAND 0xC000
  linear16 0x24 52.0          # VOUT_MAX
  linear16 0x25 49.92         # VOUT_MARGIN_HIGH, +4 %
  linear16 0x26 46.08         # VOUT_MARGIN_LOW, -4 %
  linear16 0x40 52.8          # VOUT_OV_FAULT_LIMIT
  linear16 0x42 50.4          # VOUT_OV_WARN_LIMIT
  linear16 0x43 45.6          # VOUT_UV_WARN_LIMIT
  linear16 0x44 43.2          # VOUT_UV_FAULT_LIMIT
  linear16 0x8B 48.0 ro       # READ_VOUT
  noise 0x8B 0.02
  fault 0x8B 44.5 at 30       # sags below VOUT_UV_WARN 30 s after power-up
  linear11 0x8C 12.0 ro       # READ_IOUT
  noise 0x8C 0.1
  fault 0x8C 27.5 after 10    # above IOUT_OC_WARN from the 11th read
  linear11 0x8D 55.0 ro       # READ_TEMPERATURE_1
  drift 0x8D 0.5              # warms 0.5 C a read: above OT_WARN from the 81st read
  linear11 0x96 576.0 ro      # READ_POUT, W
  page 1
  vout_mode direct            # VOUT_MODE 0x40: DIRECT, Y = 1250 X
  coefficients 0x21 125 0 1
  coefficients 0x24 125 0 1
  coefficients 0x25 125 0 1
  coefficients 0x26 125 0 1
  coefficients 0x40 125 0 1
  coefficients 0x44 125 0 1
  coefficients 0x8B 125 0 1
  vout 0x21 12.0
  vout 0x24 13.2
  vout 0x25 12.48
  vout 0x26 11.52
  vout 0x40 13.8
  vout 0x44 10.2
  vout 0x8B 12.0 ro
  noise 0x8B 0.01
  linear11 0x8C 6.0 ro
  linear11 0x8D 48.0 ro
  page 2
  vout_mode half              # VOUT_MODE 0x60: IEEE half precision
  vout 0x21 5.0
  vout 0x24 5.5
  vout 0x25 5.2
  vout 0x26 4.8
  vout 0x8B 5.0 ro
  drift 0x8B 0.001
  linear11 0x8C 3.0 ro
  linear11 0x8D 42.0 ro
  page 3
  vout_mode vid 1             # VOUT_MODE 0x21: VID codes, code type 1
  word 0x21 0x0097            # VOUT_COMMAND: VID code 0x97
  word 0x8B 0x0097 ro         # READ_VOUT
  linear11 0x8C 20.0 ro
  linear11 0x8D 50.0 ro
)";

// The text is fixed, and the board tests parse it: it cannot fail here.
SimulatedBoard parseDefault() {
    // To the compiler the description is only characters, so a mistake in one of its lines shows
    // up here at run time and not in the build. The view passed in refers to a string literal,
    // which lives as long as the program and so outlasts both the parse and its result.
    auto board = parseSimulatedBoard(kDefaultBoard);
    // The parsed board is moved out because *board is an lvalue and would otherwise be copied with
    // all its device definitions. When there is no board in the result, a default-constructed one
    // is returned in its place and the failure goes no further, so a caller of
    // defaultSimulatedBoard() cannot tell the two cases apart by an error.
    return board ? std::move(*board) : SimulatedBoard{};
}

}  // namespace

// Returns a view of the literal without parsing or allocating, valid for the whole run of the
// program. The text is not what simulatedBoardText() writes for the same board: that one builds
// its lines from the parsed definitions, with device7 and the address shifted right by one (0xB0
// becomes 0x58) and register values as hex numbers, while this keeps the layout, the remarks and
// the decimal values as they stand above.
std::string_view defaultSimulatedBoardText() { return kDefaultBoard; }

// Callers all share one board, hence the const reference. Code that needs a variant has to work on
// a board of its own, for instance one parsed from an edited copy of defaultSimulatedBoardText().
const SimulatedBoard& defaultSimulatedBoard() {
    // A local static is initialized when control first reaches it, so a program that never asks
    // for the board never pays for the parse. The language makes this happen once even when
    // several threads call together: the others wait until the board is complete. If the parse
    // throws, the static stays uninitialized and the next call tries again. The literal is a
    // compile-time constant, so it is ready even when the first call comes from the initializer of
    // another static object.
    static const SimulatedBoard board = parseDefault();
    // The reference names the same object on every call and stays valid until static objects are
    // destroyed at exit. Statics go in reverse order of construction, so a static object whose
    // constructor calls this function is destroyed before the board and can still use it in its
    // destructor.
    return board;
}

}  // namespace Korvane::Ravlon
