// The control device: frames through the socket reach the driver's control
// procedure in this process; the socket is the owner's alone; broken frames,
// stale sockets and live servers are dealt with without stopping service.
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "map/driver_channel.h"
#include "map/map_messages.h"
#include "shared/control_frame.h"
#include "shared/control_request.h"
#include "shared/ext_map_links.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "typemap/ext_map.h"
#include "win9x/control_client.h"
#include "win9x/control_device.h"
#include "win9x/ifs_volume.h"
#include "win9x/ifsmgr.h"

namespace {

using testsupport::TempDir;
using win9x::ControlDeviceHandle;

// Stands in for another server: binds and listens at path but accepts nothing itself. The caller
// owns the descriptor and the socket file, and closing the first does not remove the second. A
// failed bind or listen is reported, yet the descriptor is still returned.
int ListeningSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address and the size less one keep the name NUL-terminated; a path longer than
  // sun_path would be cut short.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  EXPECT_EQ(listen(fd, 4), 0);
  return fd;
}

// One status request over h. A failed call and a reply of the wrong size both come back as 0, so
// callers compare with kStatusRunning and take 0 as no usable answer.
uint32_t Status(ControlDeviceHandle& h) {
  uint8_t request[kQueryStatusRequestSize];
  BuildQueryStatusRequest(request);
  uint8_t reply[kControlReplySize] = {};
  uint32_t returned = 0;
  if (!h.IoControl(kQuillferControlCode, request, sizeof request, reply, sizeof reply, &returned)) return 0;
  return returned == kControlReplySize ? DecodeControlReply(reply) : 0;
}

// Sends raw bytes and reads what comes back until the server closes.
std::string RawExchange(const std::string& path, const std::string& bytes) {
  ControlDeviceHandle h;
  std::string error;
  EXPECT_TRUE(h.Open(path, &error)) << error;
  win9x::WriteFully(h.fd(), bytes.data(), bytes.size());
  // Ends the sending side while the receiving side stays open. A frame that promises 24 bytes and
  // brings 3 then meets end of input; without this, a server waiting for the other 21 and the read
  // loop below would wait for each other.
  shutdown(h.fd(), SHUT_WR);
  std::string back;
  char buf[256];
  ssize_t n;
  while ((n = read(h.fd(), buf, sizeof buf)) > 0) back.append(buf, static_cast<size_t>(n));
  return back;
}

// Encodes the four values as given, so a test can announce lengths that the bytes after it do not
// match. The string is built with an explicit length because the encoded numbers may contain zero
// bytes.
std::string Header(uint32_t magic, uint32_t code, uint32_t in, uint32_t out) {
  uint8_t h[kControlRequestHeaderSize];
  EncodeControlRequestHeader({magic, code, in, out}, h);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

// The driver is loaded in this process, so tests can compare g_extMap directly with what went
// through the socket. The server is not started by SetUp: several tests first put something else
// at path_ or choose another path.
class ControlDeviceTest : public testsupport::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    setenv("QUILLFER_WINDIR", windir_.path().c_str(), 1);
    ASSERT_TRUE(win9x::EnsureDriverLoaded());
    path_ = dir_ / "QUILLFER";
  }
  void TearDown() override {
    // Runs after every test, including those that have already stopped the server themselves or
    // never got one started.
    win9x::StopControlDevice();
    unsetenv("QUILLFER_WINDIR");
    LoadedDriverTest::TearDown();
  }
  void Start() {
    std::string error;
    ASSERT_TRUE(win9x::StartControlDevice(&error, path_)) << error;
  }
  // Opens a new connection each time, so true means that the server still accepts callers and
  // answers them, whatever became of earlier connections.
  bool Serves() {
    ControlDeviceHandle h;
    std::string error;
    return h.Open(path_, &error) && Status(h) == kStatusRunning;
  }

  TempDir windir_;
  TempDir dir_;
  std::string path_;
};

TEST_F(ControlDeviceTest, RequestsReachTheControlProcedure) {
  Start();
  ControlDeviceHandle h;
  std::string error;
  ASSERT_TRUE(h.Open(path_, &error)) << error;
  EXPECT_EQ(Status(h), kStatusRunning);

  // A map push over one connection, as the editor sends it.
  uint8_t head[kSetCountAndOptionsRequestSize];
  // The count goes first and the entry follows under index 0, both over the same handle.
  BuildSetCountAndOptionsRequest(1, kOptionTruncateLongNames, head);
  ASSERT_TRUE(h.IoControl(kQuillferControlCode, head, sizeof head, nullptr, 0, nullptr));
  ExtMapFileEntry link = {};
  // Only the four characters are copied; the terminator that the extension needs when read as a C
  // string comes from the zeroed struct. Creator and type are four bytes without one, hence the
  // explicit length when the type is compared.
  std::memcpy(link.extension, ".TXT", 4);
  std::memcpy(link.creator, "ttxt", 4);
  std::memcpy(link.type, "TEXT", 4);
  link.direction = static_cast<uint16_t>(MapDirection::Both);
  uint8_t entry[kSetEntryRequestSize];
  BuildSetEntryRequest(link, 0, entry);
  ASSERT_TRUE(h.IoControl(kQuillferControlCode, entry, sizeof entry, nullptr, 0, nullptr));
  EXPECT_EQ(g_extMap.count, 1);
  EXPECT_EQ(g_extMap.options, kOptionTruncateLongNames);
  EXPECT_EQ(std::string(g_extMap.entries[0].extension), ".TXT");
  EXPECT_EQ(std::string(g_extMap.entries[0].type, 4), "TEXT");

  // The driver answers SetDriveGeometry inside the input buffer; it comes back.
  SetDriveGeometryRequest geometry = {kDriveGeometrySelector, 0, 9, 2, 18};
  uint8_t g[kSetDriveGeometryRequestSize];
  BuildSetDriveGeometryRequest(geometry, g);
  ASSERT_TRUE(h.IoControl(kQuillferControlCode, g, sizeof g, nullptr, 0, nullptr));
  // Decoding into the struct that was sent replaces its values, so the result checked next is the
  // one that came back in g.
  ASSERT_TRUE(DecodeSetDriveGeometryRequest(g, sizeof g, &geometry));
  EXPECT_EQ(geometry.result, kDriveGeometryNoDcb);

  // Another code fails as the control procedure answers it, and the handle stays.
  uint32_t returned = 7;
  // The count starts at 7 so that the 0 checked next shows the failed call wrote it.
  EXPECT_FALSE(h.IoControl(0x2000, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(Status(h), kStatusRunning);
}

TEST_F(ControlDeviceTest, DefaultFolderAndSocketAreTheOwnersAlone) {
  const char* oldDevice = std::getenv("QUILLFER_DEVICE");
  // Copied into a string because the pointer from getenv need not stay valid once the variable is
  // unset. With the variable gone, a setting of the surrounding environment cannot choose the path
  // in place of XDG_RUNTIME_DIR.
  const std::string saved = oldDevice ? oldDevice : "";
  unsetenv("QUILLFER_DEVICE");
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  std::string error;
  ASSERT_TRUE(win9x::StartControlDevice(&error)) << error;
  EXPECT_EQ(win9x::ServedControlDevicePath(), dir_ / "quillfer/QUILLFER");
  struct stat folder, sock;
  ASSERT_EQ(stat((dir_ / "quillfer").c_str(), &folder), 0);
  // lstat looks at the entry itself, so a symbolic link to a socket would not pass for one.
  ASSERT_EQ(lstat((dir_ / "quillfer/QUILLFER").c_str(), &sock), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(S_ISSOCK(sock.st_mode));
  EXPECT_EQ(sock.st_mode & 0777, 0600u);
  win9x::StopControlDevice();
  EXPECT_NE(access((dir_ / "quillfer/QUILLFER").c_str(), F_OK), 0) << "the socket outlived its server";
  unsetenv("XDG_RUNTIME_DIR");
  if (!saved.empty()) setenv("QUILLFER_DEVICE", saved.c_str(), 1);
}

TEST_F(ControlDeviceTest, DefaultFolderOfSomeoneElseIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  ASSERT_EQ(mkdir((dir_ / "quillfer").c_str(), 0755), 0);
  // The id only has to differ from the 0 this test runs under. The error text is checked too, so
  // that a start failing for some other reason does not count as this refusal.
  ASSERT_EQ(chown((dir_ / "quillfer").c_str(), 65534, 65534), 0);
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  const char* oldDevice = std::getenv("QUILLFER_DEVICE");
  const std::string saved = oldDevice ? oldDevice : "";
  unsetenv("QUILLFER_DEVICE");
  std::string error;
  EXPECT_FALSE(win9x::StartControlDevice(&error));
  EXPECT_NE(error.find("not a folder of this user's"), std::string::npos) << error;
  unsetenv("XDG_RUNTIME_DIR");
  if (!saved.empty()) setenv("QUILLFER_DEVICE", saved.c_str(), 1);
}

// The bare comparison needs neither root nor a server. Root gets no exception on either side: 0
// with 1000 and 1000 with 0 are both refused.
TEST(ControlPeer, OnlyTheSameUser) {
  EXPECT_TRUE(win9x::ControlPeerAllowed(1000, 1000));
  EXPECT_TRUE(win9x::ControlPeerAllowed(0, 0));
  EXPECT_FALSE(win9x::ControlPeerAllowed(0, 1000));
  EXPECT_FALSE(win9x::ControlPeerAllowed(1001, 1000));
  EXPECT_FALSE(win9x::ControlPeerAllowed(1000, 0));
}

TEST_F(ControlDeviceTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to connect as another user; the check itself is tested above";
  Start();
  // Open the way past the file modes, so only the peer check stands in between.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  // The child carries on with only the calling thread and connects back to the server in the
  // parent. It leaves by _exit on every path, so that it does not run the fixture's teardown or
  // remove the temporary folders the parent still uses.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once setuid has given up root, setgid to another group would
    // fail.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    ControlDeviceHandle h;
    std::string error;
    if (!h.Open(path_, &error)) _exit(4);
    // Connecting is expected to work even for the wrong user; the refusal shows as a status
    // request without a usable answer, which gives exit code 0.
    _exit(Status(h) == kStatusRunning ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: served another user; 3, 4: the test could not connect";
  EXPECT_TRUE(Serves());
}

TEST_F(ControlDeviceTest, BrokenFramesEndTheirConnectionOnly) {
  Start();
  // Each case breaks one thing. The wrong magic brings the 2 bytes it announces, so only the magic
  // is at fault. The oversized ones send no data, so the header alone must be enough to refuse
  // them, the output one by a single byte over the limit. The short header is 6 bytes, counted
  // explicitly because of the zero byte inside.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"wrong magic", Header(0x12345678, kQuillferControlCode, 2, 4) + std::string(2, '\0')},
      {"oversized input", Header(kControlRequestMagic, kQuillferControlCode, 1u << 30, 4)},
      {"oversized output", Header(kControlRequestMagic, kQuillferControlCode, 2, kControlFrameMaxBuffer + 1)},
      {"short header", std::string("QFRQ\0\x10", 6)},
      {"input cut short", Header(kControlRequestMagic, kQuillferControlCode, 24, 0) + "abc"},
  };
  for (const auto& c : cases) {
    const std::string back = RawExchange(path_, c.bytes);
    // Two endings are accepted: a lone reply header saying refused, or a close without a byte.
    // Part of a header, or anything after a whole one, fails.
    if (back.size() >= kControlReplyHeaderSize) {
      ControlReplyHeader reply;
      ASSERT_TRUE(DecodeControlReplyHeader(reinterpret_cast<const uint8_t*>(back.data()), &reply)) << c.name;
      EXPECT_EQ(reply.result, kControlFrameRefused) << c.name;
      EXPECT_EQ(back.size(), kControlReplyHeaderSize) << c.name;
    } else {
      EXPECT_TRUE(back.empty()) << c.name;
    }
    EXPECT_TRUE(Serves()) << "after " << c.name;
  }
  // A well-formed frame with a huge output buffer is refused by the client itself.
  ControlDeviceHandle h;
  std::string error;
  ASSERT_TRUE(h.Open(path_, &error));
  uint8_t request[kQueryStatusRequestSize];
  BuildQueryStatusRequest(request);
  EXPECT_FALSE(
      h.IoControl(kQuillferControlCode, request, sizeof request, nullptr, 1u << 20, nullptr, &error));
}

TEST_F(ControlDeviceTest, StaleSocketIsReplaced) {
  // Closing the descriptor leaves the socket file behind with nobody listening, so connecting to
  // it is refused. That is what sets it apart from the live socket in the next test.
  close(ListeningSocket(path_));  // a server that died without cleaning up
  struct stat st;
  // Makes sure the leftover is really there; otherwise the start below would only show that a free
  // path works.
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  Start();
  EXPECT_TRUE(Serves());
}

TEST_F(ControlDeviceTest, LiveSocketIsNotStolen) {
  const int other = ListeningSocket(path_);
  std::string error;
  EXPECT_FALSE(win9x::StartControlDevice(&error, path_));
  EXPECT_NE(error.find("another process is serving"), std::string::npos) << error;
  // The other server still gets its callers.
  ControlDeviceHandle h;
  // The connection completes in the listen backlog before anyone accepts it, so opening and
  // accepting can follow each other in one thread.
  ASSERT_TRUE(h.Open(path_, &error)) << error;
  const int accepted = accept(other, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  close(accepted);
  close(other);
  // This socket belongs to the test, not to the control device, so the test removes its file.
  unlink(path_.c_str());
}

TEST_F(ControlDeviceTest, SecondStartAndOtherFilesAreRefused) {
  Start();
  std::string error;
  EXPECT_FALSE(win9x::StartControlDevice(&error, dir_ / "OTHER"));
  EXPECT_TRUE(Serves());
  // Stopping removes the socket, which leaves the path free for an ordinary file. Unlike a stale
  // socket, that file must make the start fail and keep its bytes.
  win9x::StopControlDevice();
  testsupport::WriteFileBytes(path_, {'k', 'e', 'e', 'p'});
  EXPECT_FALSE(win9x::StartControlDevice(&error, path_));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  EXPECT_EQ(testsupport::ReadFileBytes(path_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(ControlDeviceTest, StopClosesOpenHandlesAndStartsAgain) {
  Start();
  ControlDeviceHandle h;
  std::string error;
  ASSERT_TRUE(h.Open(path_, &error));
  EXPECT_EQ(Status(h), kStatusRunning);
  win9x::StopControlDevice();
  // The request comes before the look at IsOpen: a lost connection must both fail the call and
  // leave the handle closed, whereas a code the driver turns down leaves it open.
  EXPECT_EQ(Status(h), 0u);
  EXPECT_FALSE(h.IsOpen());
  Start();
  EXPECT_TRUE(Serves());
}

TEST_F(ControlDeviceTest, EditorChecksAndPushesThroughTheDevice) {
  editor::DriverChannel absent;
  // Nothing listens yet, so opening fails, and checking a channel that never opened must still
  // give a state the editor has a message for.
  EXPECT_FALSE(absent.OpenDriver(path_));
  EXPECT_EQ(absent.CheckDriver(), editor::DriverState::NotRunning);
  const editor::MessagePair notRunning = editor::NotRunningMessage(editor::DriverState::NotRunning);
  EXPECT_EQ(notRunning.titleId, editor::kMsgNotInstalledTitle);
  EXPECT_EQ(notRunning.textId, editor::kMsgNotInstalled);

  Start();
  editor::DriverChannel channel;
  ASSERT_TRUE(channel.OpenDriver(path_));
  EXPECT_EQ(channel.CheckDriver(), editor::DriverState::Running);
  ExtMapFile map;
  ResetExtMapFile(&map);
  map.options = kOptionShowResourceForks;
  // Inserted in reverse order, yet .A is expected at index 0 of the driver's map, so InsertLink
  // has to do the ordering. The type is the extension's letter followed by XYZ, so .B gives BXYZ.
  for (const char* ext : {".B", ".A"}) {
    ExtMapFileEntry e = {};
    std::memcpy(e.extension, ext, 2);
    std::memcpy(e.creator, "ABCD", 4);
    std::memcpy(e.type, ext + 1, 1);
    std::memcpy(e.type + 1, "XYZ", 3);
    e.direction = 2;
    InsertLink(&map, e);
  }
  const editor::PushResult pushed = editor::PushMap(dir_ / "MAC_EMAP.CFG", map, &channel);
  EXPECT_TRUE(pushed.saved);
  EXPECT_TRUE(pushed.pushed);
  EXPECT_EQ(g_extMap.count, 2);
  EXPECT_EQ(g_extMap.options, kOptionShowResourceForks);
  EXPECT_EQ(std::string(g_extMap.entries[0].extension), ".A");
  EXPECT_EQ(std::string(g_extMap.entries[1].creator, 4), "ABCD");

  // A save that fails still pushes: the map in memory is what the user sees.
  map.options = 0;
  const editor::PushResult unsaved = editor::PushMap(dir_ / "no/such/MAC_EMAP.CFG", map, &channel);
  EXPECT_FALSE(unsaved.saved);
  EXPECT_TRUE(unsaved.pushed);
  EXPECT_EQ(g_extMap.options, 0u);
}

TEST_F(ControlDeviceTest, EditorSeesADriverThatCouldNotRegister) {
  // SetUp has already loaded the driver, so it is reset and loaded again with registration
  // refused. The refusal is lifted right after the load to keep it from reaching later tests.
  testsupport::ResetDriver();
  win9x::SetRefuseMountRegistration(true);
  win9x::EnsureDriverLoaded();
  win9x::SetRefuseMountRegistration(false);
  Start();
  editor::DriverChannel channel;
  ASSERT_TRUE(channel.OpenDriver(path_));
  EXPECT_EQ(channel.CheckDriver(), editor::DriverState::NotRegistered);
  // The channel did open, since the device serves even for a driver that is not registered; the
  // check closes it again, so nothing can be pushed through it.
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(editor::NotRunningMessage(editor::DriverState::NotRegistered).textId, editor::kMsgNotRegistered);
}

}  // namespace
