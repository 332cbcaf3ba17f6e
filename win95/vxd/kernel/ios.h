// The I/O Supervisor's records and services the driver uses, by their published
// names: device control block (DCB), volume request parameters (VRP), I/O packet
// and request (IOP, IOR), service packets (ISP), event packets (AEP), the
// linkage block (ILB) and the requestor services. Pointers are host pointers;
// only the fields the driver reads or writes are here. The registration packet
// and IOS_Register are in kernel/ios_register.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/ios_register.h"

struct DCB;
struct IOP;
struct IOR;
struct VRP;

// ---------------------------------------------------------------------------
// Device control block.

constexpr uint8_t DCB_TYPE_DISK = 0x00;
constexpr uint8_t DCB_TYPE_CDROM = 0x05;
constexpr uint8_t DCB_TYPE_FLOPPY = 0x0A;

constexpr uint32_t DCB_DEV_WRITEABLE = 0x00000002;  // the device accepts writes
constexpr uint32_t DCB_DEV_PHYSICAL = 0x00008000;   // this DCB is the physical one

// A routine of a calldown chain: called with each IOP travelling down to the device.
using CalldownRoutine = void (*)(IOP* iop);

// One entry of a DCB's calldown chain, topmost first.
struct DCB_cd_entry {
  CalldownRoutine DCB_cd_io_address;
  uint32_t DCB_cd_flags;   // demand flags of the routine
  const void* DCB_cd_ddb;  // identity of the driver that owns the routine
  DCB_cd_entry* DCB_cd_next;
  uint8_t DCB_cd_lgn;  // load group of the routine
};

struct DCB {
  DCB* DCB_physical_dcb;
  DCB_cd_entry* DCB_ptr_cd;  // top of the calldown chain
  VRP* DCB_vrp_ptr;
  uint32_t DCB_dmd_flags;
  uint32_t DCB_device_flags;
  uint8_t DCB_device_type;
  uint8_t DCB_unit_number;  // drive number, 0 = A:
  uint32_t DCB_apparent_blk_size;
  // Apparent geometry (at offsets 0xDF, 0xE3 and 0xE7 of the platform's DCB).
  uint32_t DCB_apparent_head_cnt;
  uint32_t DCB_apparent_cyl_cnt;
  uint32_t DCB_apparent_spt;
};

// ---------------------------------------------------------------------------
// Volume request parameters.

constexpr uint32_t VRP_dmd_partition_offset = 0x4000;  // requester adds the partition offset
constexpr uint32_t VRP_ef_media_change_bits = 0x7;     // any set: the medium may have changed

struct VRP {
  uint32_t VRP_demand_flags;
  uint32_t VRP_event_flags;
  uint16_t VRP_max_sgd;
  uint16_t VRP_max_req_size;  // bytes of IOP and IOR, without scatter-gather room
  uint32_t VRP_delta_to_ior;  // offset of the IOR inside the IOP
  uint32_t VRP_block_size;    // device sector size in bytes
  DCB* VRP_device_handle;     // passed to IOS_SendCommand
  uint32_t VRP_partition_offset;
};

// ---------------------------------------------------------------------------
// I/O request and packet.

constexpr uint16_t IOR_READ = 0;
constexpr uint16_t IOR_WRITE = 1;
constexpr uint16_t IOR_GEN_IOCTL = 13;
// Layers write out what they hold and the device what it caches; no data moves.
constexpr uint16_t IOR_FLUSH_DRIVE = 0x27;
// The drive's companion file: a store the host keeps beside the disk (for the
// journal of volumes that have none of their own), addressed in 512-byte units
// from its start whatever the device's sector size. Reads past its end give
// zeros; discard empties it and removes it. IORS_INVALID_COMMAND: the drive
// has none.
constexpr uint16_t IOR_COMPANION_READ = 0x60;
constexpr uint16_t IOR_COMPANION_WRITE = 0x61;
constexpr uint16_t IOR_COMPANION_FLUSH = 0x62;
constexpr uint16_t IOR_COMPANION_DISCARD = 0x63;

constexpr uint32_t IORF_HIGH_PRIORITY = 0x00000001;
constexpr uint32_t IORF_BYPASS_VOLTRK = 0x00000008;
constexpr uint32_t IORF_16BIT_IOCTL = 0x00000010;  // buffer is the client's DS:DX
constexpr uint32_t IORF_DOUBLE_BUFFER = 0x00000040;
constexpr uint32_t IORF_SYNC_COMMAND = 0x00000100;  // IOS completes it before returning
constexpr uint32_t IORF_VERSION_002 = 0x00000400;
constexpr uint32_t IORF_SRB_VALID = 0x00008000;             // the IOP carries a SCSI request block
constexpr uint32_t IORF_LOGICAL_START_SECTOR = 0x00080000;  // start sector is partition-relative

// Statuses below IORS_ERROR_DESIGNTR are successes.
constexpr uint16_t IORS_SUCCESS = 0x00;
constexpr uint16_t IORS_SUCCESS_WITH_RETRY = 0x01;
constexpr uint16_t IORS_SUCCESS_WITH_ECC = 0x02;
constexpr uint16_t IORS_ERROR_DESIGNTR = 0x10;
constexpr uint16_t IORS_INVALID_SECTOR = 0x10;
constexpr uint16_t IORS_CANCELED = 0x11;
constexpr uint16_t IORS_MEDIA_ERROR = 0x14;
constexpr uint16_t IORS_DEVICE_ERROR = 0x15;
constexpr uint16_t IORS_INVALID_COMMAND = 0x16;
constexpr uint16_t IORS_NO_DEVICE = 0x17;
constexpr uint16_t IORS_NO_MEDIA = 0x18;
constexpr uint16_t IORS_UNCERTAIN_MEDIA = 0x19;
constexpr uint16_t IORS_MEMORY_ERROR = 0x1D;
constexpr uint16_t IORS_TIME_OUT = 0x1E;
constexpr uint16_t IORS_WRITE_PROTECT = 0x1F;
constexpr uint16_t IORS_NOT_READY = 0x20;
constexpr uint16_t IORS_BUSY = 0x21;
constexpr uint16_t IORS_VOL_LOCKED = 0x23;
constexpr uint16_t IORS_VOL_NOT_REMOVABLE = 0x24;

// Completion routine; IOS passes it IOR_req_req_handle.
using IorCallback = void (*)(void* reqHandle);

struct IOR {
  IOR* IOR_next;
  uint16_t IOR_func;
  uint16_t IOR_status;
  uint32_t IOR_flags;
  IorCallback IOR_callback;
  uint32_t IOR_start_addr[2];  // low, high
  uint32_t IOR_xfer_count;     // device sectors
  void* IOR_buffer_ptr;
  uint32_t IOR_private_client;
  uint32_t IOR_private_IOS;
  uint32_t IOR_private_port;
  void* IOR_req_req_handle;
  VRP* IOR_req_vol_handle;
  void* IOR_sgd_lin_phys;  // scatter-gather descriptors, directly after the IOR
  uint8_t IOR_num_sgds;
  uint8_t IOR_vol_designtr;  // drive number
  // Generic IOCTL (IOR_GEN_IOCTL).
  uint16_t IOR_ioctl_drive;
  uint16_t IOR_ioctl_function;       // client AX
  uint16_t IOR_ioctl_control_param;  // client CX
  uint16_t IOR_ioctl_return;         // the device's return code, for the client's AX
  void* IOR_ioctl_buffer_ptr;
  void* IOR_ioctl_client_params;  // the client register block
  uint32_t IOR_requestor_usage[5];
};

// SCSI request block, when IOR_flags has IORF_SRB_VALID.
constexpr uint8_t SCSIOP_READ10 = 0x28;
constexpr uint8_t SCSIOP_READ12 = 0xA8;

struct SCSI_REQUEST_BLOCK {
  uint8_t CdbLength;
  uint8_t Cdb[16];  // command byte 0, logical block address big-endian in bytes 2 to 5
};

struct IOP {
  DCB* IOP_physical_dcb;
  DCB* IOP_original_dcb;
  DCB_cd_entry* IOP_calldown_ptr;  // entry whose routine is running
  SCSI_REQUEST_BLOCK* IOP_srb;
  void* IOP_ios_private;
  IOR IOP_ior;
};

// ---------------------------------------------------------------------------
// IOS service packets (ILB_service_rtn).

constexpr uint16_t ISP_CREATE_IOP = 2;
constexpr uint16_t ISP_DEALLOC_MEM = 4;
constexpr uint16_t ISP_INSERT_CALLDOWN = 5;
constexpr uint16_t ISP_GET_DCB = 7;

struct ISP {
  uint16_t ISP_func;
  uint16_t ISP_result;  // 0 success
};

struct ISP_IOP_create {
  ISP ISP_i_c_hdr;
  uint32_t ISP_IOP_size;
  uint32_t ISP_delta_to_ior;
  uint8_t ISP_i_c_flags;
  IOP* ISP_IOP_ptr;  // returned
};

struct ISP_mem_dealloc {
  ISP ISP_mem_da_hdr;
  void* ISP_mem_ptr_da;
};

struct ISP_calldown_insert {
  ISP ISP_i_cd_hdr;
  DCB* ISP_i_cd_dcb;
  CalldownRoutine ISP_i_cd_req;
  const void* ISP_i_cd_ddb;  // insert above the entry of this driver
  uint32_t ISP_i_cd_expan_len;
  uint32_t ISP_i_cd_flags;
  uint8_t ISP_i_cd_lgn;
};

struct ISP_dcb_get {
  ISP ISP_g_d_hdr;
  uint32_t ISP_g_d_drive;
  DCB* ISP_g_d_dcb;  // returned
};

// ---------------------------------------------------------------------------
// Asynchronous events (the registration packet's event routine).

constexpr uint16_t AEP_CONFIG_DCB = 3;
constexpr uint16_t AEP_SUCCESS = 0;

struct AEP {
  uint16_t AEP_func;
  uint16_t AEP_result;
  const void* AEP_ddb;
  uint8_t AEP_lgn;
};

struct AEP_dcb_config {
  AEP AEP_d_c_hdr;
  DCB* AEP_d_c_dcb;
};

// ---------------------------------------------------------------------------
// The linkage block IOS fills at registration.

struct ILB {
  void (*ILB_service_rtn)(ISP* isp);
  void (*ILB_dprintf_rtn)(const char* text);
  uint32_t (*ILB_io_criteria_rtn)(IOR* ior);  // nonzero: set IORF_DOUBLE_BUFFER
};

// ---------------------------------------------------------------------------
// Requestor services.

constexpr uint8_t IRS_MEDIA_CHECK = 3;

struct IRS {
  uint8_t IRS_func;
  uint8_t IRS_result;  // nonzero: the medium is missing, changed or not ready
  uint8_t IRS_drv;
  VRP* IRS_vrp;
};

// Starts an I/O request on a device. IOS runs the device's calldown chain and
// calls IOR_callback when the request is done (before returning when the request
// has IORF_SYNC_COMMAND).
void IOS_SendCommand(IOR* ior, DCB* dcb);
void IOS_Requestor_Service(IRS* irs);
