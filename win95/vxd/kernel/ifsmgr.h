// IFSMgr services the driver calls and the IFS records that pass between IFSMgr
// and the driver, by their published names. The host build implements the
// services in host/win9x; the driver knows nothing else of the platform.
// Character-set services are in kernel/ifsmgr_chars.h.
#pragma once
#include <cstdint>

#include "kernel/vmm.h"

// ---------------------------------------------------------------------------
// Parsed paths. Lengths are in bytes and count the length fields themselves; a
// total length of 4 is the empty path (the root). Elements are not terminated.

struct PathElement {
  uint16_t pe_length;  // 2 + 2 * units
  uint16_t pe_unichars[1];
};

struct ParsedPath {
  uint16_t pp_totalLength;
  uint16_t pp_prefixLength;  // up to the last element
  PathElement pp_elements[1];
};

inline const PathElement* IFSNextElement(const PathElement* pel) {
  return reinterpret_cast<const PathElement*>(reinterpret_cast<const uint8_t*>(pel) + pel->pe_length);
}
inline const PathElement* IFSLastElement(const ParsedPath* ppath) {
  return reinterpret_cast<const PathElement*>(reinterpret_cast<const uint8_t*>(ppath) +
                                              ppath->pp_prefixLength);
}
inline const PathElement* IFSEndElement(const ParsedPath* ppath) {
  return reinterpret_cast<const PathElement*>(reinterpret_cast<const uint8_t*>(ppath) +
                                              ppath->pp_totalLength);
}

// ---------------------------------------------------------------------------
// Request packet and function tables.

struct ioreq;
struct hndlmisc;
struct volfunc;

// An IFS entry point: one request in, the sign-extended ir_error out.
using pIFSFunc = int32_t (*)(ioreq* req);

// Version and revision at the head of every function table.
constexpr uint16_t IFS_VERSION = 0x030A;
constexpr uint8_t IFS_REVISION = 0x10;

// Volume functions, in table order.
constexpr uint32_t VFN_DELETE = 0;
constexpr uint32_t VFN_DIR = 1;
constexpr uint32_t VFN_FILEATTRIB = 2;
constexpr uint32_t VFN_FLUSH = 3;
constexpr uint32_t VFN_GETDISKINFO = 4;
constexpr uint32_t VFN_OPEN = 5;
constexpr uint32_t VFN_RENAME = 6;
constexpr uint32_t VFN_SEARCH = 7;
constexpr uint32_t VFN_QUERY = 8;
constexpr uint32_t VFN_DISCONNECT = 9;
constexpr uint32_t VFN_UNCPIPEREQ = 10;
constexpr uint32_t VFN_IOCTL16DRIVE = 11;
constexpr uint32_t VFN_GETDISKPARMS = 12;
constexpr uint32_t VFN_FINDOPEN = 13;
constexpr uint32_t VFN_DASDIO = 14;
constexpr uint32_t NUM_VOLFUNC = 15;

// Handle functions beyond read and write, in table order.
constexpr uint32_t HM_SEEK = 0;
constexpr uint32_t HM_CLOSE = 1;
constexpr uint32_t HM_COMMIT = 2;
constexpr uint32_t HM_FILELOCKS = 3;
constexpr uint32_t HM_FILETIMES = 4;
constexpr uint32_t HM_PIPEREQUEST = 5;
constexpr uint32_t HM_HANDLEINFO = 6;
constexpr uint32_t HM_ENUMHANDLE = 7;
constexpr uint32_t NUM_HNDLMISC = 8;

struct volfunc {
  uint16_t vfn_version;
  uint8_t vfn_revision;
  uint8_t vfn_size;
  pIFSFunc vfn_func[NUM_VOLFUNC];
};

struct hndlmisc {
  uint16_t hm_version;
  uint8_t hm_revision;
  uint8_t hm_size;
  pIFSFunc hm_func[NUM_HNDLMISC];
};

// Filled by open and find-open.
struct hndlfunc {
  pIFSFunc hf_read;
  pIFSFunc hf_write;
  const hndlmisc* hf_misc;
};

// The request packet. Aliases share storage the way IFSMgr's do; no request uses
// two names of one union at once.
struct ioreq {
  union {
    uint32_t ir_length;  // buffer length
    uint32_t ir_attr;    // DOS attributes; the top two bits mark wildcards
    uint32_t ir_tuna;    // mount: 0 refuses name tunnelling
  };
  uint8_t ir_flags;
  uint8_t ir_user;
  uint16_t ir_sfn;
  uint32_t ir_pid;
  ParsedPath* ir_ppath;
  union {
    void* ir_aux1;
    void* ir_volh;          // mount: the device's VRP
    ParsedPath* ir_ppath2;  // rename: destination path
    uint16_t* ir_upath;     // the caller's path as given
    uint16_t ir_sectors;    // disk info: sectors per cluster
  };
  void* ir_data;
  uint16_t ir_options;
  int16_t ir_error;
  uintptr_t ir_rh;  // volume handle (or, answering 284, the VRP address)
  uint32_t ir_fh;
  union {
    uint32_t ir_pos;
    uint32_t ir_size;   // open, attributes: length
    uint32_t ir_attr2;  // rename: destination attributes
  };
  union {
    void* ir_aux2;
    uint16_t* ir_uFName;  // the caller's final name component, NUL-terminated
    uint32_t ir_dostime;  // time low 16 bits, date high 16 bits
    uint32_t ir_mntdrv;   // mount: drive number in the low byte
    uint32_t ir_numfree;  // disk info: free clusters
  };
  union {
    void* ir_aux3;
    hndlfunc* ir_hfunc;            // open, find-open: the record to fill
    const volfunc* ir_vfunc;       // mount: the volume function table
    Client_Reg_Struc* ir_cregptr;  // 16-bit drive IOCTL: the caller's registers
  };
  void* ir_pev;
  uint32_t ir_fsd[16];  // provider work space
};

// ---------------------------------------------------------------------------
// Services.

// IFSMgr_RegisterMount version and driver type used by the driver.
constexpr uint32_t IFSMGRVERSION = 0x22;
constexpr uint32_t NORMAL_FSD = 0;

// Registers the mount entry of a local file system driver; returns the provider
// id, or -1 on refusal.
int32_t IFSMgr_RegisterMount(pIFSFunc mountEntry, uint32_t version, uint32_t driverType);

// Blocks the calling thread until IFSMgr_Wakeup is called with the same key.
// Wakes every thread blocked on that key.
void IFSMgr_Block(const void* key);
void IFSMgr_Wakeup(const void* key);

// Current local date and time packed DOS-style: date in the high 16 bits, time in the low.
uint32_t IFSMgr_Get_DOSTime();
// Minutes to add to local time to get GMT.
int32_t IFSMgr_GetTimeZoneBias();
// DOS date (high 16 bits) and time (low 16 bits) to a 64-bit Win32 file time (UTC).
uint64_t IFSMgr_DosToWin32Time(uint32_t dosDateTime);

// Ring-0 file I/O functions.
constexpr uint32_t R0_OPENCREATFILE = 0xD500;
constexpr uint32_t R0_OPENCREAT_IN_CONTEXT = 0xD501;
constexpr uint32_t R0_READFILE = 0xD600;
constexpr uint32_t R0_READFILE_IN_CONTEXT = 0xD602;
constexpr uint32_t R0_CLOSEFILE = 0xD700;

// Open actions (R0_OPENCREATFILE).
constexpr uint16_t ACTION_OPENEXISTING = 0x01;
constexpr uint16_t ACTION_REPLACEEXISTING = 0x02;
constexpr uint16_t ACTION_CREATENEW = 0x10;
constexpr uint16_t ACTION_OPENALWAYS = 0x11;
constexpr uint16_t ACTION_CREATEALWAYS = 0x12;

// Access modes (low bits of accessMode).
constexpr uint16_t ACCESS_READONLY = 0;
constexpr uint16_t ACCESS_WRITEONLY = 1;
constexpr uint16_t ACCESS_READWRITE = 2;

// Arguments of IFSMgr_Ring0_FileIO; each function reads the fields it names.
struct Ring0FileIoArgs {
  uint32_t handle;      // read, close
  const char* path;     // open
  uint16_t accessMode;  // open
  uint16_t attributes;  // open
  uint16_t action;      // open: ACTION_*
  uint16_t openFlags;   // open
  void* buffer;         // read
  uint32_t count;       // read
  uint32_t position;    // read
};

// Carries out one ring-0 file function. Returns 0 on success with *answer = the
// handle (open), the bytes read (read) or 0 (close); otherwise a Windows error
// number (2 not found, 5 access denied, 6 invalid handle, 1 unknown function),
// *answer unchanged.
uint32_t IFSMgr_Ring0_FileIO(uint32_t function, const Ring0FileIoArgs& args, uint32_t* answer);
