// Whether the running kernel has its FTDI serial driver, read from a folder standing for "/".

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "KernelFtdiDriver.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// The one release every case looks under; AnotherKernelsModule puts a matching index under a
// different release, so only files below this release may count.
constexpr const char* kRelease = "6.1.0-18-amd64";

// One root laid out on disk, and the answer FindKernelFtdiDriver must give for it.
struct DriverCase {
  const char* name;
  // Files under the root (a name ending in '/' is a folder) and their text.
  std::map<std::string, std::string> files;
  // KernelFtdiDriverPresent must be true for any answer other than kMissing.
  TKernelFtdiDriver expected;
};

// Lets gtest name a failing case by its name instead of printing the whole struct.
void PrintTo(const DriverCase& c, std::ostream* os) {
  *os << c.name;
}

class KernelDriver : public ::testing::TestWithParam<DriverCase> {
 protected:
  // Each case gets a fresh folder, so files from one case never show up in the next; the ASSERT
  // stops the test if mkdtemp fails.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kernel-driver-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Errors from the removal go into ec and are dropped, so a failed cleanup does not fail the
  // test.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_P(KernelDriver, IsFoundWhereTheKernelKeepsIt) {
  for (const auto& [name, text] : GetParam().files) {
    const fs::path path = fs::path(dir_) / name;
    // A name ending in '/' only creates that folder, as the Loaded case needs for
    // sys/module/ftdi_sio/; any other name gets its parent folders first and then its text.
    if (name.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // The temporary folder stands for "/", and kRelease picks the modules folder to search.
  const TKernelFtdiDriver found = FindKernelFtdiDriver({dir_, kRelease});
  EXPECT_EQ(found, GetParam().expected);
  EXPECT_EQ(KernelFtdiDriverPresent(found), GetParam().expected != TKernelFtdiDriver::kMissing);
}

// The modules folder of kRelease under the root: "lib/modules/6.1.0-18-amd64".
const std::string kModules = std::string("lib/modules/") + kRelease;

// The last argument names each generated test after its case, for example
// Roots/KernelDriver.IsFoundWhereTheKernelKeepsIt/BuiltIn.
INSTANTIATE_TEST_SUITE_P(
    Roots, KernelDriver,
    ::testing::Values(
        DriverCase{"Nothing", {}, TKernelFtdiDriver::kMissing},
        DriverCase{"Loaded", {{"sys/module/ftdi_sio/", ""}}, TKernelFtdiDriver::kLoaded},
        DriverCase{"BuiltIn",
                   {{kModules + "/modules.builtin",
                     "kernel/drivers/usb/serial/usbserial.ko\n"
                     "kernel/drivers/usb/serial/ftdi_sio.ko\n"}},
                   TKernelFtdiDriver::kBuiltIn},
        DriverCase{"ModuleInTheIndex",
                   {{kModules + "/modules.dep",
                     "kernel/drivers/usb/serial/usbserial.ko.xz:\n"
                     "kernel/drivers/usb/serial/ftdi_sio.ko.xz: "
                     "kernel/drivers/usb/serial/usbserial.ko.xz\n"}},
                   TKernelFtdiDriver::kModule},
        DriverCase{"ModuleWithoutAnIndex",
                   {{kModules + "/kernel/drivers/usb/serial/ftdi_sio.ko.zst", ""}},
                   TKernelFtdiDriver::kModule},
        // Named only as what another module needs, or under a longer name: not the driver.
        DriverCase{"OtherDriversOnly",
                   {{kModules + "/modules.dep",
                     "kernel/drivers/usb/serial/cp210x.ko: kernel/drivers/usb/serial/ftdi_sio.ko\n"
                     "kernel/drivers/usb/serial/not_ftdi_sio.ko:\n"},
                    {kModules + "/modules.builtin", "kernel/drivers/tty/serial/8250/8250.ko\n"}},
                   TKernelFtdiDriver::kMissing},
        DriverCase{"AnotherKernelsModule",
                   {{"lib/modules/5.10.0-28-amd64/modules.dep",
                     "kernel/drivers/usb/serial/ftdi_sio.ko:\n"}},
                   TKernelFtdiDriver::kMissing}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace updater
