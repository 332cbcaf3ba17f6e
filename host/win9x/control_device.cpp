// The control device's server: one listening thread, one thread per connection
// (the editor keeps its handle open for its whole run, and `quillfer map` must
// still get through). Every request goes to the driver's control procedure,
// which takes the CPU like any other call into the driver.
#include "win9x/control_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shared/control_frame.h"
#include "win9x/control_client.h"
#include "win9x/ifsmgr.h"

namespace win9x {
namespace {

// More than the editor and a few scripts ever hold at once.
constexpr size_t kMaxConnections = 32;

struct Connection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
};

struct Server {
  std::mutex mutex;  // guards everything below once the thread runs
  bool running = false;
  std::string path;
  ino_t inode = 0;
  dev_t device = 0;
  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::thread thread;
  std::vector<std::unique_ptr<Connection>> connections;
};

Server& TheServer() {
  static Server server;
  return server;
}

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void SendRefusal(int fd) {
  uint8_t head[kControlReplyHeaderSize];
  EncodeControlReplyHeader({kControlReplyMagic, kControlFrameRefused, 0, 0, 0}, head);
  WriteFully(fd, head, sizeof head);
}

// Serves the connection's frames until the peer hangs up or breaks the rules.
void Serve(Connection* c) {
  for (;;) {
    uint8_t head[kControlRequestHeaderSize];
    ControlRequestHeader request;
    if (!ReadFully(c->fd, head, sizeof head)) break;
    if (!DecodeControlRequestHeader(head, &request)) {
      SendRefusal(c->fd);
      break;
    }
    std::vector<uint8_t> in(request.inputLength);
    std::vector<uint8_t> out(request.outputCapacity, 0);
    if (!ReadFully(c->fd, in.data(), in.size())) break;
    uint32_t returned = 0;
    const uint32_t result =
        SendDeviceIoControl(request.code, in.empty() ? nullptr : in.data(), request.inputLength,
                            out.empty() ? nullptr : out.data(), request.outputCapacity, &returned);
    std::vector<uint8_t> reply(kControlReplyHeaderSize + out.size() + in.size());
    EncodeControlReplyHeader({kControlReplyMagic, result, returned > request.outputCapacity ? 0 : returned,
                              request.outputCapacity, request.inputLength},
                             reply.data());
    if (!out.empty()) std::memcpy(reply.data() + kControlReplyHeaderSize, out.data(), out.size());
    if (!in.empty()) std::memcpy(reply.data() + kControlReplyHeaderSize + out.size(), in.data(), in.size());
    if (!WriteFully(c->fd, reply.data(), reply.size())) break;
  }
  // The peer sees the end now; the descriptor is closed when the thread is reaped.
  shutdown(c->fd, SHUT_RDWR);
  c->done = true;
}

void ReapFinished(Server& s) {
  for (auto it = s.connections.begin(); it != s.connections.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      close((*it)->fd);
      it = s.connections.erase(it);
    } else {
      ++it;
    }
  }
}

void Accept(Server& s) {
  const int fd = accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred cred{};
  socklen_t len = sizeof cred;
  std::lock_guard<std::mutex> lock(s.mutex);
  ReapFinished(s);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !ControlPeerAllowed(cred.uid, geteuid()) ||
      s.connections.size() >= kMaxConnections) {
    SendRefusal(fd);
    close(fd);
    return;
  }
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  Connection* raw = c.get();
  c->thread = std::thread(Serve, raw);
  s.connections.push_back(std::move(c));
}

void ListenLoop(Server* s) {
  for (;;) {
    pollfd fds[2] = {{s->listenFd, POLLIN, 0}, {s->wakeRead, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) Accept(*s);
  }
}

// The folder of a default path is ours alone: made 0700, or refused when someone
// else owns it. A folder named through QUILLFER_DEVICE is the user's choice; it
// must exist, and the socket's own mode and the peer check guard the device.
bool PrepareFolder(const std::string& path, bool chosen, std::string* error) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  if (chosen) return true;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Errno(dir);
    return false;
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *error = Errno(dir);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    *error = dir + ": not a folder of this user's; refusing to serve the control device there";
    return false;
  }
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    *error = Errno(dir);
    return false;
  }
  return true;
}

// A socket nobody answers is what a dead server leaves; one that answers is live.
bool ClearStaleSocket(const std::string& path, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    *error = path + ": exists and is not a socket";
    return false;
  }
  ControlDeviceHandle probe;
  std::string ignored;
  if (probe.Open(path, &ignored)) {
    *error = path + ": another process is serving the control device";
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = Errno(path);
    return false;
  }
  return true;
}

bool Bind(Server& s, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s.path.size() >= sizeof addr.sun_path) {
    *error = s.path + ": path too long for a socket";
    return false;
  }
  std::memcpy(addr.sun_path, s.path.c_str(), s.path.size() + 1);
  s.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listenFd < 0) {
    *error = Errno("socket");
    return false;
  }
  // Closed to everyone but the owner from the moment it exists.
  fchmod(s.listenFd, 0600);
  if (bind(s.listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    *error = errno == EADDRINUSE ? s.path + ": another process is serving the control device" : Errno(s.path);
    return false;
  }
  struct stat st;
  if (chmod(s.path.c_str(), 0600) != 0 || lstat(s.path.c_str(), &st) != 0) {
    *error = Errno(s.path);
    unlink(s.path.c_str());
    return false;
  }
  s.inode = st.st_ino;
  s.device = st.st_dev;
  if (listen(s.listenFd, 16) != 0) {
    *error = Errno(s.path);
    unlink(s.path.c_str());
    return false;
  }
  return true;
}

void CloseFds(Server& s) {
  for (int* fd : {&s.listenFd, &s.wakeRead, &s.wakeWrite}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace

bool ControlPeerAllowed(uid_t peer, uid_t self) {
  return peer == self;
}

bool StartControlDevice(std::string* error, const std::string& given) {
  Server& s = TheServer();
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (s.running) {
    *error = "the control device is already served at " + s.path;
    return false;
  }
  s.path = given.empty() ? ControlDevicePath() : given;
  const bool chosen = !given.empty() || std::getenv("QUILLFER_DEVICE") != nullptr;
  int wake[2];
  if (!PrepareFolder(s.path, chosen, error)) return false;
  // Two servers starting at once must not both find the socket stale and the
  // second unlink the first one's live socket: probe, unlink and bind under a lock.
  const std::string lockPath = s.path + ".lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *error = Errno(lockPath);
    if (lock >= 0) close(lock);
    return false;
  }
  const bool bound = ClearStaleSocket(s.path, error) && Bind(s, error);
  close(lock);
  if (!bound) {
    CloseFds(s);
    return false;
  }
  if (pipe2(wake, O_CLOEXEC) != 0) {
    *error = Errno("pipe");
    unlink(s.path.c_str());
    CloseFds(s);
    return false;
  }
  s.wakeRead = wake[0];
  s.wakeWrite = wake[1];
  s.running = true;
  s.thread = std::thread(ListenLoop, &s);
  return true;
}

void StopControlDevice() {
  Server& s = TheServer();
  if (!s.running) return;
  const char stop = 1;
  if (write(s.wakeWrite, &stop, 1) < 0) {
    // The pipe cannot be full; closing the socket below still ends the loop's work.
  }
  s.thread.join();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& c : s.connections) shutdown(c->fd, SHUT_RDWR);
    for (auto& c : s.connections) {
      c->thread.join();
      close(c->fd);
    }
    s.connections.clear();
  }
  // Another server may have replaced a socket we no longer answer on; leave its own.
  struct stat st;
  if (lstat(s.path.c_str(), &st) == 0 && st.st_ino == s.inode && st.st_dev == s.device)
    unlink(s.path.c_str());
  CloseFds(s);
  s.running = false;
  s.path.clear();
}

std::string ServedControlDevicePath() {
  Server& s = TheServer();
  return s.running ? s.path : std::string();
}

}  // namespace win9x
