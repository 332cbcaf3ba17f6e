// Test controls for the IFSMgr time services: fixed values instead of the
// host's clock and time zone, so date tests do not depend on where or when
// they run. std::nullopt goes back to the host's values.
#pragma once
#include <cstdint>
#include <optional>

namespace win9x {

// Minutes to add to local time to get GMT (-60 for CET in winter). While set,
// IFSMgr_DosToWin32Time converts local time with this bias as well.
void SetTimeZoneBiasForTest(std::optional<int32_t> biasMinutes);
// Packed DOS date (high 16 bits) and time (low 16 bits) IFSMgr_Get_DOSTime returns.
void SetDosTimeForTest(std::optional<uint32_t> dosDateTime);

}  // namespace win9x
