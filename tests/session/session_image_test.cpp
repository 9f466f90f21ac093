// The image a job loads says which bytes it took: its SHA-256 is of the file as it is at that
// load, also when loads of the same file follow one another and the file changes in between.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

#include "session_rig.h"

namespace session_test {
namespace {

using namespace updater;

std::string Sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

TEST(SessionImage, EachLoadDigestsTheBytesItRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("image.eraw"));
  SessionRig rig(nullptr, nullptr);
  rig.Session().SetFileMode(true);
  rig.Session().SetImageFile(path);

  // Not images the check accepts: the digest is of what was read, whatever the check says.
  const std::string first(4096, '\x5a');
  std::string one_byte_apart = first;
  one_byte_apart[2048] = '\x5b';
  const std::string longer = first + '\x5a';
  const struct {
    const char* name;
    std::string bytes;
  } loads[] = {
      {"the first load", first},
      {"the same bytes again", first},
      {"one byte changed, same length", one_byte_apart},
      {"back to the first", first},
      {"one byte more", longer},
      {"empty", ""},
      {"the first once more", first},
  };
  for (const auto& load : loads) {
    SCOPED_TRACE(load.name);
    std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << load.bytes;
    TImageInfo image;
    rig.Session().LoadCurrentImage(&image);
    EXPECT_EQ(image.Sha256, Sha256Hex(load.bytes));
  }
}

}  // namespace
}  // namespace session_test
