// IOS_Register as the driver calls it, handed to the host I/O supervisor.
#include "kernel/ios_register.h"
#include "win9x/ios_api.h"

uint32_t IOS_Register(void* drp) {
  return win9x::IosRegister(drp);
}
