// The fixture every mount test uses: a scratch folder, a volume in it, the
// mount torn down in TearDown whatever the test did.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fuse_test_support.h"

namespace fusetest {

class MountFixture {
 protected:
  void SkipWithoutFuse() {
    const std::string missing = MissingFuse();
    if (!missing.empty()) GTEST_SKIP() << missing;
    // Our own empty configuration folder: no extension map, no options.
    setenv("QUILLFER_WINDIR", dir_.path().c_str(), 1);
    setenv("HOME", dir_.path().c_str(), 1);
    // The mount serves its control device here, apart from other tests' mounts.
    setenv("QUILLFER_DEVICE", (dir_ / "QUILLFER").c_str(), 1);
  }
  // A fresh volume served at mnt; the test stops on failure.
  void MakeAndMount(Kind kind, const std::string& size, const std::string& options = "") {
    ASSERT_TRUE(vol_.Format(kind, size)) << "quillfer format failed";
    std::string why;
    ASSERT_TRUE(vol_.Mount(options, &why)) << why;
  }
  // Unmounts and checks the volume with our checker and fsck_hfs.
  void UnmountAndCheck() {
    ASSERT_EQ(vol_.Unmount(), 0) << vol_.DaemonErrors();
    std::string out;
    EXPECT_EQ(Quillfer("check " + Quote(vol_.image()), &out), 0) << out;
    testsupport::ExpectFsckClean(vol_.image());
  }
  std::string M(const std::string& name) const { return vol_ / name; }

  testsupport::TempDir dir_;
  MountedVolume vol_{dir_};
};

class MountTest : public ::testing::Test, public MountFixture {
 protected:
  void SetUp() override { SkipWithoutFuse(); }
  void TearDown() override { vol_.ForceUnmount(); }
};

template <typename T>
class MountTestWithParam : public ::testing::TestWithParam<T>, public MountFixture {
 protected:
  void SetUp() override { SkipWithoutFuse(); }
  void TearDown() override { vol_.ForceUnmount(); }
};

}  // namespace fusetest
