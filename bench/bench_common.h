// Shared by the benchmarks: a kvbus-sim process for the library to talk to,
// and the floor every exchange is measured against.
#pragma once
#include <benchmark/benchmark.h>

#include <string>

// Starts kvbus-sim (servo axes 1..15 or the defaults) once per process and
// points the library at it. Returns false when it could not be started.
bool StartSimulator(bool fifteenServoAxes);
void StopSimulator();
int SimulatorPid();
// Opens the board with the simulator's stations; 0 on success.
int OpenBoard(bool fifteenServoAxes);
