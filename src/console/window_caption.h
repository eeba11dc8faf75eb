// The main window's caption and the counter files the main window writes itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx::console {

// "Kestrix T72 <interface> M.P. Tool A.2.03.044(RC5)", with " WorkerID: ... KeyNumber: ..."
// when both operator strings are given (the application title never carries them).
std::string ApplicationTitle(std::string_view interfaceWord);
std::string WindowCaption(std::string_view interfaceWord, std::string_view workerId,
                          std::string_view keyNumber);

// The yield counter file (LogDir + kYieldFileName, settings_files.h) written at once, as the
// yield's reset does.
// False when the file cannot be written (the operator is told by the caller).
bool WriteYieldCounters(const std::string& logDir, uint32_t totalTestCount, uint32_t numberOfPass);

}  // namespace kx::console
