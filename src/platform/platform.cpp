/*
 * Keeps one atomic pointer per platform interface and generates the slots, the copying and the
 * accessors from the same macro table, so they cannot drift apart. Backends are not owned here:
 * whoever installs one must keep it alive until it is replaced and no thread still uses it.
 */
#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kx::platform {

namespace {

// Backends are installed between runs, read from every thread.
struct InstalledBackends {
#define KX_PLATFORM_SLOT(Interface, member, accessor) std::atomic<Interface*> member{nullptr};
  KX_PLATFORM_INTERFACES(KX_PLATFORM_SLOT)
#undef KX_PLATFORM_SLOT
};

InstalledBackends g_installed;

[[noreturn]] void NoBackend(const char* interface) {
  std::fprintf(stderr,
               "kx platform: no %s backend is installed. The program installs the Linux "
               "backends at start-up (platform::InstallLinuxBackends); a test installs its own "
               "(ScopedPlatform, TestPlatform).\n",
               interface);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void Install(const Backends& b) {
// Each slot is stored by itself; the set as a whole is not swapped atomically, so a concurrent
// reader could see a mix of old and new backends.
#define KX_PLATFORM_STORE(Interface, member, accessor) g_installed.member = b.member;
  KX_PLATFORM_INTERFACES(KX_PLATFORM_STORE)
#undef KX_PLATFORM_STORE
}

Backends Installed() {
  Backends b;
#define KX_PLATFORM_LOAD(Interface, member, accessor) b.member = g_installed.member.load();
  KX_PLATFORM_INTERFACES(KX_PLATFORM_LOAD)
#undef KX_PLATFORM_LOAD
  return b;
}

// #Interface turns the table's type name into the text of the abort message.
#define KX_PLATFORM_ACCESSOR_BODY(Interface, member, accessor) \
  Interface& accessor() {                                      \
    Interface* p = g_installed.member.load();                  \
    if (p == nullptr) NoBackend(#Interface);                   \
    return *p;                                                 \
  }
KX_PLATFORM_INTERFACES(KX_PLATFORM_ACCESSOR_BODY)
#undef KX_PLATFORM_ACCESSOR_BODY

}  // namespace kx::platform
