#pragma once

// In a program built with TAVREL_TEST_PRIVATE_BUS, runs the program again under
// dbus-run-session so every run (every CTest case) gets a session bus of its own that
// ends with it. Listing the tests needs no bus and skips this.
void reexecOnPrivateBusIfWanted(int argc, char** argv);
