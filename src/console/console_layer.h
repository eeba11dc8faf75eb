// The console layer: the station model the windows bind and the windows' widget-free cores
// (std and QtCore only). This header names the layer's common namespace.
#pragma once

namespace kx::console {}
