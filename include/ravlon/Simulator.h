// A simulated bus adapter with simulated SMBus/PMBus devices behind it.
//
// SimulatedAdapter implements UsbIo, so a Ravlon server object runs on it
// exactly as on hardware:
//
//     auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
//     Ravlon server(sim);
//     server.OpenPort();
//
// The adapter executes each request frame pair by pair on a simulated two-wire
// bus and answers it the way the real adapter does. The devices on that bus
// behave as the SMBus and PMBus standards describe, independently of how the
// library builds its frames, so a frame that puts wrong bytes on the bus shows
// up as a NACK, a failed frame, a register left unchanged or a visible
// transcript.
//
// It lives in its own library, ravlon_sim (CMake: Ravlon::sim, from
// find_package(Ravlon COMPONENTS sim); pkg-config: ravlon-sim). This header
// includes its parts: sim/Device.h (the device model), sim/Board.h (board
// descriptions and their text format), sim/Faults.h (readings that vary:
// noise, drift, scheduled faults), sim/Adapter.h (the adapter and its fault
// injection), sim/Transcript.h (what it records) and sim/Encodings.h (PMBus
// number formats and the PEC as a device computes them).
//
// Everything here is deterministic and never sleeps unless a delay is asked
// for. After set-up, executing a frame allocates nothing while the transcript
// and the exchange log are off.
#pragma once

#include "ravlon/sim/Adapter.h"
#include "ravlon/sim/Board.h"
#include "ravlon/sim/Device.h"
#include "ravlon/sim/Encodings.h"
#include "ravlon/sim/Faults.h"
#include "ravlon/sim/Transcript.h"
