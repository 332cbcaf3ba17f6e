// Empty volumes of every kind the driver writes, made the way a user makes
// them: HFS, HFS Plus and HFSX by our formatter (journal-less, as `quillfer
// format` leaves them), journaled HFS Plus by Apple's newfs_hfs -J.
#pragma once
#include <cstdint>
#include <string>

namespace testsupport {

enum class VolumeKind { kHfs, kHfsPlus, kHfsx, kJournaledHfsPlus };

const char* VolumeKindName(VolumeKind kind);

// Makes an empty volume of `bytes` named `name` in a new image at path. False
// with *why; *skip set when only a missing outside tool stood in the way.
bool MakeEmptyVolume(VolumeKind kind, const std::string& path, uint64_t bytes, const std::string& name,
                     std::string* why, bool* skip);

}  // namespace testsupport
