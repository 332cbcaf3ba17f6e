// quillfer info: what the volume is and where it lies. Name, sizes and free
// space come from IFS requests (disk information, query, the volume-label
// entry); format, location, counts, lock state and the dates to the second,
// which no IFS request carries, from reading the image itself (volume_probe).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "cli/volume_probe.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

void Line(const char* label, const std::string& value) {
  std::printf("%-18s %s\n", label, value.c_str());
}

std::string FormatMacDate(const MacDate& d) {
  if (d.year == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour, d.minute,
                d.second);
  return text;
}

// "BD (0x4244)": the two letters the volume header starts with.
std::string SignatureText(uint16_t signature) {
  char text[24];
  const auto printable = [](int c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; };
  std::snprintf(text, sizeof text, "%c%c (0x%04X)", printable(signature >> 8), printable(signature & 0xFF),
                signature);
  return text;
}

const char* JournalText(ProbedJournal journal) {
  switch (journal) {
    case ProbedJournal::kEmpty:
      return "yes, empty";
    case ProbedJournal::kPending:
      // The counts and dates above are already the replayed ones.
      return "yes, holds an interrupted change (replayed when opened)";
    case ProbedJournal::kDamaged:
      return "yes, damaged";
    default:
      return "yes, unreadable";
  }
}

std::string Bytes(uint64_t bytes) {
  return std::to_string(bytes) + " bytes (" + HumanSize(bytes) + ")";
}

}  // namespace

int RunInfo(const CommandLine& cmd) {
  Session session;
  if (!session.Open(cmd.positional[0], cmd.options)) return kExitFailure;
  win9x::IfsVolume& volume = session.volume();

  win9x::IfsDiskInfo disk;
  int32_t result = win9x::IfsGetDiskInfo(volume, &disk);
  if (result != 0) {
    ReportError(session.image(), ErrorText(result));
    return kExitFailure;
  }
  win9x::IfsQueryInfo query;
  result = win9x::IfsQuery(volume, &query);
  if (result != 0) {
    ReportError(session.image(), ErrorText(result));
    return kExitFailure;
  }
  win9x::FindEntry label;
  const int32_t labelResult = win9x::IfsVolumeLabel(volume, &label);

  VolumeProbe probe;
  std::string why;
  const bool probed = ProbeVolume(session.image(), cmd.options.drive, &probe, &why);

  Line("Format:",
       probed && probe.format != ProbedFormat::kNone ? ProbedFormatName(probe.format) : query.fileSystemName);
  if (probed && probe.format != ProbedFormat::kNone) Line("Signature:", SignatureText(probe.signature));
  Line("Volume name:", labelResult == 0 ? win9x::Utf16ToUtf8(label.longName) : "-");
  if (probed) {
    std::string where = probe.partitionMap ? "Apple partition map entry, " : "";
    if (probe.format == ProbedFormat::kHfsPlusWrapped) where = "inside the HFS wrapper, ";
    where += "block " + std::to_string(probe.startBlock) + " (byte " +
             std::to_string(probe.startBlock * 512) + ")";
    Line("Starts at:", where);
    Line("Partition size:",
         std::to_string(probe.sizeBlocks) + " blocks of 512 (" + HumanSize(probe.sizeBlocks * 512) + ")");
  }
  Line("Allocation block:", std::to_string(disk.clusterBytes()) + " bytes");
  Line("Total space:", Bytes(disk.clusterBytes() * disk.totalClusters) + ", " +
                           std::to_string(disk.totalClusters) + " blocks");
  Line("Free space:",
       Bytes(disk.clusterBytes() * disk.freeClusters) + ", " + std::to_string(disk.freeClusters) + " blocks");
  if (probed) {
    Line("Files:", std::to_string(probe.fileCount));
    Line("Folders:", std::to_string(probe.folderCount) + " (besides the root)");
  }
  if (probed && probe.format != ProbedFormat::kNone) {
    Line("Created:", FormatMacDate(probe.created));
    Line("Modified:", FormatMacDate(probe.modified));
  } else if (labelResult == 0) {
    Line("Created:", FormatLocalTime(win9x::Win32TimeToUnix(label.creationTime), true));
    Line("Modified:", FormatLocalTime(win9x::Win32TimeToUnix(label.lastWriteTime), true));
  }
  // The command itself always attaches read-only; what matters to the user is
  // whether the volume or the image file would take writes.
  std::string locked = "no";
  if (probe.softwareLock || probe.hardwareLock) {
    locked = "yes (volume locked)";
  } else if (probe.journal == ProbedJournal::kUnreadable) {
    locked = "yes (its journal is on another device or cannot be read, so its state is unknown)";
  } else if (cmd.options.drive.kind == win9x::DriveKind::kCdRom) {
    locked = "yes (CD-ROM)";
  } else if (access(session.image().c_str(), W_OK) != 0) {
    locked = "yes (image file is read-only)";
  }
  Line("Write-protected:", locked);
  if (probe.journal != ProbedJournal::kNone) {
    Line("Journal:", JournalText(probe.journal));
  }
  Line("File system:",
       query.fileSystemName + ", names up to " + std::to_string(query.maxNameLength) + " characters");
  return kExitOk;
}

}  // namespace cli
