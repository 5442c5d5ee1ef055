#pragma once

// True when the environment says this is a Wayland session; read before the GUI exists.
bool isWaylandSession();
