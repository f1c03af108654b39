// A device's identity and the list of devices it trusts: made once, kept private, read back,
// refused when damaged.

#include "zentrel/transfer/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/log_and_environment.h"
#include "transfer/support/link_fixtures.h"
#include "zentrel/transfer/paired_devices.h"

namespace {

using zt::test::LinkScratchFolder;

unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DeviceIdentity, IsMadeOnceInAPrivateFolderAndReusedAfterwards) {
  LinkScratchFolder scratch;
  const std::string folder = scratch.path() + "/config/zentrel/handoff";
  ZTError error;
  auto first = ZTDeviceIdentity::loadOrCreate(folder, &error);
  ASSERT_NE(first, nullptr) << error.description();
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder + "/identity.pem"), 0600u);
  EXPECT_EQ(first->fingerprint().size(), 64u);
  EXPECT_EQ(first->fingerprint(), ZTFingerprintOfCertificateDER(first->certificateDER()));
  const std::string stored = contentsOf(folder + "/identity.pem");

  auto again = ZTDeviceIdentity::loadOrCreate(folder, &error);
  ASSERT_NE(again, nullptr) << error.description();
  EXPECT_EQ(again->fingerprint(), first->fingerprint());
  EXPECT_EQ(contentsOf(folder + "/identity.pem"), stored) << "a second load must not rewrite the identity";

  auto other = ZTDeviceIdentity::loadOrCreate(scratch.path() + "/other", &error);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->fingerprint(), first->fingerprint());
}

TEST(DeviceIdentity, DefaultFolderFollowsXDGConfigHome) {
  {
    zt::test::ScopedEnvironment config("XDG_CONFIG_HOME", "/somewhere/config/");
    EXPECT_EQ(ZTDeviceIdentity::defaultFolder(), "/somewhere/config/zentrel/handoff");
  }
  zt::test::ScopedEnvironment config("XDG_CONFIG_HOME", "relative/is/ignored");
  zt::test::ScopedEnvironment home("HOME", "/home/someone");
  EXPECT_EQ(ZTDeviceIdentity::defaultFolder(), "/home/someone/.config/zentrel/handoff");
}

TEST(DeviceIdentity, DeviceNameIsKeptBesideTheIdentity) {
  LinkScratchFolder scratch;
  auto identity = ZTDeviceIdentity::loadOrCreate(scratch.path() + "/id");
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->deviceName(), ZTDeviceIdentity::defaultDeviceName());
  ZTError error;
  EXPECT_TRUE(identity->setDeviceName("Kitchen laptop ☕", &error)) << error.description();
  EXPECT_EQ(ZTDeviceIdentity::loadOrCreate(scratch.path() + "/id")->deviceName(), "Kitchen laptop ☕");
  for (const std::string bad : {std::string(), std::string("two\nlines"), std::string("\xff\xfe"), std::string(300, 'x')}) {
    EXPECT_FALSE(identity->setDeviceName(bad, &error));
  }
  EXPECT_EQ(identity->deviceName(), "Kitchen laptop ☕");
}

TEST(DeviceIdentity, RefusesDamagedFilesAndUnsafeFoldersWithoutOverwritingThem) {
  LinkScratchFolder scratch;
  const std::string folder = scratch.path() + "/id";
  ASSERT_NE(ZTDeviceIdentity::loadOrCreate(folder), nullptr);
  {
    std::ofstream(folder + "/identity.pem", std::ios::trunc) << "-----BEGIN PRIVATE KEY-----\ngarbage\n";
  }
  ZTError error;
  EXPECT_EQ(ZTDeviceIdentity::loadOrCreate(folder, &error), nullptr);
  EXPECT_EQ(error.domain(), ZTDeviceIdentityErrorDomain);
  EXPECT_EQ(error.code(), ZTDeviceIdentityErrorUnreadable);
  EXPECT_NE(error.localizedDescription().find("damaged"), std::string::npos) << error.localizedDescription();
  EXPECT_EQ(contentsOf(folder + "/identity.pem"), "-----BEGIN PRIVATE KEY-----\ngarbage\n");

  // A key with somebody else's certificate.
  auto a = ZTDeviceIdentity::loadOrCreate(scratch.path() + "/a");
  auto b = ZTDeviceIdentity::loadOrCreate(scratch.path() + "/b");
  ASSERT_TRUE(a && b);
  {
    std::ofstream(folder + "/identity.pem", std::ios::trunc) << a->privateKeyPEM() << b->certificatePEM();
  }
  EXPECT_EQ(ZTDeviceIdentity::loadOrCreate(folder, &error), nullptr);
  EXPECT_EQ(error.code(), ZTDeviceIdentityErrorMismatch);

  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(ZTDeviceIdentity::loadOrCreate(folder, &error), nullptr);
  EXPECT_EQ(error.code(), ZTDeviceIdentityErrorFolder);
  EXPECT_NE(error.localizedDescription().find("0700"), std::string::npos) << error.localizedDescription();

  std::ofstream(scratch.path() + "/plain-file") << "x";
  EXPECT_EQ(ZTDeviceIdentity::loadOrCreate(scratch.path() + "/plain-file", &error), nullptr);
  EXPECT_EQ(error.code(), ZTDeviceIdentityErrorFolder);
}

TEST(Fingerprint, ReadsTheCommonSpellingsAndShowsGroupsOfFour) {
  const std::string canonical = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_EQ(ZTFingerprintFromString(canonical), canonical);
  EXPECT_EQ(ZTFingerprintFromString("01:23:45:67:89:AB:CD:EF:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef"),
            canonical);
  EXPECT_EQ(ZTFingerprintFromString(ZTFingerprintDisplayString(canonical)), canonical);
  EXPECT_EQ(ZTFingerprintDisplayString(canonical).substr(0, 15), "0123 4567 89ab ");
  EXPECT_FALSE(ZTFingerprintFromString(canonical + "0"));
  EXPECT_FALSE(ZTFingerprintFromString(canonical.substr(1)));
  EXPECT_FALSE(ZTFingerprintFromString("g" + canonical.substr(1)));
}

TEST(PairedDevices, ImportedLinesSurviveAReloadAndCanBeForgotten) {
  LinkScratchFolder scratch;
  auto here = zt::test::makeTestDevice(scratch.path(), "here");
  auto laptop = zt::test::makeTestDevice(scratch.path(), "Laptop");
  auto phone = zt::test::makeTestDevice(scratch.path(), "Phone");
  ZTError error;
  const std::string line = ZTDeviceExportLine(*laptop.identity);
  EXPECT_EQ(line, "zentrel-device " + laptop.identity->fingerprint() + " Laptop");
  ASSERT_TRUE(here.paired->importLine("  " + line + "\n", &error)) << error.description();
  ASSERT_TRUE(here.paired->importLine(ZTDeviceExportLine(*phone.identity), &error));
  EXPECT_EQ(modeOf(here.paired->path()), 0600u);

  auto reloaded = ZTPairedDevices::load(here.identity, &error);
  ASSERT_NE(reloaded, nullptr) << error.description();
  ASSERT_EQ(reloaded->devices().size(), 2u);
  EXPECT_EQ(reloaded->deviceWithFingerprint(ZTFingerprintDisplayString(laptop.identity->fingerprint()))->name, "Laptop");

  // The same fingerprint again renames instead of adding.
  ASSERT_TRUE(reloaded->add({"Old laptop", laptop.identity->fingerprint()}, &error));
  EXPECT_EQ(reloaded->devices().size(), 2u);
  EXPECT_TRUE(reloaded->forget("Phone", &error));
  EXPECT_FALSE(reloaded->forget("Phone", &error));
  EXPECT_EQ(error.code(), ZTPairedDevicesErrorNotFound);
  ASSERT_TRUE(here.paired->reload(&error));
  EXPECT_EQ(here.paired->devices(), (std::vector<ZTPairedDevice>{{"Old laptop", laptop.identity->fingerprint()}}));
}

TEST(PairedDevices, RefusesBadLinesItsOwnFingerprintAndADamagedList) {
  LinkScratchFolder scratch;
  auto here = zt::test::makeTestDevice(scratch.path(), "here");
  ZTError error;
  const std::string fingerprint = std::string(64, 'a');
  for (const std::string bad : {std::string(""), "zentrel-device " + fingerprint, std::string("zentrel-device abc Laptop"),
                                "device " + fingerprint + " Laptop", "zentrel-device " + fingerprint + " two\x01"}) {
    EXPECT_FALSE(here.paired->importLine(bad, &error)) << bad;
    EXPECT_EQ(error.code(), ZTPairedDevicesErrorBadLine) << bad;
  }
  EXPECT_FALSE(here.paired->importLine(ZTDeviceExportLine(*here.identity), &error));
  EXPECT_EQ(error.code(), ZTPairedDevicesErrorOwnDevice);
  EXPECT_TRUE(here.paired->devices().empty());

  std::ofstream(here.paired->path()) << "{\"devices\": [{\"name\": \"x\"}]}";
  EXPECT_EQ(ZTPairedDevices::load(here.identity, &error), nullptr);
  EXPECT_EQ(error.code(), ZTPairedDevicesErrorUnreadable);
  EXPECT_FALSE(here.paired->reload(&error));
  EXPECT_EQ(contentsOf(here.paired->path()), "{\"devices\": [{\"name\": \"x\"}]}");
}

}  // namespace
