// Shared set-up of the front-end tests: a loaded driver, drives over fixture
// images, and requests built the way IFSMgr builds them and sent through the
// driver's entry points (the registered mount entry and the function tables).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fsd/entries.h"
#include "fsd/frame.h"
#include "handles/handles.h"
#include "kernel/ifsmgr.h"
#include "kernel/win32_types.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "typemap/ext_map.h"
#include "win9x/cpu.h"
#include "win9x/ifsmgr.h"
#include "win9x/ios.h"
#include "win9x/vmm.h"

namespace frontend_test {

// Runs driver code directly, as every entry into the driver does: with the CPU held.
template <class F>
auto OnCpu(F&& f) {
  win9x::CpuHold cpu;
  return f();
}

// A parsed path as IFSMgr hands it over, from "\"-separated elements.
class PathBuffer {
 public:
  explicit PathBuffer(const std::u16string& path) {
    std::vector<std::u16string> elements;
    std::u16string current;
    for (char16_t c : path) {
      if (c == u'\\') {
        if (!current.empty()) elements.push_back(current);
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    if (!current.empty()) elements.push_back(current);
    storage_.assign(2, 0);
    uint16_t prefix = 4;
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i + 1 == elements.size()) prefix = static_cast<uint16_t>(storage_.size() * 2);
      storage_.push_back(static_cast<uint16_t>(2 + 2 * elements[i].size()));
      for (char16_t c : elements[i]) storage_.push_back(static_cast<uint16_t>(c));
    }
    const auto total = static_cast<uint16_t>(storage_.size() * 2);
    storage_.push_back(0);  // a zero-length element after the last
    storage_[0] = total;
    storage_[1] = elements.empty() ? 4 : prefix;
    last_ = elements.empty() ? std::u16string() : elements.back();
    last_.push_back(0);
  }
  ParsedPath* path() { return reinterpret_cast<ParsedPath*>(storage_.data()); }
  uint16_t* lastName() { return reinterpret_cast<uint16_t*>(last_.data()); }

 private:
  std::vector<uint16_t> storage_;
  std::u16string last_;
};

inline std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}
inline std::string Narrow(const uint16_t* s, size_t limit) {
  std::string out;
  for (size_t i = 0; i < limit && s[i] != 0; ++i) out.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
  return out;
}

inline pIFSFunc VolumeFunction(uint32_t fn) {
  return g_volumeFunctionTable.vfn_func[fn];
}
inline pIFSFunc FileFunction(uint32_t fn) {
  return g_fileHandleTable.hm_func[fn];
}
inline pIFSFunc FindFunction(uint32_t fn) {
  return g_findHandleTable.hm_func[fn];
}

inline ioreq Blank() {
  ioreq req{};
  req.ir_error = 0x1234;
  return req;
}

// Search attributes of a Win32 find that lists everything.
constexpr uint32_t kLongNameSearch = 0x04000000 | 0x20000000;
constexpr uint32_t kWildcards = 0x80000000 | 0x40000000;
constexpr uint32_t kListAll = 0x16 | kLongNameSearch;

struct Opened {
  int32_t result = 0;
  uint32_t fh = 0;
  uint32_t size = 0;
  uint16_t action = 0;
  uint32_t dostime = 0;
  hndlfunc functions{};
};

class FrontEndTest : public testsupport::LoadedDriverTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // An empty Windows directory: no MAC_EMAP.CFG, so no extensions are mapped.
    setenv("QUILLFER_WINDIR", windir_.path().c_str(), 1);
    LoadedDriverTest::SetUp();
    if (HasFatalFailure()) return;
    mount_ = win9x::RegisteredMountEntry();
    ASSERT_NE(mount_, nullptr);
  }

  static void Reset() { testsupport::ResetDriver(); }

  int Attach(const std::string& path, win9x::DriveKind kind = win9x::DriveKind::kHardDisk,
             bool readOnly = false) {
    win9x::DriveOptions options;
    options.kind = kind;
    options.readOnly = readOnly;
    std::string error;
    const int drive = win9x::IosAttachImage(path, options, &error);
    EXPECT_GE(drive, 0) << error;
    return drive;
  }

  // The mount request IFSMgr sends for a drive.
  int32_t Mount(int drive, ioreq* out = nullptr, uint8_t function = 0) {
    ioreq req = Blank();
    req.ir_flags = function;
    req.ir_volh = win9x::IosDriveVrp(drive);
    req.ir_mntdrv = static_cast<uint32_t>(drive);
    const int32_t result = win9x::CallFsd(mount_, &req);
    if (out != nullptr) *out = req;
    return result;
  }
  // Mounts and returns ir_rh; fails the test unless the mount answers 0.
  uintptr_t MountOk(int drive) {
    ioreq req;
    EXPECT_EQ(Mount(drive, &req), 0);
    return req.ir_rh;
  }

  Opened Open(uintptr_t rh, const std::u16string& path, uint8_t action = ACTION_OPENEXISTING,
              uint8_t access = ACCESS_READONLY, uint32_t attr = kLongNameSearch, uint32_t pid = 1) {
    PathBuffer buffer(path);
    Opened o;
    ioreq req = Blank();
    req.ir_rh = rh;
    req.ir_ppath = buffer.path();
    req.ir_uFName = buffer.lastName();
    req.ir_options = action;
    req.ir_flags = access;
    req.ir_attr = attr;
    req.ir_pid = pid;
    req.ir_hfunc = &o.functions;
    o.result = win9x::CallFsd(VolumeFunction(VFN_OPEN), &req);
    o.fh = req.ir_fh;
    o.size = req.ir_size;
    o.action = req.ir_options;
    o.dostime = req.ir_dostime;
    return o;
  }

  struct ReadResult {
    int32_t result;
    uint32_t length;
    uint32_t pos;
  };
  ReadResult Read(uint32_t fh, uint32_t pos, void* buffer, uint32_t length) {
    ioreq req = Blank();
    req.ir_fh = fh;
    req.ir_pos = pos;
    req.ir_data = buffer;
    req.ir_length = length;
    const int32_t r = win9x::CallFsd(FileReadEntry, &req);
    return {r, req.ir_length, req.ir_pos};
  }
  std::vector<uint8_t> ReadAll(uint32_t fh, uint32_t size) {
    std::vector<uint8_t> data(size + 1);
    const ReadResult r = Read(fh, 0, data.data(), size + 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.length, size);
    data.resize(r.length);
    return data;
  }

  int32_t Close(uint32_t fh, uint8_t kind = 2, uint32_t pid = 1) {
    ioreq req = Blank();
    req.ir_fh = fh;
    req.ir_flags = kind;
    req.ir_pid = pid;
    return win9x::CallFsd(FileFunction(HM_CLOSE), &req);
  }

  // Find-open of a path without wildcards: the entry as a listing shows it.
  int32_t FindExact(uintptr_t rh, const std::u16string& path, WIN32_FIND_DATAW* data,
                    uint32_t attr = kListAll) {
    PathBuffer buffer(path);
    hndlfunc functions{};
    ioreq req = Blank();
    req.ir_rh = rh;
    req.ir_ppath = buffer.path();
    req.ir_attr = attr;
    req.ir_data = data;
    req.ir_hfunc = &functions;
    const int32_t r = win9x::CallFsd(VolumeFunction(VFN_FINDOPEN), &req);
    if (r == 0) {
      ioreq close = Blank();
      close.ir_fh = req.ir_fh;
      win9x::CallFsd(FindFunction(HM_CLOSE), &close);
    }
    return r;
  }
  std::u16string ShortNameOf(uintptr_t rh, const std::u16string& path) {
    WIN32_FIND_DATAW data{};
    if (FindExact(rh, path, &data) != 0) return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(data.cAlternateFileName));
  }

  int32_t VolumeCall(uint32_t fn, uintptr_t rh, ioreq* req) {
    req->ir_rh = rh;
    return win9x::CallFsd(VolumeFunction(fn), req);
  }

  // The option to show resource forks (the first mount loads the map file,
  // which resets the options, so this comes after it).
  static void ShowResourceForks(bool on = true) {
    OnCpu([on] {
      if (on) {
        g_extMap.options |= kOptionShowResourceForks;
      } else {
        g_extMap.options &= static_cast<ExtMapOptions>(~kOptionShowResourceForks);
      }
      return 0;
    });
  }

  pIFSFunc mount_ = nullptr;
  testsupport::TempDir windir_;
  testsupport::TempDir scratch_;
};

// SHA-256 of bytes, by sha256sum (the manifests carry the fixtures' hashes).
inline std::string Sha256(const std::vector<uint8_t>& bytes, const testsupport::TempDir& dir) {
  const std::string path = dir / "sha-input";
  testsupport::WriteFileBytes(path, bytes);
  std::string out;
  testsupport::RunCommand("sha256sum '" + path + "'", &out);
  return out.substr(0, 64);
}

// Runs hfsutils commands (a shell fragment) on a mounted image; their state is
// kept in dir. Returns the fragment's exit status.
inline int Hfs(const testsupport::TempDir& dir, const std::string& image, const std::string& commands,
               std::string* out = nullptr) {
  const std::string script = "export HOME='" + dir.path() + "'\ncd '" + dir.path() + "'\nhmount '" + image +
                             "' >/dev/null || exit 99\n(\n" + commands +
                             "\n)\nstatus=$?\nhumount >/dev/null 2>&1\nexit $status\n";
  const std::string path = dir / "hfs.sh";
  testsupport::WriteFileBytes(path, std::vector<uint8_t>(script.begin(), script.end()));
  return testsupport::RunCommand("sh '" + path + "'", out);
}

// A field of one entry of a fixture manifest (tests/data/manifests), as text:
// the value of "field" on the line whose path is path, quotes removed.
inline std::string ManifestField(const std::string& image, const std::string& path,
                                 const std::string& field) {
  const std::string file = std::string(QUILLFER_SOURCE_DIR) + "/tests/data/manifests/" + image + ".json";
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file);
  const std::string text(bytes.begin(), bytes.end());
  const std::string key = "\"path\": \"" + path + "\"";
  size_t at = text.find(key);
  if (at == std::string::npos) return std::string();
  const size_t lineStart = text.rfind('\n', at) + 1;
  const size_t lineEnd = text.find('\n', at);
  const std::string line = text.substr(lineStart, lineEnd - lineStart);
  const std::string name = "\"" + field + "\": ";
  at = line.find(name);
  if (at == std::string::npos) return std::string();
  at += name.size();
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}

}  // namespace frontend_test
